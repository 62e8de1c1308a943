/*
 * Reads and edits INI-style files while keeping their comments, order, encoding and line-end
 * style. ProfileDocument holds the lines plus an index of sections and keys; Parse and Serialize
 * turn bytes into lines and back. ProfileFile loads a document once, changes it in memory and
 * writes it on Save, whereas the free functions work on the file at each call. File access goes
 * through one process-wide lock, and writes replace the file by a rename.
 */
#include "platform/profile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/paths.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Not recursive: code that holds it must not construct a ProfileFile from a path or call another
// function that takes it, or the thread deadlocks.
std::mutex& ProfileLock() {
  static std::mutex mu;
  return mu;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Section name of a header line "[name]", or empty optional for other lines.
std::optional<std::u16string_view> HeaderName(std::u16string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != u'[') return std::nullopt;
  line.remove_prefix(1);
  std::size_t close = line.find(u']');
  // A missing bracket is accepted, and text after the first one is ignored: "[a] x" and "[a" both
  // name "a".
  if (close != std::u16string_view::npos) line = line.substr(0, close);
  return Trim(line);
}

// Key and value of an entry line "key=value"; empty optional for comments and others.
std::optional<std::pair<std::u16string_view, std::u16string_view>> Entry(std::u16string_view line) {
  std::u16string_view t = Trim(line);
  if (t.empty() || t.front() == u';' || t.front() == u'[') return std::nullopt;
  // Only the first "=" splits, so "a=b=c" has the key "a" and the value "b=c".
  std::size_t eq = t.find(u'=');
  if (eq == std::u16string_view::npos) return std::nullopt;
  return std::make_pair(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
}

std::optional<std::string> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // An empty file sets failbit on ss, not on in, so it gives an empty string; nullopt is left for
  // files that cannot be read.
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  // The pid and the counter keep writers in other processes and threads off each other's temporary
  // file. It lies beside the target, because rename cannot cross file systems.
  tmp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

namespace {

const std::string_view kUtf16LeMark("\xFF\xFE", 2);
const std::string_view kUtf16BeMark("\xFE\xFF", 2);
const std::string_view kUtf8Mark("\xEF\xBB\xBF", 3);

std::string SwapByteOrder(std::string_view bytes) {
  // An odd last byte is dropped, as it has no partner to swap with.
  std::string out(bytes.substr(0, bytes.size() & ~std::size_t{1}));
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

}  // namespace

ProfileDocument ProfileDocument::Parse(std::string_view bytes) {
  ProfileDocument doc;
  std::u16string text;
  if (bytes.starts_with(kUtf16LeMark)) {
    doc.encoding_ = ProfileEncoding::kUtf16Le;
    text = FromUtf16LeBytes(bytes.substr(kUtf16LeMark.size()));
  } else if (bytes.starts_with(kUtf16BeMark)) {
    doc.encoding_ = ProfileEncoding::kUtf16Be;
    text = FromUtf16LeBytes(SwapByteOrder(bytes.substr(kUtf16BeMark.size())));
  } else if (bytes.starts_with(kUtf8Mark)) {
    doc.encoding_ = ProfileEncoding::kUtf8;
    text = FromUtf8(bytes.substr(kUtf8Mark.size()));
  } else {
    doc.encoding_ = ProfileEncoding::kAnsi;
    text = FromCodePage(bytes, kAnsiCodePage);
  }
  // Bare line feeds are taken as the file's style only if no CRLF occurs; in a mixed file
  // Serialize rewrites all line ends as eol_.
  if (text.find(u"\r\n") == std::u16string::npos && text.find(u'\n') != std::u16string::npos)
    doc.eol_ = u"\n";
  std::size_t start = 0;
  doc.ends_with_eol_ = true;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", start);
    // Text after the last line end: "a\nb" gives two lines and clears ends_with_eol_, while "a\n"
    // gives one line and leaves it set.
    if (end == std::u16string::npos) {
      doc.lines_.push_back(text.substr(start));
      doc.ends_with_eol_ = false;
      break;
    }
    doc.lines_.push_back(text.substr(start, end - start));
    start = end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
  }
  doc.Reindex();
  return doc;
}

std::string ProfileDocument::Serialize() const {
  std::u16string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i];
    if (i + 1 < lines_.size() || ends_with_eol_) text += eol_;
  }
  switch (encoding_) {
    case ProfileEncoding::kUtf16Le: return std::string(kUtf16LeMark) + ToUtf16LeBytes(text);
    case ProfileEncoding::kUtf16Be:
      return std::string(kUtf16BeMark) + SwapByteOrder(ToUtf16LeBytes(text));
    case ProfileEncoding::kUtf8: return std::string(kUtf8Mark) + ToUtf8(text);
    case ProfileEncoding::kAnsi: break;
  }
  return ToCodePage(text, kAnsiCodePage);
}

