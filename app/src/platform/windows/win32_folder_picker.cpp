/*
 * Shows the shell's folder dialog and returns the chosen path as a string. The dialog is created,
 * configured and shown in that order, then asked for its result. Cancelling ends in an empty
 * optional, while other failing COM calls throw.
 */
#include "win32_folder_picker.h"

#include <cwctype>
#include <system_error>

namespace {

// Releases a COM interface when it goes out of scope.
template<typename Interface>
struct ComReference {
    Interface *pointer = nullptr;
    ~ComReference()
    {
        if (pointer)
            pointer->Release();
    }
    // For calls that return an interface through a pointer; use it only while `pointer` is null,
    // as an earlier reference would not be released.
    Interface **out() { return &pointer; }
    Interface *operator->() const { return pointer; }
};

void throwIfFailed(HRESULT result, const char *what)
{
    if (FAILED(result))
        throw std::system_error(static_cast<int>(result), std::system_category(), what);
}

bool isBlank(const std::wstring &text)
{
    for (const wchar_t c : text) {
        if (!std::iswspace(c))
            return false;
    }
    return true;
}

} // namespace

HRESULT Win32FolderPicker::configure(IFileOpenDialog &dialog, const std::wstring &acceptLabel)
{
    FILEOPENDIALOGOPTIONS options = 0;
    HRESULT result = dialog.GetOptions(&options);
    if (FAILED(result))
        return result;
    // Added to the options the dialog already has, so its defaults stay.
    result = dialog.SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (FAILED(result))
        return result;
    return dialog.SetOkButtonLabel(acceptLabel.c_str());
}

std::optional<std::wstring> Win32FolderPicker::pickFolder(HWND owner, const std::wstring &acceptLabel)
{
    ComReference<IFileOpenDialog> dialog;
    throwIfFailed(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                   reinterpret_cast<void **>(dialog.out())),
                  "IFileOpenDialog");
    throwIfFailed(configure(*dialog.pointer, acceptLabel), "IFileOpenDialog::SetOptions");

    const HRESULT shown = dialog->Show(owner);
    // Cancelling arrives as a failure code, so it has to be sorted out before throwIfFailed.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return std::nullopt;
    throwIfFailed(shown, "IFileOpenDialog::Show");

    ComReference<IShellItem> item;
    throwIfFailed(dialog->GetResult(item.out()), "IFileOpenDialog::GetResult");
    PWSTR path = nullptr;
    throwIfFailed(item->GetDisplayName(SIGDN_FILESYSPATH, &path), "IShellItem::GetDisplayName");
    // The shell allocates the path and the caller frees it, so it is copied first.
    std::wstring chosen(path ? path : L"");
    CoTaskMemFree(path);
    if (isBlank(chosen))
        return std::nullopt;
    return chosen;
}
