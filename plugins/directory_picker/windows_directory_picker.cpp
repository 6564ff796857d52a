/*
 * Blocks in the Win32 folder dialog and returns its answer as a Qt path; a C entry point hands the
 * picker out as an untyped pointer.
 */
#include "windows_directory_picker.h"

#include "win32_folder_picker.h"

#include <QDir>
#include <QGuiApplication>
#include <QWindow>

#include <system_error>

QCoro::Task<std::optional<QString>> WindowsDirectoryPicker::pickFolder(QString acceptLabel)
{
    // The dialog runs its own message loop, which keeps Qt's windows drawn while it is open.
    QWindow *active = QGuiApplication::focusWindow();
    const HWND owner = active ? reinterpret_cast<HWND>(active->winId()) : nullptr;
    const std::wstring label = acceptLabel.isEmpty() ? std::wstring(Win32FolderPicker::defaultAcceptLabel)
                                                     : acceptLabel.toStdWString();
    const std::optional<std::wstring> chosen = Win32FolderPicker::pickFolder(owner, label);
    if (!chosen)
        co_return std::nullopt;
    // Qt paths use forward slashes: `C:\Users\a` becomes `C:/Users/a`.
    co_return QDir::fromNativeSeparators(QString::fromStdWString(*chosen));
}

extern "C" Q_DECL_EXPORT void *vellumixCreateDirectoryPicker()
{
    static WindowsDirectoryPicker picker;
    // Cast to the base before void, so the pointer casts back to FolderPicker correctly; the
    // static object must not be deleted.
    return static_cast<FolderPicker *>(&picker);
}