namespace {

std::u16string Folded(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace

// Needed after an edit that moves lines other than through InsertLine, which adjusts the index
// itself.
void ProfileDocument::Reindex() {
  blocks_.clear();
  sections_.clear();
  for (std::size_t i = 0; i < lines_.size(); ++i) IndexLine(i);
}

void ProfileDocument::IndexLine(std::size_t line) {
  if (auto name = HeaderName(lines_[line])) {
    // try_emplace keeps the first of several sections with one name for look-ups; the later ones
    // still get a Block, since each header ends the section before it.
    sections_.try_emplace(Folded(*name), blocks_.size());
    blocks_.push_back(Block{line, {}});
  } else if (auto entry = Entry(lines_[line]); entry && !blocks_.empty()) {
    // The block the line lies in: the last one whose header is above it.
    auto block = std::upper_bound(blocks_.begin(), blocks_.end(), line,
                                  [](std::size_t l, const Block& b) { return l < b.header; });
    --block;
    block->keys.try_emplace(Folded(entry->first), line - block->header);
  }
}

void ProfileDocument::InsertLine(const Block* block, std::u16string line) {
  std::size_t at = lines_.size();
  if (block) {
    at = SectionEnd(*block);
    while (at > block->header + 1 && Trim(lines_[at - 1]).empty()) --at;
  }
  const bool header = HeaderName(line).has_value();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  if (header && at + 1 != lines_.size()) {  // a key that reads as a header: the blocks change
    Reindex();
    return;
  }
  for (Block& b : blocks_)
    if (b.header >= at) ++b.header;
  // Comes after the header shift, because IndexLine finds the block by comparing line with the
  // headers.
  IndexLine(at);
}

// Gives null for an unknown section. The pointer goes into blocks_ and may be stale once a line is
// inserted or the index rebuilt.
const ProfileDocument::Block* ProfileDocument::FindSection(std::u16string_view section) const {
  const auto found = sections_.find(Folded(Trim(section)));
  return found == sections_.end() ? nullptr : &blocks_[found->second];
}

std::size_t ProfileDocument::SectionEnd(const Block& block) const {
  // block must be an element of blocks_, not a copy: its index comes from its address.
  const auto next = static_cast<std::size_t>(&block - blocks_.data()) + 1;
  return next < blocks_.size() ? blocks_[next].header : lines_.size();
}

std::optional<std::size_t> ProfileDocument::FindKey(const Block& block, std::u16string_view key) const {
  const auto found = block.keys.find(Folded(Trim(key)));
  if (found == block.keys.end()) return std::nullopt;
  return block.header + found->second;
}

std::optional<std::u16string> ProfileDocument::RawValue(std::u16string_view section,
                                                        std::u16string_view key) const {
  const Block* block = FindSection(section);
  if (!block) return std::nullopt;
  const auto line = FindKey(*block, key);
  if (!line) return std::nullopt;
  return std::u16string(Entry(lines_[*line])->second);
}

std::vector<std::u16string> ProfileDocument::Keys(std::u16string_view section) const {
  std::vector<std::u16string> keys;
  const Block* block = FindSection(section);
  if (!block) return keys;
  // Walks the lines rather than the index, so keys come in file order, as spelt, with duplicates
  // repeated.
  for (std::size_t i = block->header + 1, end = SectionEnd(*block); i < end; ++i)
    if (auto entry = Entry(lines_[i])) keys.emplace_back(entry->first);
  return keys;
}

void ProfileDocument::Set(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
  std::u16string_view k = Trim(key);
  // The last line may have lacked a line end; from here on it gets one, also when only a value is
  // replaced.
  ends_with_eol_ = true;
  const Block* block = FindSection(section);
  if (!block) {
    InsertLine(nullptr, u"[" + std::u16string(Trim(section)) + u"]");
    InsertLine(nullptr, std::u16string(k) + u"=" + std::u16string(value));
    return;
  }
  // No reindexing follows: neither the line number nor the folded key changes.
  if (const auto line = FindKey(*block, k)) {
    // The key as the file spells it: the line stays an entry of the same key.
    lines_[*line] = std::u16string(Entry(lines_[*line])->first) + u"=" + std::u16string(value);
    return;
  }
  InsertLine(block, std::u16string(k) + u"=" + std::u16string(value));
}

std::optional<std::vector<std::u16string>> ProfileDocument::SectionBody(std::u16string_view section) const {
  const Block* block = FindSection(section);
  if (!block) return std::nullopt;
  return std::vector<std::u16string>(lines_.begin() + static_cast<std::ptrdiff_t>(block->header + 1),
                                     lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(*block)));
}

void ProfileDocument::ReplaceSection(std::u16string_view section, const std::vector<std::u16string>& body) {
  ends_with_eol_ = true;
  const Block* block = FindSection(section);
  if (!block) {
    lines_.push_back(u"[" + std::u16string(Trim(section)) + u"]");
    lines_.insert(lines_.end(), body.begin(), body.end());
  } else {
    const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(block->header + 1);
    const auto last = lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(*block));
    lines_.insert(lines_.erase(first, last), body.begin(), body.end());
  }
  // body may hold headers as well as keys, so the whole index is rebuilt.
  Reindex();
}

