#include "win32_long_path.h"

namespace {

// CreateDirectoryW stops 12 characters short of MAX_PATH (room for an 8.3 name).
constexpr std::size_t longestPlainPath = 247;

} // namespace

std::wstring Win32LongPath::of(const std::filesystem::path &path)
{
    const std::wstring &plain = path.native();
    if (plain.size() <= longestPlainPath || plain.starts_with(LR"(\\?\)"))
        return plain;
    // A share keeps its two leading separators, which normalising would fold into one.
    const std::wstring preferred = std::filesystem::path(plain).make_preferred().native();
    if (preferred.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + std::filesystem::path(preferred.substr(2)).lexically_normal().native();
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return plain;
    return LR"(\\?\)" + absolute.lexically_normal().make_preferred().native();
}
