#pragma once

#include <string>
#include <vector>

// The program's arguments as the engine takes them: split by the shell's rules, without the program's own
// path, each in UTF-8.
namespace CommandLine {

std::vector<std::string> utf8Arguments(const wchar_t *commandLine);

// Converts at most the first 32767 UTF-16 units; text holding invalid UTF-16 becomes the empty text.
std::string utf8FromUtf16(const wchar_t *text);

} // namespace CommandLine
