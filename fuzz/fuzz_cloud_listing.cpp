// The cloud listing as the service sends it: every object of "files" becomes a cloud file without
// failing, whatever its members hold.
#include "models/remote_cloud_file.h"

#include <boost/json/parse.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    boost::system::error_code ec;
    const boost::json::value value =
        boost::json::parse(std::string_view(reinterpret_cast<const char *>(data), size), ec);
    if (ec || !value.is_object())
        return 0;
    const auto *files = value.get_object().if_contains("files");
    if (!files || !files->is_array())
        return 0;
    for (const auto &element : files->get_array()) {
        if (!element.is_object())
            continue;
        const RemoteCloudFile file = RemoteCloudFile::fromJson(element.get_object());
        if (file.relativePath.contains(u'\\'))
            std::abort(); // backslashes always become "/"
    }
    return 0;
}
