/*
 * Splits a Windows command line with the shell's parser and converts each argument after the first
 * to UTF-8. An argument that cannot be converted stays in the list as an empty string, so the
 * others keep their positions.
 */
#include "command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

namespace CommandLine {

namespace {

constexpr size_t kMaxUnits = 32767;

bool isValidUtf16(const wchar_t *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const wchar_t unit = text[i];
        // A high surrogate needs a low one right after it: D83D DE00 passes and both units are
        // skipped, while D83D at the end fails.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string utf8FromUtf16(const wchar_t *text)
{
    if (!text)
        return {};
    const size_t length = wcsnlen(text, kMaxUnits);
    // Checked here as well: older systems convert lone surrogates to U+FFFD despite WC_ERR_INVALID_CHARS.
    if (length == 0 || !isValidUtf16(text, length))
        return {};
    // The first call only measures. With an explicit length no terminator is counted, so "é", one
    // unit, gives size 2 and the string holds exactly those bytes.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::vector<std::string> utf8Arguments(const wchar_t *commandLine)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(commandLine, &count);
    if (!arguments)
        return {};
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i)
        result.push_back(utf8FromUtf16(arguments[i]));
    // The shell allocates the argument array, and it is released only after every argument has
    // been copied.
    LocalFree(arguments);
    return result;
}

} // namespace CommandLine
