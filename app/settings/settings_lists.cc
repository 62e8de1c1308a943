/*
 * Converts list, flag and comment values between record fields and the single text each has in the
 * settings file. Fields are caller-owned arrays passed with their sizes, and a reader fills the
 * entries a short text leaves out with 255, an empty text or 0. ReadNameList, ReadNumberList and
 * DecodeIniComment look at the first kValueChars characters, so the name and comment writers
 * shorten at a whole name or character to stay readable. Numbers are parsed by the helpers of the
 * settings table.
 */
#include "settings/settings_lists.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/text.h"
#include "settings/settings_table.h"
#include "shared/scrambler.h"
#include "utility/utility.h"

namespace settings {
namespace {

using platform::Format;

// Item `index` (from 1) of a comma list; empty when the list has no such item.
std::u16string Item(std::u16string_view text, char16_t sep, int index) {
  std::u16string item;
  utility::GetTokenString(text, sep, index, &item, kValueChars + 1);
  return item;
}

std::u16string_view Limited(std::u16string_view text) { return text.substr(0, kValueChars); }

std::u16string JoinNames(const char16_t* names, std::size_t width, std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back(u',');
    text += platform::FieldText(names + i * width, width);
  }
  return text;
}

}  // namespace

void ReadCardModeList(std::u16string_view text, BYTE* list, std::size_t n) {
  // Marking the whole list empty first lets any early return leave a valid list: "3, x, 5" stops
  // at the second item and gives 3, 255, 255.
  std::memset(list, 255, n);
  int count = 0;
  if (utility::GetTokenCount(text, u',', &count) != 1) return;
  for (int k = 1; k <= count && k <= static_cast<int>(n); ++k) {
    std::u16string token;
    if (utility::GetTokenString(text, u',', k, &token) != 1) return;
    std::u16string_view t = token;
    while (!t.empty() && (t.front() == u' ' || t.front() == u'\t')) t.remove_prefix(1);
    // LeadingDecimal skips no blanks, so they must be gone by here; an item without a leading
    // digit gives 0 and ends the read.
    BYTE mode = static_cast<BYTE>(LeadingDecimal(t));
    if (mode < 1 || mode > 15) return;
    list[k - 1] = mode;
  }
}

std::u16string FormatCardModeList(const BYTE* list, std::size_t n) {
  std::u16string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (list[i] < 1 || list[i] > 15) continue;
    // The separator depends on the position, not on later valid entries: {3, 5, 255} builds "3, 5,
    // ", which the loop below trims back to its last digit.
    text += Format(i + 1 < n ? u"%d, " : u"%d", list[i]);
  }
  while (!text.empty() && (text.back() < u'0' || text.back() > u'9')) text.pop_back();
  return text;
}

void ReadNameList(std::u16string_view text, char16_t* names, std::size_t width, std::size_t count) {
  text = Limited(text);
  for (std::size_t i = 0; i < count; ++i)
    platform::CopyToField(names + i * width, width, Item(text, u',', static_cast<int>(i + 1)));
}

std::u16string FormatNameList(const char16_t* names, std::size_t width, std::size_t count) {
  std::u16string text = JoinNames(names, width, count);
  if (text.size() <= kValueChars) return text;
  // Leave out whole names from the end: a name cut in the middle would read back
  // as a different name.
  std::vector<std::u16string_view> items;
  // These views point into `names`, not into `text`, so clearing `text` below leaves them intact.
  for (std::size_t i = 0; i < count; ++i) items.push_back(platform::FieldText(names + i * width, width));
  std::size_t kept = count;
  // Just the name lengths are subtracted, because the commas of dropped names stay and keep the
  // item count. Three names of 100 characters join to 302; dropping the third leaves 202, with a
  // trailing comma.
  std::size_t length = text.size();
  while (length > kValueChars && kept > 0) length -= items[--kept].size();
  text.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back(u',');
    if (i < kept) text += items[i];
  }
  platform::OutputDebugText(Format(u"[FormatNameList].List longer than %d characters: names from item %d on left out !!\n",
                                   static_cast<int>(kValueChars), static_cast<int>(kept + 1)));
  return text;
}

