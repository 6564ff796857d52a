/*
 * Wires the real client services over one data folder, so whatever outlives an instance lies in
 * three files there: the key, the preferences and the sealed identity.
 */
#include "support/account_installation.h"

#include "support/async.h"

#include <QDir>

namespace {

FirebaseIdentityProvider::Storage storageIn(const QString &folder, LinuxDataProtection &protection)
{
    FirebaseIdentityProvider::Storage storage;
    storage.userFilePath = QDir(folder).filePath(QStringLiteral("identity_user.json"));
    // Both lambdas hold a reference, so `protection` must outlive the provider that gets this
    // storage; its earlier place among the members ensures that.
    storage.seal = [&protection](QString plain) { return protection.protectText(std::move(plain)); };
    storage.unseal = [&protection](QString sealed) { return protection.unprotectText(std::move(sealed)); };
    return storage;
}

} // namespace

AccountInstallation::AccountInstallation(const QString &dataFolder, const QString &baseUrl)
    : protection(QDir(dataFolder).filePath(QStringLiteral("data_protection.key")), false)
    , preferences(QDir(dataFolder).filePath(QStringLiteral("preferences.json")))
    , identity(http, storageIn(dataFolder, protection))
    , cloud(http, identity, preferences, baseUrl, &protection)
    , auth(&identity, &cloud, &google)
{
}

std::optional<QString> AccountInstallation::stored(const QString &key)
{
    // The store is opened before the read, driven to its end by await().
    await(preferences.open());
    return preferences.readText(key);
}
