// Every stored JSON form read back from damaged or foreign text: the file index (a list of entries), the
// sync folders (a list of folders) and the text maps of change keys and hashes (an object of texts). An
// entry that was read once writes and reads back unchanged. The index's reader, element by element and
// from the text's stored JSON form in pieces, gives what the whole parse gives.
#include "models/vellumix_file.h"
#include "sync/file_index_codec.h"
#include "models/vellumix_sync_folder.h"
#include "utils/json_text_form.h"
#include "utils/ordered_text_map.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdlib>

namespace {

// The index and a map as the whole parse reads them.
void checkIndexReader(std::string_view text, const boost::json::value *value)
{
    std::optional<QList<VellumixFile>> files;
    std::optional<QList<std::pair<QString, QString>>> map;
    if (!value) {
        files.emplace();
        map.emplace();
    } else if (value->is_array()) {
        files.emplace();
        for (const auto &element : value->get_array())
            if (element.is_object())
                files->append(VellumixFile::fromJson(element.get_object()));
    } else if (value->is_object()) {
        OrderedTextMap ordered;
        for (const auto &member : value->get_object())
            ordered.insert(QString::fromUtf8(member.key().data(), qsizetype(member.key().size())),
                           JsonTextForm::text(&member.value()).value_or(QStringLiteral("null")));
        map = ordered.entries();
    }
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    const std::string quoted = boost::json::serialize(boost::json::string_view(text.data(), text.size()));
    for (const StoredText &stored :
         {StoredText::fromUtf8(bytes), StoredText::fromJson(QByteArray::fromStdString(quoted), 0, qsizetype(quoted.size()))}) {
        if (stored.isEmpty())
            continue;
        const FileIndexCodec::Decoded decoded = FileIndexCodec::decode(stored, stored, std::nullopt);
        if (decoded.files != files || (decoded.localState ? std::optional(decoded.localState->entries()) : std::nullopt) != map)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    // Invalid UTF-8 cannot be stored in the file's JSON form to begin with.
    if (QUtf8StringView(text.data(), qsizetype(text.size())).isValidUtf8())
        checkIndexReader(text, ec ? nullptr : &value);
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
