// Every stored JSON form read back from damaged or foreign text: the file index (a list of entries), the
// sync folders (a list of folders) and the text maps of change keys and hashes (an object of texts). An
// entry that was read once writes and reads back unchanged.
#include "models/vellumix_file.h"
#include "models/vellumix_sync_folder.h"
#include "utils/json_text_form.h"
#include "utils/ordered_text_map.h"

#include <boost/json/parse.hpp>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    boost::system::error_code ec;
    const boost::json::value value =
        boost::json::parse(std::string_view(reinterpret_cast<const char *>(data), size), ec);
    if (ec)
        return 0;
    if (value.is_array()) {
        for (const auto &element : value.get_array()) {
            if (!element.is_object())
                continue;
            const VellumixFile file = VellumixFile::fromJson(element.get_object());
            const VellumixFile again = VellumixFile::fromJson(file.toJson());
            if (again.toJson() != file.toJson())
                std::abort();
            (void)file.changeKey();
            const VellumixSyncFolder folder = VellumixSyncFolder::fromJson(element.get_object());
            if (VellumixSyncFolder::fromJson(folder.toJson()).toJson() != folder.toJson())
                std::abort();
        }
    } else if (value.is_object()) {
        OrderedTextMap map;
        for (const auto &member : value.get_object()) {
            const QString key = QString::fromUtf8(member.key().data(), qsizetype(member.key().size()));
            map.insert(key, JsonTextForm::text(&member.value()).value_or(QStringLiteral("null")));
        }
        (void)map.size();
    }
    return 0;
}
