/*
 * Wraps the Windows data protection calls: strings are lent to them as blobs, and the buffers they
 * return are copied out, wiped and freed.
 */
#include "win32_data_protection.h"

#include <windows.h>

#include <dpapi.h>

#include <system_error>

namespace {

DATA_BLOB blobOf(const std::string &bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    // The blob only borrows the string's memory, so the string must outlive the call it is passed
    // to.
    blob.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()));
    return blob;
}

std::string takeBlob(DATA_BLOB &blob)
{
    std::string bytes(reinterpret_cast<const char *>(blob.pbData), blob.cbData);
    // Wiped before it is freed, since after unprotect this buffer holds the plain secret.
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

} // namespace

std::string Win32DataProtection::protect(const std::string &plain)
{
    DATA_BLOB input = blobOf(plain);
    DATA_BLOB output{};
    // With UI forbidden the call fails where it would otherwise show a prompt.
    if (!CryptProtectData(&input, L"Vellumix", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CryptProtectData");
    return takeBlob(output);
}

std::optional<std::string> Win32DataProtection::unprotect(const std::string &protectedBytes)
{
    if (protectedBytes.empty())
        return std::nullopt;
    DATA_BLOB input = blobOf(protectedBytes);
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        return std::nullopt;
    return takeBlob(output);
}
