// Stand-in for the maker's Utility library: module name and file version, text
// tokens, file encoding, byte-order swaps and the debug-message output.
// Every function is stateless and thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/format.h"

namespace utility {

// The running program's full path and its folder (ending with a backslash), in
// Windows form. Either out may be null. Returns 1.
int GetModuleNameInfo(std::u16string* full_path, std::u16string* folder);

// Number of tokens of `text` separated by `sep`. Empty tokens count ("8G,16G,,,"
// holds 5); an empty text holds none. Returns 1.
int GetTokenCount(std::u16string_view text, char16_t sep, int* count);

// Token number `index` (from 1), cut to capacity - 1 units. Returns 1 when the
// token exists, else 0 (and `out` is cleared).
int GetTokenString(std::u16string_view text, char16_t sep, int index, std::u16string* out,
                   std::size_t capacity = 260);

// The text after the last separator (the whole text when it holds none), cut to
// capacity - 1 units. Returns 1.
int GetLastTokenString(std::u16string_view text, char16_t sep, std::u16string* out,
                       std::size_t capacity = 260);

// 1 when the open file starts with FF FE (UTF-16LE), else 0 (ANSI). The file
// position is put back to the start.
int GetFileEncodingType(std::FILE* file);

// File version of a program or library of this system (Windows-style path), as
// "a.b.c.d". Returns 1 and the text, or 0 when the file is missing or carries none.
int GetFileVerInfo(std::u16string_view path, std::u16string* version);

std::uint16_t SwapWord(std::uint16_t v);
std::uint16_t ReverseWord(std::uint16_t v);
std::uint32_t ReverseDword(std::uint32_t v);

// Writes one trace line "<tag>: <message>" to the debug output. The level is kept
// for the callers' sake; every level is written.
void OutputDbgEncText(std::u16string_view tag, int level, std::u16string_view message);

template <typename... Args>
void OutputDbgEncMsg(std::u16string_view tag, int level, std::u16string_view format,
                     const Args&... args) {
  OutputDbgEncText(tag, level, platform::Format(format, args...));
}

}  // namespace utility
