/*
 * Remembers which device and inode each sync folder path led to, and tells whether it still leads
 * there. The constructor reads the records from stored text, and toJsonText gives the text to
 * store again; nothing here writes it anywhere, so that is up to the caller after record or
 * forget. Lookups go through `m_paths`, which is held by reference and has to outlive this object.
 */
#include "services/sync_folder_identities.h"

#include "platform/sync_folder_paths.h"
#include "utils/json_text.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>

namespace {

std::optional<std::uint64_t> unsignedOf(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = object.if_contains(key);
    // The parser yields uint64 only for numbers too large for int64, so an ordinary 42 arrives in
    // the branch below, where -1 is turned away.
    if (value && value->is_uint64())
        return value->get_uint64();
    if (value && value->is_int64())
        return value->get_int64() >= 0 ? std::optional<std::uint64_t>(std::uint64_t(value->get_int64())) : std::nullopt;
    const std::optional<QString> text = JsonText::textOf(value);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qulonglong number = text->trimmed().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(number) : std::nullopt;
}

} // namespace

SyncFolderIdentities::SyncFolderIdentities(const SyncFolderPaths &paths, const std::optional<QString> &stored)
    : m_paths(paths)
{
    if (!stored || stored->trimmed().isEmpty())
        return;
    const QByteArray utf8 = stored->toUtf8();
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(std::string_view(utf8.constData(), size_t(utf8.size())), error);
    if (error || !value.is_object())
        return;
    for (const auto &member : value.get_object()) {
        if (!member.value().is_object())
            continue;
        const auto device = unsignedOf(member.value().get_object(), "device");
        const auto inode = unsignedOf(member.value().get_object(), "inode");
        // Half an identity could not be compared, so a member lacking either number is dropped and
        // its path later checks as Unrecorded.
        if (device && inode)
            m_records.append({QString::fromUtf8(member.key().data(), qsizetype(member.key().size())),
                              FolderIdentity{*device, *inode}});
    }
}

SyncFolderIdentities::Check SyncFolderIdentities::check(const QString &path, const FolderIdentity &current) const
{
    const auto found = std::find_if(m_records.cbegin(), m_records.cend(),
                                    [&](const auto &record) { return m_paths.samePath(record.first, path); });
    if (found == m_records.cend())
        return Check::Unrecorded;
    return found->second == current ? Check::Same : Check::Replaced;
}

void SyncFolderIdentities::record(const QString &path, const FolderIdentity &identity)
{
    // check takes the first match and new records go to the end, so an older record left in place
    // would hide this one.
    forget(path);
    m_records.append({path, identity});
}

void SyncFolderIdentities::forget(const QString &path)
{
    m_records.removeIf([&](const auto &record) { return m_paths.samePath(record.first, path); });
}

QString SyncFolderIdentities::toJsonText() const
{
    boost::json::object object;
    for (const auto &[path, identity] : m_records) {
        boost::json::object entry;
        // Written as text, which unsignedOf turns back into a number when the record is read.
        entry["device"] = std::to_string(identity.device);
        entry["inode"] = std::to_string(identity.inode);
        object[path.toStdString()] = std::move(entry);
    }
    return QString::fromStdString(boost::json::serialize(object));
}
