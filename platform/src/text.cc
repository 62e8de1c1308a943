#include "platform/text.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::atomic<int> g_ansi_code_page{1252};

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
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out;
  std::vector<char> buf(4096);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  while (src_left > 0) {
    char* dst = buf.data();
    std::size_t dst_left = buf.size();
    std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf.data(), buf.size() - dst_left);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace the offending unit and go on.
      out.append(replacement);
      std::size_t n = std::min(skip, src_left);
      src += n;
      src_left -= n;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

void SetAnsiCodePage(int code_page) { g_ansi_code_page.store(code_page == 0 ? 1252 : code_page); }
int AnsiCodePage() { return g_ansi_code_page.load(); }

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
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

std::string ToCodePage(std::u16string_view text, int code_page) {
  return Convert("UTF-16LE", IconvName(code_page).c_str(), ToUtf16LeBytes(text), "?", 2);
}

std::u16string FromCodePage(std::string_view bytes, int code_page) {
  return FromUtf16LeBytes(
      Convert(IconvName(code_page).c_str(), "UTF-16LE", bytes, std::string("\xFD\xFF", 2), 1));
}

std::string ToUtf8(std::u16string_view text) { return ToCodePage(text, 65001); }
std::u16string FromUtf8(std::string_view text) { return FromCodePage(text, 65001); }

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

void CopyToField(char16_t* field, std::size_t width, std::u16string_view text) {
  if (width == 0) return;
  std::size_t n = std::min(text.size(), width - 1);
  std::memcpy(field, text.data(), n * sizeof(char16_t));
  std::fill(field + n, field + width, u'\0');
}

std::u16string_view FieldText(const char16_t* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return std::u16string_view(field, n);
}

}  // namespace platform
