/*
 * Supplies the default list of registrations and runs a list against a registry. A step reports
 * failure by throwing, which registerAll() turns into a printed line and a count. The steps run in
 * list order, and later ones may read slots that earlier ones filled.
 */
#include "app/plugin_registrant.h"

#include "app/platform_registry.h"
#include "platform/folder_picker.h"
#include "platform/known_folders.h"
#include "platform/platform.h"
#include "platform/preferences_location.h"
#include "platform/preferences_store.h"

#include <cstdio>
#include <stdexcept>

std::vector<PluginRegistrant::Registration> PluginRegistrant::defaultRegistrations()
{
    return {
        {QStringLiteral("directory_picker"),
         [](PlatformRegistry &registry) {
             // The cast from void * is unchecked, so the host must have registered a FolderPicker
             // pointer under this name.
             auto *picker = static_cast<FolderPicker *>(registry.nativePlugin(QStringLiteral("directory_picker")));
             if (!picker)
                 throw std::runtime_error("the host registered no native directory picker");
             registry.setFolderPicker(picker);
         }},
        {QStringLiteral("path_provider"),
         [](PlatformRegistry &registry) { registry.setKnownFolders(Platform::knownFolders()); }},
        {QStringLiteral("shared_preferences"),
         [](PlatformRegistry &registry) {
             // Depends on "path_provider" standing earlier in the list; if that step failed, this
             // one fails too.
             if (!registry.knownFolders())
                 throw std::runtime_error("no well-known folders to place the preferences in");
             registry.setPreferences(
                 std::make_unique<PreferencesStore>(PreferencesLocation::filePath(*registry.knownFolders())));
         }},
    };
}

int PluginRegistrant::registerAll(PlatformRegistry &registry, const std::vector<Registration> &registrations)
{
    int failed = 0;
    for (const auto &registration : registrations) {
        // The try sits inside the loop so that one failure does not end it. With only the picker
        // missing, the other two steps still run and the result is 1. Exceptions not derived from
        // std::exception pass through to the caller.
        try {
            registration.registerWith(registry);
        } catch (const std::exception &error) {
            ++failed;
            std::fprintf(stderr,
                         "Tried to register plugin %s, but it failed: %s. The application may not work as expected "
                         "until that plugin is removed from the project.\n",
                         qPrintable(registration.plugin), error.what());
        }
    }
    return failed;
}
