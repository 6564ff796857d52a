/*
 * Holds the process's platform objects in slots that setters fill and getters lend out. A setter
 * destroys the slot's former object, so pointers obtained earlier must no longer be used after a
 * replacement.
 */
#include "app/platform_registry.h"

#include "identity/identity_provider.h"
#include "net/http_client.h"
#include "platform/data_protection.h"
#include "platform/appearance.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"

PlatformRegistry::PlatformRegistry() = default;
// Defined here because destroying the unique_ptr members needs the complete types, which the
// header only declares.
PlatformRegistry::~PlatformRegistry() = default;

PlatformRegistry &PlatformRegistry::instance()
{
    // Lives as long as the process, like the services that hold pointers into it.
    static auto *registry = new PlatformRegistry;
    return *registry;
}

void PlatformRegistry::registerNativePlugin(const QString &name, void *plugin)
{
    // A second registration under the same name replaces the first pointer; the plugin itself is
    // not deleted.
    m_nativePlugins.insert(name, plugin);
}

void *PlatformRegistry::nativePlugin(const QString &name) const
{
    return m_nativePlugins.value(name, nullptr);
}

void PlatformRegistry::setKnownFolders(std::unique_ptr<KnownFolders> folders)
{
    m_knownFolders = std::move(folders);
}

void PlatformRegistry::setPreferences(std::unique_ptr<PreferencesStore> store)
{
    m_preferences = std::move(store);
}

void PlatformRegistry::setAppearance(std::unique_ptr<Appearance> appearance)
{
    m_appearance = std::move(appearance);
}

void PlatformRegistry::setIdentityProvider(std::unique_ptr<IdentityProvider> provider)
{
    m_identityProvider = std::move(provider);
}

void PlatformRegistry::setHttpClient(std::unique_ptr<HttpClient> client)
{
    m_httpClient = std::move(client);
}

void PlatformRegistry::setDataProtection(std::unique_ptr<DataProtection> protection)
{
    m_dataProtection = std::move(protection);
    // Read from the slot, since the parameter is empty after the move. The default is a borrowed
    // pointer and has to follow the slot.
    DataProtection::setProcessDefault(m_dataProtection.get());
}
