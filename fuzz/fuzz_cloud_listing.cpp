// The cloud listing as the service sends it: the one-pass reader lists exactly the cloud files that
// parsing the whole answer and converting each object of "files" gives, and fails exactly when that
// parse fails or gives no object; every object becomes a cloud file without failing, whatever it holds.
#include "models/remote_cloud_file.h"
#include "sync/cloud_listing_reader.h"
#include "services/vellumix_cloud_exception.h"

#include <boost/json/parse.hpp>

#include <cstdlib>

namespace {

enum class Outcome { Listed, NotJson, NotObject };

Outcome byTree(std::string_view text, QList<RemoteCloudFile> &files)
{
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    if (ec)
        return Outcome::NotJson;
    if (!value.is_object())
        return Outcome::NotObject;
    const auto *list = value.get_object().if_contains("files");
    if (list && list->is_array())
        for (const auto &element : list->get_array())
            if (element.is_object())
                files.append(RemoteCloudFile::fromJson(element.get_object()));
    return Outcome::Listed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    QList<RemoteCloudFile> expected;
    const Outcome outcome = byTree(text, expected);

    QList<RemoteCloudFile> read;
    Outcome readOutcome = Outcome::Listed;
    try {
        read = CloudListingReader::read(text);
    } catch (const boost::system::system_error &) {
        readOutcome = Outcome::NotJson;
    } catch (const VellumixCloudException &) {
        readOutcome = Outcome::NotObject;
    }
    if (readOutcome != outcome || read != expected)
        std::abort();
    for (const RemoteCloudFile &file : read)
        if (file.relativePath.contains(u'\\'))
            std::abort(); // backslashes always become "/"
    return 0;
}
