/*
 * Makes six C++ objects and a set of formatters available to QML as singletons. The foreign
 * structs only carry the registration macros and a create() function, which the engine calls when
 * it first needs the singleton. Since the accessors behind most of them build on first use, a
 * first mention in QML can construct a service together with all it depends on.
 */
#pragma once

// QML faces of the process-wide services: each create() hands out the existing instance and keeps C++
// ownership, so QML never constructs or deletes a service.

#include "app/service_accessors.h"
#include "services/vellumix_auth_service.h"
#include "services/vellumix_autostart_service.h"
#include "services/vellumix_desktop_sync_service.h"
#include "services/vellumix_file_store.h"
#include "services/vellumix_update_service.h"
#include "theme/vellumix_theme.h"
#include "utils/file_formatters.h"

#include <QDateTime>
#include <QQmlEngine>

namespace qml_singletons {

// The engine would otherwise take the object returned by create() as its own and delete it when it
// shuts down, while C++ code still holds references to it.
template <typename T>
T *keepCppOwnership(T *object)
{
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

} // namespace qml_singletons

struct AuthServiceForeign {
    Q_GADGET
    QML_FOREIGN(VellumixAuthService)
    QML_NAMED_ELEMENT(AuthService)
    QML_SINGLETON
public:
    // Start-up awaits initialize() on this same instance before it loads the interface, so QML
    // meets a service whose initialisation has been awaited.
    static VellumixAuthService *create(QQmlEngine *, QJSEngine *)
    {
        return qml_singletons::keepCppOwnership(&vellumixAuthService());
    }
};

struct FileStoreForeign {
    Q_GADGET
    QML_FOREIGN(VellumixFileStore)
    QML_NAMED_ELEMENT(FileStore)
    QML_SINGLETON
public:
    static VellumixFileStore *create(QQmlEngine *, QJSEngine *)
    {
        return qml_singletons::keepCppOwnership(&vellumixFileStore());
    }
};

struct SyncServiceForeign {
    Q_GADGET
    QML_FOREIGN(VellumixDesktopSyncService)
    QML_NAMED_ELEMENT(SyncService)
    QML_SINGLETON
public:
    // Building the sync service also builds the authentication, cloud and file store services it
    // is given.
    static VellumixDesktopSyncService *create(QQmlEngine *, QJSEngine *)
    {
        return qml_singletons::keepCppOwnership(&vellumixDesktopSyncService());
    }
};

struct UpdateServiceForeign {
    Q_GADGET
    QML_FOREIGN(VellumixUpdateService)
    QML_NAMED_ELEMENT(UpdateService)
    QML_SINGLETON
public:
    static VellumixUpdateService *create(QQmlEngine *, QJSEngine *)
    {
        return qml_singletons::keepCppOwnership(&vellumixUpdateService());
    }
};

struct AutostartServiceForeign {
    Q_GADGET
    QML_FOREIGN(VellumixAutostartService)
    QML_NAMED_ELEMENT(AutostartService)
    QML_SINGLETON
public:
    static VellumixAutostartService *create(QQmlEngine *, QJSEngine *)
    {
        return qml_singletons::keepCppOwnership(&vellumixAutostartService());
    }
};

struct ThemeForeign {
    Q_GADGET
    QML_FOREIGN(VellumixTheme)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
public:
    // Comes from the theme's own instance(), the object that start-up has already told to follow
    // the system's appearance.
    static VellumixTheme *create(QQmlEngine *, QJSEngine *)
    {
        return qml_singletons::keepCppOwnership(&VellumixTheme::instance());
    }
};

// The display formatters for QML: Formatters.formatDateTime(date) and Formatters.formatFileSize(bytes).
class FormattersSingleton final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Formatters)
    QML_SINGLETON
public:
    using QObject::QObject;
    // An invalid date, which is what an unset value from QML may arrive as, is passed on as an
    // empty optional, leaving the formatter to choose the text for a missing date.
    Q_INVOKABLE QString formatDateTime(const QDateTime &value) const
    {
        return FileFormatters::formatDateTime(value.isValid() ? std::optional<QDateTime>(value) : std::nullopt);
    }
    Q_INVOKABLE QString formatFileSize(qint64 bytes) const { return FileFormatters::formatFileSize(bytes); }
};
