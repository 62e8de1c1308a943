// The list and scrambled value forms of the settings file: card-mode lists,
// bin name and number lists, the flag string, the scrambled comment.
//
// Each pair turns a field into the value text the writer emits and reads the text
// back into the field. Stateless and thread-safe; nothing is written past a field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "settings/didero_setting.h"

namespace settings {

// Up to `n` card modes 1..15 ("3, 5"); 255 marks an empty entry.
void ReadCardModeList(std::u16string_view text, BYTE* list, std::size_t n);
std::u16string FormatCardModeList(const BYTE* list, std::size_t n);

// `count` texts of `width` characters each, joined by ",". A joined list longer
// than kValueChars cannot be read back whole: the writer then leaves out whole
// names from the end until it fits (they read back empty) and says so on the
// debug output.
void ReadNameList(std::u16string_view text, char16_t* names, std::size_t width, std::size_t count);
std::u16string FormatNameList(const char16_t* names, std::size_t width, std::size_t count);
// True when the names can be written and read back unchanged: no name holds a
// comma and the joined list fits kValueChars.
bool NameListFits(const char16_t* names, std::size_t width, std::size_t count);

// `count` ints joined by ", "; a missing item reads as 0.
void ReadNumberList(std::u16string_view text, int* values, std::size_t count);
std::u16string FormatNumberList(const int* values, std::size_t count);

// One character per int: "1" when it is 1, else "0"; reading, only "1" gives 1.
void ReadFlagString(std::u16string_view text, int* values, std::size_t count);
std::u16string FormatFlagString(const int* values, std::size_t count);

// The settings comment as the file holds it: its UTF-8 bytes with a terminating 0,
// scrambled with the built-in key, as dash-separated hex. A stored text holds at
// most kValueChars characters, so a comment fits while those bytes number at most
// kMaxCommentBytes.
inline constexpr std::size_t kMaxCommentBytes = 86;
bool IniCommentFits(std::u16string_view comment);
// How many of the comment's first characters (UTF-16 units, a surrogate pair
// kept whole) the stored form holds: all of them when it fits.
std::size_t IniCommentCharsHeld(std::u16string_view comment);
// The stored text of a comment; an empty comment gives an empty text. A comment
// that does not fit is cut after its last whole character that does (and the cut
// is reported on the debug output), so that what is stored always reads back.
std::u16string EncodeIniComment(std::u16string_view comment);
// The comment of a stored text; empty when the text holds no "-", has an empty
// item or decodes to more than kValueChars characters.
std::u16string DecodeIniComment(std::u16string_view stored);

}  // namespace settings
