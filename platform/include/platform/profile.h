// Private-profile (INI) files.
//
// Behaves as the Windows private-profile functions do for the settings file:
// - UTF-16LE files starting with FF FE, UTF-16BE files starting with FE FF,
//   UTF-8 files starting with EF BB BF, and ANSI files (the ANSI code page);
//   a file is written back in the form it was read, its mark included; CR LF,
//   LF and CR line ends; a last line without a line end.
// - Section and key names match case-insensitively (ASCII); the first match wins.
// - Blanks around names and unquoted values are trimmed; a value enclosed in
//   double (or single) quotes is returned without them.
// - Lines starting with ';' are comments. Unknown keys, sections, comments and
//   blank lines are kept as they are when the file is written.
// - A write replaces an existing key's value in place, appends a new key after the
//   last entry of its section, and appends a missing section at the end.
// - A file is written as UTF-16 (or UTF-8) only when it already exists so; a
//   file the write creates is ANSI.
// Files are written atomically (temporary file + rename) under one process-wide
// lock, so a reader on another thread sees either the old or the new file.
// Paths are Windows-style or native (platform::NativePath). All functions are
// thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

enum class ProfileEncoding { kUtf16Le, kUtf16Be, kUtf8, kAnsi };

// An INI file held in memory, line by line.
class ProfileDocument {
 public:
  // An empty ANSI document (what a write to a missing file starts from).
  ProfileDocument() = default;
  static ProfileDocument Parse(std::string_view bytes);
  std::string Serialize() const;

  ProfileEncoding encoding() const { return encoding_; }
  // False when the last line has no line end (a file cut short, or one written
  // without a last line end).
  bool ends_with_line_end() const { return ends_with_eol_; }

  // The value as stored: blanks trimmed, quotes kept. Empty optional when the
  // section or the key is missing.
  std::optional<std::u16string> RawValue(std::u16string_view section, std::u16string_view key) const;
  // Key names of a section in file order (empty when the section is missing).
  std::vector<std::u16string> Keys(std::u16string_view section) const;
  void Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  // The lines under a section's header up to the next header (the first section
  // of that name); empty optional when the section is missing.
  std::optional<std::vector<std::u16string>> SectionBody(std::u16string_view section) const;
  // Puts `body` in place of a section's lines (the first of that name), or appends
  // the section with it at the end.
  void ReplaceSection(std::u16string_view section, const std::vector<std::u16string>& body);

 private:
  // Every header line starts a block of the lines up to the next one. A block
  // knows its keys (folded to lower case, the first line of each), so a key read
  // or written costs one look-up, not a parse of the section's lines.
  struct Block {
    std::size_t header = 0;                                  // its line
    std::unordered_map<std::u16string, std::size_t> keys;  // key: line - header
  };
  // The first block of a section's name.
  const Block* FindSection(std::u16string_view section) const;
  std::size_t SectionEnd(const Block& block) const;  // first line after the block
  std::optional<std::size_t> FindKey(const Block& block, std::u16string_view key) const;
  void Reindex();
  // Puts `line` after the last line of `block` that is not blank (the whole
  // block's keys then keep their places), or at the end with no block.
  void InsertLine(const Block* block, std::u16string line);
  void IndexLine(std::size_t line);  // the line just added at the end or in its block

  ProfileEncoding encoding_ = ProfileEncoding::kAnsi;
  std::vector<std::u16string> lines_;  // without line ends
  std::vector<Block> blocks_;          // in file order
  std::unordered_map<std::u16string, std::size_t> sections_;  // folded name: its first block
  std::u16string eol_ = u"\r\n";
  bool ends_with_eol_ = true;
};

// True when `bytes` are text in the form Parse reads them: a UTF-16 body of whole
// code units without a lone surrogate, or UTF-8 or ANSI bytes that convert to
// text and back unchanged; and no control character but tab, CR and LF.
bool IsProfileText(std::string_view bytes);

// What the private-profile readers do with a stored value.
std::u16string ProfileStringValue(const std::optional<std::u16string>& raw,
                                  std::u16string_view default_text, std::size_t capacity);
// The integer of a stored value: missing or empty (quotes taken off) gives the
// default; otherwise leading blanks, an optional sign, a base prefix (0x, 0o,
// 0b) and that base's digits, wrapping at 32 bits; no digits gives 0.
std::int32_t ProfileIntValue(const std::optional<std::u16string>& raw, std::int32_t default_value);

// A profile file loaded once for many reads and writes, written back once.
class ProfileFile {
 public:
  // Loads the file if it exists (a missing or unreadable file gives an empty document).
  explicit ProfileFile(std::u16string_view path);
  // Starts from the given file content instead of the file; Save() replaces the file.
  ProfileFile(std::u16string_view path, std::string_view initial_bytes);

  bool existed() const { return existed_; }
  const ProfileDocument& document() const { return doc_; }

  std::u16string GetString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view default_text, std::size_t capacity) const;
  std::int32_t GetInt(std::u16string_view section, std::u16string_view key,
                      std::int32_t default_value) const;
  void Write(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  // Writes the document back if it changed. False when the file cannot be written.
  bool Save();

 private:
  std::u16string path_;
  ProfileDocument doc_;
  bool existed_ = false;
  bool dirty_ = false;
};

// The three Windows functions and a key listing, each one load (and one write).
std::int32_t GetPrivateProfileIntW(std::u16string_view section, std::u16string_view key,
                                   std::int32_t default_value, std::u16string_view path);
// `capacity` counts the terminator, as the Windows call does: at most capacity - 1 units.
std::u16string GetPrivateProfileStringW(std::u16string_view section, std::u16string_view key,
                                        std::u16string_view default_text, std::size_t capacity,
                                        std::u16string_view path);
bool WritePrivateProfileStringW(std::u16string_view section, std::u16string_view key,
                                std::u16string_view value, std::u16string_view path);
std::vector<std::u16string> GetPrivateProfileKeys(std::u16string_view section,
                                                  std::u16string_view path);

// Reads and writes whole files as bytes under the profile lock. Read: empty optional
// when the file is missing or unreadable. Write: atomic; false on failure.
std::optional<std::string> ReadProfileBytes(std::u16string_view path);
bool WriteProfileBytes(std::u16string_view path, std::string_view bytes);
// Reads the file (empty optional when missing or unreadable), hands its bytes to
// `change` and writes what it returns, all under one hold of the profile lock;
// `change` returning nothing leaves the file. False when `change` returned
// nothing or the write failed.
bool UpdateProfileBytes(std::u16string_view path,
                        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change);

}  // namespace platform
