// The program resources as a built program carries them (this test program links the same resource
// script), and the folder of the preferences file that the version block names.

#include "resource.h"
#include "win32_known_folders.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring ownPath()
{
    wchar_t buffer[MAX_PATH];
    return std::wstring(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH));
}

// Returns an empty string when there is no such resource. The length comes from the resource
// because its data need not end in a zero. Nothing is freed, since the data belongs to the loaded
// module.
std::string resourceText(LPCWSTR name, LPCWSTR type)
{
    HRSRC found = FindResourceW(nullptr, name, type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    return std::string(static_cast<const char *>(LockResource(loaded)), SizeofResource(nullptr, found));
}

#pragma pack(push, 2)
// Two-byte packing matches the layout in the resource, where an entry takes 14 bytes. Default
// alignment would pad it to 16, and every entry after the first would be read from the wrong
// place.
struct IconDirectoryEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitsPerPixel;
    DWORD bytes;
    WORD id;
};
// `entries` is declared with one element but stands for `count` of them, lying one after another
// behind the 6-byte header.
struct IconDirectory {
    WORD reserved;
    WORD type;
    WORD count;
    IconDirectoryEntry entries[1];
};
#pragma pack(pop)

} // namespace

TEST(ProgramResources, VersionBlockReadsBackFromTheBuiltProgram)
{
    const std::wstring program = ownPath();
    const std::vector<std::pair<std::wstring, std::wstring>> strings{
        {L"CompanyName", L"app.vellumix"},     {L"FileDescription", L"Vellumix"},
        {L"FileVersion", L"1.0.0+1"},          {L"InternalName", L"Vellumix"},
        {L"OriginalFilename", L"Vellumix.exe"}, {L"ProductName", L"Vellumix"},
        {L"ProductVersion", L"1.0.0+1"},
    };
    for (const auto &[name, value] : strings)
        EXPECT_EQ(Win32KnownFolders::versionString(program, name), value) << std::string(name.begin(), name.end());
    EXPECT_NE(Win32KnownFolders::versionString(program, L"LegalCopyright").find(L"\u00a9"), std::wstring::npos);

    DWORD unused = 0;
    // `VerQueryValueW` returns pointers into this buffer, so it must outlive `fixed` and
    // `translation`, and neither is freed.
    std::vector<BYTE> block(GetFileVersionInfoSizeW(program.c_str(), &unused));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedSize));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(1, 0));

    WORD *translation = nullptr;
    UINT translationSize = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                               &translationSize));
    // The language comes first, then the code page; the pair names the string table to look in.
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04e4);
}

TEST(ProgramResources, IconGroupHoldsSevenSizesAt32Bits)
{
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(IDI_APP_ICON), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr);
    const auto *directory = static_cast<const IconDirectory *>(LockResource(LoadResource(nullptr, found)));
    ASSERT_EQ(directory->count, 7);
    std::vector<int> sizes;
    for (int i = 0; i < directory->count; ++i) {
        const IconDirectoryEntry &entry = directory->entries[i];
        // The width is a single byte and cannot hold 256, so the format stores 0 for it.
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        EXPECT_EQ(entry.bitsPerPixel, 32);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(ProgramResources, ManifestRunsAsInvokerPerMonitorV2OnWindows10)
{
    // Windows looks for a program's manifest under resource number 1.
    const std::string manifest = resourceText(MAKEINTRESOURCEW(1), RT_MANIFEST);
    for (const char *part : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

TEST(KnownFolders, PreferencesLiveInRoamingAppDataUnderTheVersionBlockNames)
{
    const auto roaming = Win32KnownFolders::roamingAppData();
    ASSERT_TRUE(roaming);
    // The part before this depends on the user, so the test searches for the fixed part.
    EXPECT_NE(roaming->find(L"\\AppData\\Roaming"), std::wstring::npos);
    EXPECT_EQ(Win32KnownFolders::preferencesFolder(), *roaming + L"\\app.vellumix\\Vellumix");
}

TEST(KnownFolders, FolderNamesAreMadeSafe)
{
    // Forbidden and control characters become "_" one for one. At the end, spaces are cut first
    // and dots after them, once: "Vellumix. . " loses a space and a dot and keeps "Vellumix. ",
    // while "Name  ..." keeps its spaces. Dots alone leave an empty name, and 300 characters are
    // cut to 255.
    const std::vector<std::pair<std::wstring, std::wstring>> cases{
        {L"app.vellumix", L"app.vellumix"},
        {L"a<b>c:d\"e/f\\g|h?i*j", L"a_b_c_d_e_f_g_h_i_j"},
        {std::wstring(L"tab\there") + wchar_t(1), L"tab_here_"},
        {L"Vellumix. . ", L"Vellumix. "},
        {L"Name  ...", L"Name  "},
        {L"...", L""},
        {std::wstring(300, L'x'), std::wstring(255, L'x')},
    };
    for (const auto &[name, safe] : cases)
        EXPECT_EQ(Win32KnownFolders::sanitizeFolderName(name), safe);
}
