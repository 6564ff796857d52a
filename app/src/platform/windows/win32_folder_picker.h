#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <optional>
#include <string>

// The shell's folder dialog (IFileOpenDialog picking folders), opened without an initial folder. Needs a
// thread in a single-threaded apartment, which the host program's main thread is.
//
// The directory_picker plugin is the FolderPicker over it.
class Win32FolderPicker final {
public:
    static constexpr wchar_t defaultAcceptLabel[] = L"Ordner verwenden";

    // The chosen folder, or nothing when the dialog was cancelled or gave a blank path. Throws
    // std::system_error when the dialog cannot be opened.
    static std::optional<std::wstring> pickFolder(HWND owner, const std::wstring &acceptLabel = defaultAcceptLabel);
    // Prepares a dialog: folders only, file-system folders only, the given label on the confirm button.
    static HRESULT configure(IFileOpenDialog &dialog, const std::wstring &acceptLabel);
};
