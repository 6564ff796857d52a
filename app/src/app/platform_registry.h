/*
 * Declares the meeting point between the host, the registrant and the service accessors. Slots
 * start out null, and a getter reports that null instead of creating anything, so callers check
 * first or fill the slot themselves. Objects set through a unique_ptr belong to the registry,
 * while native plugins and the folder picker stay the property of whoever supplied them.
 */
#pragma once

#include <QHash>
#include <QString>

#include <memory>

class Appearance;
class DataProtection;
class HttpClient;
class IdentityProvider;
class FolderPicker;
class KnownFolders;
class PreferencesStore;

// The platform side of the application's native services. The host registers its native plugins by name
// before start-up; the registrant then fills the service slots. Tests register fakes.
class PlatformRegistry final {
    Q_DISABLE_COPY_MOVE(PlatformRegistry)
public:
    // Public, so a separate registry can be built beside the process-wide one.
    PlatformRegistry();
    ~PlatformRegistry();

    static PlatformRegistry &instance();

    void registerNativePlugin(const QString &name, void *plugin);
    // Returns null for an unknown name. The type is lost on the way in, so the caller has to cast
    // back to exactly the type that was registered.
    void *nativePlugin(const QString &name) const;

    FolderPicker *folderPicker() const { return m_folderPicker; }
    void setFolderPicker(FolderPicker *picker) { m_folderPicker = picker; }

    KnownFolders *knownFolders() const { return m_knownFolders.get(); }
    void setKnownFolders(std::unique_ptr<KnownFolders> folders);

    PreferencesStore *preferences() const { return m_preferences.get(); }
    void setPreferences(std::unique_ptr<PreferencesStore> store);

    Appearance *appearance() const { return m_appearance.get(); }
    void setAppearance(std::unique_ptr<Appearance> appearance);

    IdentityProvider *identityProvider() const { return m_identityProvider.get(); }
    void setIdentityProvider(std::unique_ptr<IdentityProvider> provider);

    HttpClient *httpClient() const { return m_httpClient.get(); }
    void setHttpClient(std::unique_ptr<HttpClient> client);

    // Also becomes the process default of DataProtection.
    DataProtection *dataProtection() const { return m_dataProtection.get(); }
    void setDataProtection(std::unique_ptr<DataProtection> protection);

private:
    QHash<QString, void *> m_nativePlugins;
    // Not owned: the host's picker must outlive its use here.
    FolderPicker *m_folderPicker = nullptr;
    std::unique_ptr<KnownFolders> m_knownFolders;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<Appearance> m_appearance;
    std::unique_ptr<IdentityProvider> m_identityProvider;
    std::unique_ptr<HttpClient> m_httpClient;
    std::unique_ptr<DataProtection> m_dataProtection;
};
