// UTF-16 text and code-page conversions.
//
// The station keeps every text as UTF-16 (char16_t). Files and outside peers use
// UTF-8, the ANSI code page (configurable, Windows-1252 by default) or the Chinese
// code pages 936 and 950. All functions are thread-safe and never throw on bad
// input: undecodable bytes become U+FFFD, unencodable characters become '?'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Code-page numbers as Windows names them. 0 means the ANSI code page.
inline constexpr int kAnsiCodePage = 0;

// Sets the code page that kAnsiCodePage stands for (default 1252).
void SetAnsiCodePage(int code_page);
int AnsiCodePage();

// Converts between UTF-16 and bytes of a code page (1252, 936, 950, 65001 = UTF-8, ...).
std::string ToCodePage(std::u16string_view text, int code_page);
std::u16string FromCodePage(std::string_view bytes, int code_page);

// ASCII-only case folding, as Windows compares section, key and file names.
char16_t AsciiLower(char16_t c);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// Reads a UTF-16LE byte sequence (no BOM handling) into text; an odd last byte is dropped.
std::u16string FromUtf16LeBytes(std::string_view bytes);
std::string ToUtf16LeBytes(std::u16string_view text);

// Copies text into a fixed UTF-16 field of `width` units (terminator included),
// cutting it to width - 1 units and zero-filling the rest.
void CopyToField(char16_t* field, std::size_t width, std::u16string_view text);
// Text of a fixed field: the units up to the first 0 or the end of the field.
std::u16string_view FieldText(const char16_t* field, std::size_t width);
template <std::size_t N>
std::u16string_view FieldText(const char16_t (&field)[N]) {
  return FieldText(field, N);
}

}  // namespace platform
