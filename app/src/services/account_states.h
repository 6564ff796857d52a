#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <optional>

class PreferencesStore;

// Whose synchronisation state the preferences hold, and the state of the other accounts of this computer.
//
// The keys of a sync client's state (folders, index, the automatic-sync switch, ...) always hold the state of
// the account signed in now, in their usual stored forms. One key names that account by its identity
// provider's user id. When another account signs in, the state in those keys is set aside under the
// account that made it and the newcomer's own comes back, or the keys are emptied for an account never seen
// here: nobody's files count as synchronised for someone else's cloud.
class AccountStates final {
public:
    static inline const QString ownerKey = QStringLiteral("vellumix_desktop_state_account_v1");
    static inline const QString setAsideKey = QStringLiteral("vellumix_desktop_other_accounts_state_v1");

    enum class Claim {
        Same,     // the keys already held this account's state
        Adopted,  // state stored before accounts were told apart: it becomes this account's
        Switched, // another account's state was set aside; this account's own (or none) is now in the keys
    };

    explicit AccountStates(PreferencesStore &store) : m_store(store) {}

    // The keys that belong to an account.
    static const QStringList &accountKeys();

    // The account whose state the keys hold; absent before any account was recorded.
    std::optional<QString> owner() const;
    // Makes the keys hold `userId`'s state. Each step is one rewrite of the file and a kill between two of
    // them loses nothing: the leaving account's state is set aside before the keys change, and the keys
    // change together with the owner.
    QCoro::Task<Claim> claim(QString userId);

private:
    QCoro::Task<> writeSetAside(const boost::json::object &setAside);

    PreferencesStore &m_store;
};