// Accepts bytes that decode without loss and hold no control characters below the blank but tab,
// CR and LF. UTF-16 is checked for an even length and paired surrogates; the other encodings are
// encoded again and compared with the input.
bool IsProfileText(std::string_view bytes) {
  std::u16string text;
  if (bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark)) {
    std::string_view body = bytes.substr(2);
    if (body.size() % 2 != 0) return false;
    text = FromUtf16LeBytes(bytes.starts_with(kUtf16LeMark) ? std::string(body) : SwapByteOrder(body));
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c >= 0xDC00 && c <= 0xDFFF) return false;
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
        ++i;
      }
    }
  } else if (bytes.starts_with(kUtf8Mark)) {
    std::string_view body = bytes.substr(kUtf8Mark.size());
    text = FromUtf8(body);
    if (ToUtf8(text) != body) return false;
  } else {
    text = FromCodePage(bytes, kAnsiCodePage);
    if (ToCodePage(text, kAnsiCodePage) != bytes) return false;
  }
  for (char16_t c : text) {
    if (c < u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
  }
  return true;
}

std::u16string ProfileStringValue(const std::optional<std::u16string>& raw,
                                  std::u16string_view default_text, std::size_t capacity) {
  std::u16string value = raw ? *raw : std::u16string(Trim(default_text));
  // Quotes come off only in a matching pair around a stored value: "'a'" becomes "a", a lone quote
  // stays, and default_text keeps its quotes.
  if (raw && value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (capacity == 0) return std::u16string();
  // capacity counts a terminating null as well, so a capacity of 4 cuts "hello" to "hel".
  if (value.size() > capacity - 1) value.resize(capacity - 1);
  return value;
}

std::int32_t ProfileIntValue(const std::optional<std::u16string>& raw, std::int32_t default_value) {
  if (!raw) return default_value;
  // The text as the string reader gives it (quotes taken off); an empty one
  // gives the default.
  const std::u16string text = ProfileStringValue(raw, u"", raw->size() + 1);
  if (text.empty()) return default_value;
  // Then the system's integer parser: leading blanks and control characters
  // skipped, an optional sign, a base prefix 0x, 0o or 0b, the digits of that
  // base up to the first other character, wrapping at 32 bits.
  std::u16string_view v = text;
  while (!v.empty() && v.front() <= u' ') v.remove_prefix(1);
  bool negative = false;
  if (!v.empty() && (v.front() == u'-' || v.front() == u'+')) {
    negative = v.front() == u'-';
    v.remove_prefix(1);
  }
  std::uint32_t base = 10;
  // For "0x1F" the base is 16 and the loop computes 1 * 16 + 15 = 31; a plain leading zero, as in
  // "017", stays decimal.
  if (v.size() >= 2 && v[0] == u'0') {
    const char16_t prefix = AsciiLower(v[1]);
    base = prefix == u'x' ? 16 : prefix == u'o' ? 8 : prefix == u'b' ? 2 : 10;
    if (base != 10) v.remove_prefix(2);
  }
  std::uint32_t value = 0;
  for (char16_t c : v) {
    const char16_t l = AsciiLower(c);
    // Starting at base makes a character that is no digit end the loop: "12ab" gives 12, and "abc"
    // gives 0 rather than the default.
    std::uint32_t digit = base;
    if (l >= u'0' && l <= u'9') digit = l - u'0';
    if (l >= u'a' && l <= u'f') digit = l - u'a' + 10;
    if (digit >= base) break;
    value = value * base + digit;
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

ProfileFile::ProfileFile(std::u16string_view path) : path_(path) {
  std::lock_guard<std::mutex> lock(ProfileLock());
  // A file that cannot be read leaves doc_ as constructed and existed_ unset; the constructor
  // reports no error.
  if (auto bytes = ReadFileBytes(NativePath(path))) {
    existed_ = true;
    doc_ = ProfileDocument::Parse(*bytes);
  }
}

// Nothing is read from disk; dirty_ starts true so that Save writes the document even without an
// edit.
ProfileFile::ProfileFile(std::u16string_view path, std::string_view initial_bytes)
    : path_(path), doc_(ProfileDocument::Parse(initial_bytes)), dirty_(true) {}

std::u16string ProfileFile::GetString(std::u16string_view section, std::u16string_view key,
                                      std::u16string_view default_text, std::size_t capacity) const {
  return ProfileStringValue(doc_.RawValue(section, key), default_text, capacity);
}

std::int32_t ProfileFile::GetInt(std::u16string_view section, std::u16string_view key,
                                 std::int32_t default_value) const {
  return ProfileIntValue(doc_.RawValue(section, key), default_value);
}

void ProfileFile::Write(std::u16string_view section, std::u16string_view key,
                        std::u16string_view value) {
  doc_.Set(section, key, value);
  dirty_ = true;
}

bool ProfileFile::Save() {
  if (!dirty_) return true;
  std::lock_guard<std::mutex> lock(ProfileLock());
  // On failure dirty_ stays set, so a later call tries again.
  if (!WriteFileAtomically(NativePath(path_), doc_.Serialize())) return false;
  dirty_ = false;
  existed_ = true;
  return true;
}

std::int32_t GetPrivateProfileIntW(std::u16string_view section, std::u16string_view key,
                                   std::int32_t default_value, std::u16string_view path) {
  // Each call reads and parses the whole file again; one ProfileFile serves several look-ups with
  // a single read.
  return ProfileFile(path).GetInt(section, key, default_value);
}

std::u16string GetPrivateProfileStringW(std::u16string_view section, std::u16string_view key,
                                        std::u16string_view default_text, std::size_t capacity,
                                        std::u16string_view path) {
  return ProfileFile(path).GetString(section, key, default_text, capacity);
}

bool WritePrivateProfileStringW(std::u16string_view section, std::u16string_view key,
                                std::u16string_view value, std::u16string_view path) {
  // Read, change and write under one hold of the lock, so that two writers on
  // different threads cannot lose each other's key.
  std::lock_guard<std::mutex> lock(ProfileLock());
  fs::path native = NativePath(path);
  auto bytes = ReadFileBytes(native);
  // A missing file starts as a default document, so the write creates it.
  ProfileDocument doc = bytes ? ProfileDocument::Parse(*bytes) : ProfileDocument();
  doc.Set(section, key, value);
  return WriteFileAtomically(native, doc.Serialize());
}

std::vector<std::u16string> GetPrivateProfileKeys(std::u16string_view section,
                                                  std::u16string_view path) {
  return ProfileFile(path).document().Keys(section);
}

std::optional<std::string> ReadProfileBytes(std::u16string_view path) {
  std::lock_guard<std::mutex> lock(ProfileLock());
  return ReadFileBytes(NativePath(path));
}

bool WriteProfileBytes(std::u16string_view path, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(ProfileLock());
  return WriteFileAtomically(NativePath(path), bytes);
}

// change runs under the lock, so that no other writer in this process comes between the read and
// the write; it must not call functions that take the lock itself. A nullopt from it leaves the
// file alone and makes the result false.
bool UpdateProfileBytes(std::u16string_view path,
                        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change) {
  std::lock_guard<std::mutex> lock(ProfileLock());
  const fs::path native = NativePath(path);
  const std::optional<std::string> changed = change(ReadFileBytes(native));
  return changed && WriteFileAtomically(native, *changed);
}

}  // namespace platform
