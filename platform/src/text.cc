/*
 * Converts between UTF-16 strings and byte strings in a code page, and picks the process's ANSI
 * code page from the environment. ToCodePage and FromCodePage choose the route: 1252 goes through
 * a table, UTF-8 through the coder written here, the rest through iconv with UTF-16LE bytes in
 * between. The only shared state is the atomic ANSI code page, read at conversion time, so a
 * change affects later calls. Input that cannot be converted is replaced, not reported. The last
 * functions compare text without ASCII case and handle fixed-width, zero-padded fields.
 */
#include "platform/text.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Atomic because conversions on several threads read it while a setter may store a new value.
std::atomic<int> g_ansi_code_page{1252};

// Maps a number to the name iconv knows, resolving kAnsiCodePage first: 1251 gives "CP1251". 1200
// names its byte order, so iconv neither expects nor writes a byte order mark.
std::string IconvName(int code_page) {
  if (code_page == kAnsiCodePage) code_page = g_ansi_code_page.load();
  switch (code_page) {
    case 65001: return "UTF-8";
    case 936: return "CP936";
    case 950: return "CP950";
    case 1200: return "UTF-16LE";
    default: return "CP" + std::to_string(code_page);
  }
}

// One conversion through iconv. Invalid input is replaced (`replacement` in the
// target encoding) and skipped by `skip` input bytes, so the call always completes.
std::string Convert(const char* from, const char* to, std::string_view in,
                    std::string_view replacement, std::size_t skip) {
  // iconv_open takes the target first, the reverse of this function's parameter order.
  iconv_t cd = iconv_open(to, from);
  // An encoding iconv does not know gives an empty string, which callers cannot tell from empty
  // input.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out;
  std::vector<char> buf(4096);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = buf.data();
    std::size_t dst_left = buf.size();
    std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    // Keep what was produced before looking at the error: iconv stops part way with valid output
    // already in the buffer.
    out.append(buf.data(), buf.size() - dst_left);
    if (r == static_cast<std::size_t>(-1)) {
      // The buffer was full. iconv has advanced src past what it consumed, so the next round goes
      // on from there.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace the offending unit and go on.
      out.append(replacement);
      // Clamped because the input can end inside a unit. As skip is at least 1 in the calls here,
      // each error shortens the input and the loop ends.
      std::size_t n = std::min(skip, src_left);
      src += n;
      src_left -= n;
      // Puts the converter back in its initial state, so a bad sequence does not affect the text
      // after it.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

// UTF-8 without the converter: 32 worker threads convert texts at once, and
// each converter opened and closed loads and unloads its module. Invalid input
// gives U+FFFD and skips one byte, as the converter's replacement does.
std::size_t Utf8Length(unsigned char b0) {
  // 0xC0 and 0xC1 are left out because they could only start overlong forms, and 0xF5 and up
  // because they would exceed U+10FFFF. 0 means the byte cannot start a multi-byte sequence.
  if (b0 >= 0xC2 && b0 <= 0xDF) return 2;
  if (b0 >= 0xE0 && b0 <= 0xEF) return 3;
  if (b0 >= 0xF0 && b0 <= 0xF4) return 4;
  return 0;
}

// The second byte's range is narrower after four lead bytes: 0xE0 and 0xF0 would otherwise allow
// overlong forms, 0xED the surrogates U+D800 to U+DFFF, and 0xF4 values above U+10FFFF.
bool Utf8SecondByteOk(unsigned char b0, unsigned char b1) {
  if (b0 == 0xE0) return b1 >= 0xA0 && b1 <= 0xBF;
  if (b0 == 0xED) return b1 >= 0x80 && b1 <= 0x9F;
  if (b0 == 0xF0) return b1 >= 0x90 && b1 <= 0xBF;
  if (b0 == 0xF4) return b1 >= 0x80 && b1 <= 0x8F;
  return b1 >= 0x80 && b1 <= 0xBF;
}

std::u16string DecodeUtf8(std::string_view in) {
  std::u16string out;
  // Enough for the whole result, since UTF-8 never has fewer bytes than UTF-16 has units.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    const std::size_t n = Utf8Length(b0);
    // The length test comes before in[i + 1] is read, so a sequence cut off at the end of the
    // input is rejected without reading past it.
    bool ok = n != 0 && i + n <= in.size() &&
              Utf8SecondByteOk(b0, static_cast<unsigned char>(in[i + 1]));
    for (std::size_t k = 2; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(0xFFFD);
      // Only the lead byte is skipped, and the next one is judged afresh: the cut-off pair E2 82
      // gives two U+FFFD.
      ++i;
      continue;
    }
    // The shift leaves the payload bits of the lead byte: 0x1F for n = 2, 0x0F for 3, 0x07 for 4.
    // E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
    char32_t cp = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// A lone surrogate has no UTF-8 form: it becomes "?".
std::string EncodeUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Only a high surrogate directly followed by a low one counts as a pair. The bounds test
      // must precede the look at in[i + 1].
      const bool pair = cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF;
      if (!pair) {
        out.push_back('?');
        continue;
      }
      // The ++i consumes the low surrogate, so the loop does not meet it again as a lone one. D83D
      // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[++i] - 0xDC00);
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Six bits go into each continuation byte: U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Windows-1252 by its table. Windows reads the five bytes that the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) as the control characters of
// the same value and writes those back as the bytes, so an ANSI file keeps
// them through a read and a write.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string Decode1252(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (char c : in) {
    const auto b = static_cast<unsigned char>(c);
    // Only 0x80 to 0x9F need the table: byte 0x80 gives U+20AC, while 0xE9 is U+00E9 already.
    out.push_back(b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

std::string Encode1252(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char16_t c : in) {
    char byte = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      byte = static_cast<char>(c);
    } else {
      // U+0080 to U+009F take this path too, so U+0081 is found and written back as its byte,
      // while U+0080 is not in the table and becomes "?".
      for (std::size_t i = 0; i < 32; ++i)
        if (k1252High[i] == c) byte = static_cast<char>(0x80 + i);
    }
    out.push_back(byte);
  }
  return out;
}

int ResolvedCodePage(int code_page) {
  return code_page == kAnsiCodePage ? g_ansi_code_page.load() : code_page;
}

// The components of a locale name ("zh_TW.UTF-8@x", "zh-Hant-TW"), lower case,
// without its character set and modifier.
std::vector<std::string> LocaleParts(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  // Starts with one empty part, so parts[0] exists even for an empty name.
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '_' || c == '-') {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
  }
  return parts;
}

}  // namespace