bool NameListFits(const char16_t* names, std::size_t width, std::size_t count) {
  std::u16string text = JoinNames(names, width, count);
  // A list of `count` names has count - 1 separators; a comma inside a name raises that number and
  // would shift the items after it.
  return text.size() <= kValueChars &&
         static_cast<std::size_t>(std::count(text.begin(), text.end(), u',')) + 1 == count;
}

void ReadNumberList(std::u16string_view text, int* values, std::size_t count) {
  text = Limited(text);
  for (std::size_t i = 0; i < count; ++i) values[i] = ParseDecimalLong(Item(text, u',', static_cast<int>(i + 1)));
}

std::u16string FormatNumberList(const int* values, std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) text += Format(i + 1 < count ? u"%d, " : u"%d", values[i]);
  return text;
}

void ReadFlagString(std::u16string_view text, int* values, std::size_t count) {
  // Positions past the end of the text give 0: "01" read into three ints gives 0, 1, 0.
  for (std::size_t i = 0; i < count; ++i) values[i] = (i < text.size() && text[i] == u'1') ? 1 : 0;
}

std::u16string FormatFlagString(const int* values, std::size_t count) {
  std::u16string text;
  for (std::size_t i = 0; i < count; ++i) text.push_back(values[i] == 1 ? u'1' : u'0');
  return text;
}

bool IniCommentFits(std::u16string_view comment) {
  // At two hex digits per byte with dashes between, 86 bytes take 257 characters, within the 259
  // DecodeIniComment keeps; 87 would take 260.
  return platform::ToUtf8(comment).size() + 1 <= kMaxCommentBytes;
}

std::size_t IniCommentCharsHeld(std::u16string_view comment) {
  std::size_t bytes = 1;  // the terminating 0
  std::size_t held = 0;
  while (held < comment.size()) {
    const char16_t c = comment[held];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && held + 1 < comment.size() &&
                      comment[held + 1] >= 0xDC00 && comment[held + 1] <= 0xDFFF;
    const std::size_t units = pair ? 2 : 1;
    // A pair is converted as one piece because neither half is a character alone. After 84 ASCII
    // letters a two-byte letter brings the sum to 87, so 84 are held.
    bytes += platform::ToUtf8(comment.substr(held, units)).size();
    if (bytes > kMaxCommentBytes) break;
    held += units;
  }
  return held;
}

std::u16string EncodeIniComment(std::u16string_view comment) {
  if (comment.empty()) return std::u16string();
  std::string utf8 = platform::ToUtf8(comment);
  if (utf8.size() + 1 > kMaxCommentBytes) {
    // utf8[cut] is the first byte to drop. While it is a continuation byte the cut would split a
    // character, so it moves back to the lead byte: 84 ASCII letters and a two-byte letter are cut
    // at 84, not 85.
    std::size_t cut = kMaxCommentBytes - 1;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
    platform::OutputDebugText(Format(u"[EncodeIniComment].Comment longer than %d bytes, cut to %d characters !!\n",
                                     static_cast<int>(kMaxCommentBytes - 1),
                                     static_cast<int>(platform::FromUtf8(utf8).size())));
  }
  std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
  // The terminator is scrambled with the text, and DecodeIniComment ends the comment at it.
  bytes.push_back(0);
  qv::sse_encrypt(bytes, qv::BuiltInScrambleKey());
  return qv::HexTokenText(bytes);
}

std::u16string DecodeIniComment(std::u16string_view stored) {
  stored = Limited(stored);
  if (stored.empty() || stored.find(u'-') == std::u16string_view::npos) return std::u16string();
  int count = 0;
  utility::GetTokenCount(stored, u'-', &count);
  std::vector<std::uint8_t> bytes;
  for (int k = 1; k <= count; ++k) {
    std::u16string token;
    // One empty item, as in "4A--1B", rejects the whole text, since a lost byte would shift the
    // rest.
    if (utility::GetTokenString(stored, u'-', k, &token) != 1 || token.empty()) return std::u16string();
    bytes.push_back(static_cast<std::uint8_t>(ParseHexUlong(token)));
  }
  qv::sse_decrypt(bytes, qv::BuiltInScrambleKey());
  auto end = std::find(bytes.begin(), bytes.end(), 0);
  std::u16string comment = platform::FromUtf8(std::string(bytes.begin(), end));
  if (comment.size() > kValueChars) return std::u16string();
  return comment;
}

}  // namespace settings
