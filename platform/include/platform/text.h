// UTF-16 text and code-page conversions.
//
// The station keeps every text as UTF-16 (char16_t). Files and outside peers use
// UTF-8, the ANSI code page (the station's locale's, Windows-1252 by default) or
// the Chinese code pages 936 and 950. All functions are thread-safe and never throw on bad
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

// The ANSI code page Windows gives a locale ("zh_CN.UTF-8", "zh-Hant-TW",
// "en_US", "C"): Chinese of Taiwan, Hong Kong or Macao (or the traditional
// script) 950, any other Chinese 936, everything else 1252.
int AnsiCodePageForLocale(std::string_view locale_name);
// The variable that sets the station's ANSI code page by its number
// (QV_ANSI_CODE_PAGE=936); a value the converter does not know is ignored.
inline constexpr const char* kAnsiCodePageVariable = "QV_ANSI_CODE_PAGE";
// The station's ANSI code page from that variable's value, else from the first
// set one of LC_ALL, LC_CTYPE and LANG; null or empty means not set.
int StationAnsiCodePage(const char* override_value, const char* lc_all, const char* lc_ctype,
                        const char* lang);
// Sets the ANSI code page from the environment; called once at start, before
// any thread converts text.
void SetStationAnsiCodePage();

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
