/*
 * Keeps the stored sync state of several accounts apart while one set of keys serves whichever
 * account is current. ownerKey names that account, and setAsideKey holds a JSON object with the
 * others' values, by user id. On a switch, claim copies the leaving account's values there, writes
 * the returning account's values back to the keys, and then drops the returning account's copy.
 */
#include "services/account_states.h"

#include "platform/preferences_store.h"
#include "services/sync_folder_identities.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_file_store.h"
#include "sync/file_index.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Absent text, broken JSON and JSON that is not an object all count as an empty object, so damaged
// set-aside data does not stop a switch.
boost::json::object parseObject(const std::optional<QByteArray> &text)
{
    if (!text)
        return {};
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(std::string_view(text->constData(), size_t(text->size())), error);
    if (error || !value.is_object())
        return {};
    return std::move(value.as_object());
}

// An empty object becomes no text at all, so no "{}" is stored once nothing is set aside.
std::optional<QString> textOf(const boost::json::object &object)
{
    if (object.empty())
        return std::nullopt;
    return QString::fromStdString(boost::json::serialize(object));
}

} // namespace

// Every value that belongs to one account must have its key here. A key left out is neither set
// aside nor replaced on a switch, so the next account would go on with the previous one's value.
const QStringList &AccountStates::accountKeys()
{
    static const QStringList keys{
        QString::fromLatin1(VellumixDesktopSyncService::foldersKey),
        QString::fromLatin1(VellumixDesktopSyncService::legacyPathKey),
        QString::fromLatin1(VellumixDesktopSyncService::legacyBookmarkKey),
        QString::fromLatin1(VellumixDesktopSyncService::enabledKey),
        QString::fromLatin1(SyncFolderIdentities::storageKey),
        FileIndex::filesKey,
        FileIndex::localStateKey,
        FileIndex::localHashStateKey,
        FileIndex::cloudStateKey,
        VellumixFileStore::cloudChangesKey,
    };
    return keys;
}

QCoro::Task<> AccountStates::writeSetAside(const boost::json::object &setAside)
{
    QList<std::pair<QString, std::optional<QString>>> texts;
    texts.append({setAsideKey, textOf(setAside)});
    co_await m_store.writeTexts(std::move(texts));
}

std::optional<QString> AccountStates::owner() const
{
    std::optional<QString> owner = m_store.readText(ownerKey);
    // An empty owner counts as none, so the next claim adopts the state instead of setting it
    // aside under an empty id.
    if (owner && owner->isEmpty())
        return std::nullopt;
    return owner;
}

QCoro::Task<AccountStates::Claim> AccountStates::claim(QString userId)
{
    const std::optional<QString> previous = owner();
    if (previous == userId)
        co_return Claim::Same;
    // State without an owner is taken to belong to the claiming account: the keys stay as they are
    // and the owner is recorded.
    if (!previous) {
        co_await m_store.writeText(ownerKey, userId);
        co_return Claim::Adopted;
    }

    boost::json::object setAside = parseObject(m_store.readUtf8(setAsideKey));
    boost::json::object leaving;
    for (const QString &key : accountKeys()) {
        if (std::optional<boost::json::value> value = m_store.readValue(key))
            leaving[utf8(key)] = std::move(*value);
    }
    setAside[utf8(*previous)] = std::move(leaving);
    // This write must come before the keys are overwritten. If the switch ends here, the owner and
    // the keys are still the previous account's, and the next switch replaces this copy with a
    // fresh one.
    co_await writeSetAside(setAside);

    boost::json::object returning;
    if (auto *stored = setAside.if_contains(utf8(userId)); stored && stored->is_object())
        returning = stored->as_object();
    QList<std::pair<QString, std::optional<boost::json::value>>> values;
    for (const QString &key : accountKeys()) {
        const auto *value = returning.if_contains(utf8(key));
        // A key the returning account has no value for is written as nullopt and not skipped,
        // since skipping would leave the previous account's value in place. An account not seen
        // before gets nullopt for all of them.
        values.append({key, value ? std::optional(*value) : std::nullopt});
    }
    // The owner goes in the same call as the values it vouches for.
    values.append({ownerKey, boost::json::value(boost::json::string(utf8(userId)))});
    co_await m_store.writeValues(std::move(values));

    // Only now, with the keys holding it, does the returning account's copy go.
    if (setAside.erase(utf8(userId)) > 0)
        co_await writeSetAside(setAside);
    co_return Claim::Switched;
}