// Chinese locales get 950 when a later part names a traditional-script region or "hant", else 936:
// "zh_TW.UTF-8" gives 950, "zh_CN" 936. Other languages get 1252.
int AnsiCodePageForLocale(std::string_view locale_name) {
  const std::vector<std::string> parts = LocaleParts(locale_name);
  if (parts[0] != "zh") return 1252;
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (parts[i] == "tw" || parts[i] == "hk" || parts[i] == "mo" || parts[i] == "hant") return 950;
  return 936;
}

int StationAnsiCodePage(const char* override_value, const char* lc_all, const char* lc_ctype,
                        const char* lang) {
  if (override_value != nullptr && *override_value != '\0') {
    const std::string_view text(override_value);
    int value = 0;
    // At most five digits, so value stays at or below 99999 and cannot overflow.
    bool digits = text.size() <= 5;
    for (char c : text) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) value = value * 10 + (c - '0');
    }
    // Accepted without asking iconv, since 1252 is converted by the table.
    if (digits && value == 1252) return value;
    if (digits && value > 0) {
      // A trial open shows whether iconv knows the page. A number it does not know falls through
      // to the locale variables, as does text that is not a number.
      iconv_t cd = iconv_open("UTF-16LE", IconvName(value).c_str());
      if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
        return value;
      }
    }
  }
  // The first variable that is set and not empty decides alone, in the order POSIX gives them:
  // LC_ALL=C with LANG=zh_CN gives 1252.
  for (const char* name : {lc_all, lc_ctype, lang})
    if (name != nullptr && *name != '\0') return AnsiCodePageForLocale(name);
  return 1252;
}

void SetStationAnsiCodePage() {
  SetAnsiCodePage(StationAnsiCodePage(std::getenv(kAnsiCodePageVariable), std::getenv("LC_ALL"),
                                      std::getenv("LC_CTYPE"), std::getenv("LANG")));
}

void SetAnsiCodePage(int code_page) { g_ansi_code_page.store(code_page == 0 ? 1252 : code_page); }
int AnsiCodePage() { return g_ansi_code_page.load(); }

// Low byte first whatever the machine's own byte order: U+20AC becomes AC 20.
std::string ToUtf16LeBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::u16string FromUtf16LeBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // An odd last byte has no partner and is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

std::string ToCodePage(std::u16string_view text, int code_page) {
  if (ResolvedCodePage(code_page) == 1252) return Encode1252(text);
  if (IconvName(code_page) == "UTF-8") return EncodeUtf8(text);
  // A skip of 2 bytes is one UTF-16 unit, which keeps the input aligned after a replacement.
  return Convert("UTF-16LE", IconvName(code_page).c_str(), ToUtf16LeBytes(text), "?", 2);
}

std::u16string FromCodePage(std::string_view bytes, int code_page) {
  if (ResolvedCodePage(code_page) == 1252) return Decode1252(bytes);
  if (IconvName(code_page) == "UTF-8") return DecodeUtf8(bytes);
  // The replacement is U+FFFD as UTF-16LE bytes, because Convert appends it straight to its
  // output. Skipping 1 byte lets decoding find its place again at the next possible character.
  return FromUtf16LeBytes(
      Convert(IconvName(code_page).c_str(), "UTF-16LE", bytes, std::string("\xFD\xFF", 2), 1));
}

std::string ToUtf8(std::u16string_view text) { return ToCodePage(text, 65001); }
std::u16string FromUtf8(std::string_view text) { return FromCodePage(text, 65001); }

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Folds only A to Z, so accented letters that differ in case compare as different.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

void CopyToField(char16_t* field, std::size_t width, std::u16string_view text) {
  if (width == 0) return;
  // Keeps one unit for the terminator: "abcde" in a field of width 4 is stored as "abc" and a
  // zero.
  std::size_t n = std::min(text.size(), width - 1);
  std::memcpy(field, text.data(), n * sizeof(char16_t));
  // Fills the whole rest of the field, not just one terminator, so no earlier content stays behind
  // the text.
  std::fill(field + n, field + width, u'\0');
}

// Returns a view into the field itself, valid only while the field lives unchanged. A field
// without a terminator gives all width units.
std::u16string_view FieldText(const char16_t* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return std::u16string_view(field, n);
}

}  // namespace platform
