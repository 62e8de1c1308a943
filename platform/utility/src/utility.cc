#include "utility/utility.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"
#include "utility/file_version.h"

namespace utility {

int GetModuleNameInfo(std::u16string* full_path, std::u16string* folder) {
  if (full_path) *full_path = platform::ProgramPath();
  if (folder) *folder = platform::ProgramFolder();
  return 1;
}

int GetTokenCount(std::u16string_view text, char16_t sep, int* count) {
  int n = 0;
  if (!text.empty()) {
    n = 1;
    for (char16_t c : text)
      if (c == sep) ++n;
  }
  if (count) *count = n;
  return 1;
}

int GetTokenString(std::u16string_view text, char16_t sep, int index, std::u16string* out,
                   std::size_t capacity) {
  if (out) out->clear();
  if (text.empty() || index < 1) return 0;
  std::size_t start = 0;
  for (int i = 1; i < index; ++i) {
    std::size_t pos = text.find(sep, start);
    if (pos == std::u16string_view::npos) return 0;
    start = pos + 1;
  }
  std::size_t end = text.find(sep, start);
  std::u16string_view token = text.substr(start, end == std::u16string_view::npos ? end : end - start);
  if (out) *out = std::u16string(token.substr(0, capacity ? capacity - 1 : 0));
  return 1;
}

int GetLastTokenString(std::u16string_view text, char16_t sep, std::u16string* out,
                       std::size_t capacity) {
  std::size_t pos = text.rfind(sep);
  std::u16string_view token = pos == std::u16string_view::npos ? text : text.substr(pos + 1);
  if (out) *out = std::u16string(token.substr(0, capacity ? capacity - 1 : 0));
  return 1;
}

int GetFileEncodingType(std::FILE* file) {
  if (file == nullptr) return 0;
  unsigned char bom[2] = {0, 0};
  std::rewind(file);
  std::size_t n = std::fread(bom, 1, 2, file);
  std::rewind(file);
  return (n == 2 && bom[0] == 0xFF && bom[1] == 0xFE) ? 1 : 0;
}

int GetFileVerInfo(std::u16string_view path, std::u16string* version) {
  std::ifstream in(platform::NativePath(path), std::ios::binary);
  if (!in) return 0;
  // Every job reads a file's version: read it a piece at a time and stop at
  // the first version text, which lies well before a program's debug data.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::size_t kMaxText = 64;
  const std::string marker = QV_FILE_VERSION_MARKER;
  std::vector<char> piece(kPiece);
  std::string window;  // what is left to search, from the last piece on
  for (bool end_of_file = false; !end_of_file;) {
    in.read(piece.data(), static_cast<std::streamsize>(kPiece));
    if (in.bad()) return 0;
    end_of_file = !in;
    window.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    // The marker also stands alone in the code that searches for it: take the
    // first occurrence that is followed by a version text.
    std::size_t keep = window.size() > marker.size() ? window.size() - marker.size() + 1 : 0;
    for (std::size_t pos = window.find(marker); pos != std::string::npos; pos = window.find(marker, pos + 1)) {
      const std::size_t start = pos + marker.size();
      const std::size_t end = window.find('\0', start);
      if (end == std::string::npos) {
        // The text may go on in the next piece.
        if (!end_of_file && window.size() - start <= kMaxText) {
          keep = pos;
          break;
        }
        continue;
      }
      if (end == start || end - start > kMaxText) continue;
      if (version) *version = platform::FromUtf8(window.substr(start, end - start));
      return 1;
    }
    window.erase(0, keep);
  }
  return 0;
}

std::uint16_t SwapWord(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }
std::uint16_t ReverseWord(std::uint16_t v) { return SwapWord(v); }
std::uint32_t ReverseDword(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void OutputDbgEncText(std::u16string_view tag, int /*level*/, std::u16string_view message) {
  std::u16string line(tag);
  line += u": ";
  line += message;
  platform::OutputDebugText(line);
}

}  // namespace utility
