/*
 * Stores registry values by hive, key and name, either in files or in memory. The file-backed
 * class keeps a lasting and a volatile profile file per hive and loads them again in every call,
 * so the disk holds the state and the mutex covers each load, change and save. Keys and names must
 * first pass the checks for what a profile can hold, and data travels as hex text that one helper
 * writes and another parses. The in-memory class also logs each attempted write, refused ones
 * included.
 */
#include "platform/registry.h"

#include <system_error>

#include "platform/format.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The text is also the stem of the hive's file names, so changing it would leave stored values
// unreachable.
const char* HiveName(RegistryHive hive) {
  return hive == RegistryHive::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool HasLineBreak(std::u16string_view s) { return s.find_first_of(u"\r\n") != std::u16string_view::npos; }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool BlankAtEnds(std::u16string_view s) { return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back())); }

// The key path without separators at its ends; empty when a profile section cannot hold it.
std::u16string StorableKey(std::u16string_view key) {
  while (!key.empty() && key.front() == u'\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
  if (key.empty() || HasLineBreak(key) || BlankAtEnds(key) || key.find(u']') != std::u16string_view::npos ||
      key.find(u"\\\\") != std::u16string_view::npos)
    return std::u16string();
  return std::u16string(key);
}

// The name stands left of '=' on a profile line, so it may not contain '=' or start like a comment
// or a section. An empty name is refused too.
bool StorableName(std::u16string_view name) {
  return !name.empty() && !HasLineBreak(name) && !BlankAtEnds(name) &&
         name.find(u'=') == std::u16string_view::npos && name.front() != u';' && name.front() != u'[';
}

// Type number 4 with the bytes 1, 0, 0, 0 becomes hex(4):01,00,00,00. Empty data leaves only the
// prefix, which DecodeValue turns back into empty data.
std::u16string EncodeValue(RegistryValueType type, std::span<const std::uint8_t> data) {
  std::u16string text = type == RegistryValueType::kBinary
                            ? std::u16string(u"hex:")
                            : Format(u"hex(%u):", static_cast<std::uint32_t>(type));
  for (std::size_t i = 0; i < data.size(); ++i) text += Format(i ? u",%02x" : u"%02x", data[i]);
  return text;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reverses EncodeValue and gives nullopt for text in any other form. The short hex: form carries
// no number and leaves the type as RegistryValue initialises it, so that default must stay
// kBinary.
std::optional<RegistryValue> DecodeValue(std::u16string_view text) {
  RegistryValue value;
  if (text.starts_with(u"hex:")) {
    text.remove_prefix(4);
  } else if (text.starts_with(u"hex(")) {
    std::size_t close = text.find(u"):");
    if (close == std::u16string_view::npos) return std::nullopt;
    std::uint32_t type = 0;
    // For hex(12): the closing position is 6, so the two characters from index 4 are read and type
    // goes 1, then 12.
    for (char16_t c : text.substr(4, close - 4)) {
      if (c < u'0' || c > u'9') return std::nullopt;
      type = type * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    value.type = static_cast<RegistryValueType>(type);
    text.remove_prefix(close + 2);
  } else {
    return std::nullopt;
  }
  // Each round takes two digits and then steps over a comma if text remains. With 01,ff the index
  // goes 0, 3, 5 and yields 1 and 255; a lone digit fails the length test.
  for (std::size_t i = 0; i < text.size();) {
    if (i + 2 > text.size() || HexDigit(text[i]) < 0 || HexDigit(text[i + 1]) < 0) return std::nullopt;
    value.data.push_back(static_cast<std::uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
    i += 2;
    if (i < text.size() && text[i++] != u',') return std::nullopt;
  }
  return value;
}

// A key exists only through its entries: a section without any counts as absent.
bool HasKey(const ProfileFile& file, std::u16string_view key) { return !file.document().Keys(key).empty(); }

// A hive's file, loaded; a missing one starts as an empty UTF-16 file.
ProfileFile LoadHiveFile(const fs::path& path) {
  std::u16string windows = WindowsPath(path);
  ProfileFile file(windows);
  if (file.existed()) return file;
  // The two bytes are the little-endian UTF-16 byte order mark.
  return ProfileFile(windows, std::string_view("\xFF\xFE", 2));
}

}  // namespace

FileRegistry::FileRegistry(fs::path folder) : folder_(std::move(folder)) {}

// The default is worked out on each call, not at construction, so it follows DriveRoot().
fs::path FileRegistry::folder() const { return folder_.empty() ? DriveRoot() / "registry" : folder_; }

// Returns false when the key or name cannot be stored, the folder cannot be made, or the save
// fails. The lock spans load to save; otherwise two threads could load the same old content and
// the later save would drop the other's value.
bool FileRegistry::SetValue(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                            RegistryValueType type, std::span<const std::uint8_t> data,
                            bool volatile_key) {
  std::u16string k = StorableKey(key);
  if (k.empty() || !StorableName(name)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  fs::path dir = folder();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The result of create_directories is no use here, as it is also false for a folder that already
  // exists.
  if (ec || !fs::is_directory(dir, ec)) return false;
  fs::path lasting_path = dir / (std::string(HiveName(hive)) + ".ini");
  fs::path volatile_path = dir / (std::string(HiveName(hive)) + ".volatile.ini");
  ProfileFile lasting = LoadHiveFile(lasting_path);
  ProfileFile vol = LoadHiveFile(volatile_path);
  // An existing key keeps its kind; only a new key takes the option.
  bool in_volatile = !HasKey(lasting, k) && (HasKey(vol, k) || volatile_key);
  // If both files hold the key, the lasting one wins, the same order GetValue and IsVolatileKey
  // follow. Only the chosen file is saved.
  ProfileFile& target = in_volatile ? vol : lasting;
  target.Write(k, name, EncodeValue(type, data));
  return target.Save();
}

std::optional<RegistryValue> FileRegistry::GetValue(RegistryHive hive, std::u16string_view key,
                                                    std::u16string_view name) const {
  std::u16string k = StorableKey(key);
  if (k.empty() || !StorableName(name)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  fs::path dir = folder();
  for (const char* suffix : {".ini", ".volatile.ini"}) {
    ProfileFile file(WindowsPath(dir / (std::string(HiveName(hive)) + suffix)));
    // The first file that has the key decides. If the name is missing there, the answer is nullopt
    // even if the other file has it.
    if (!HasKey(file, k)) continue;
    auto raw = file.document().RawValue(k, name);
    return raw ? DecodeValue(*raw) : std::nullopt;
  }
  return std::nullopt;
}

// False also covers a key that is absent or cannot be stored, so it does not prove that a lasting
// key exists.
bool FileRegistry::IsVolatileKey(RegistryHive hive, std::u16string_view key) const {
  std::u16string k = StorableKey(key);
  if (k.empty()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  fs::path dir = folder();
  if (HasKey(ProfileFile(WindowsPath(dir / (std::string(HiveName(hive)) + ".ini"))), k)) return false;
  return HasKey(ProfileFile(WindowsPath(dir / (std::string(HiveName(hive)) + ".volatile.ini"))), k);
}

void FileRegistry::DropVolatileKeys() {
  std::lock_guard<std::mutex> lock(mu_);
  fs::path dir = folder();
  std::error_code ec;
  for (RegistryHive hive : {RegistryHive::kLocalMachine, RegistryHive::kCurrentUser})
    fs::remove(dir / (std::string(HiveName(hive)) + ".volatile.ini"), ec);
}

// Callers hold mu_ and use the pointer only under it. Paths match without regard to case but
// otherwise as given, with no trimming of separators as in StorableKey.
RecordingRegistry::Key* RecordingRegistry::FindKey(RegistryHive hive, std::u16string_view key) {
  for (Key& k : keys_)
    if (k.hive == hive && EqualsNoCase(k.path, key)) return &k;
  return nullptr;
}

const RecordingRegistry::Key* RecordingRegistry::FindKey(RegistryHive hive, std::u16string_view key) const {
  // The other overload modifies nothing, so dropping const here does not change the object.
  return const_cast<RecordingRegistry*>(this)->FindKey(hive, key);
}

bool RecordingRegistry::SetValue(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                                 RegistryValueType type, std::span<const std::uint8_t> data,
                                 bool volatile_key) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::uint8_t> bytes(data.begin(), data.end());
  // Logged before the refusal below, with the last field telling whether the write was accepted.
  writes_.push_back({hive, std::u16string(key), std::u16string(name), type, bytes, volatile_key, !deny_});
  if (deny_) return false;
  Key* k = FindKey(hive, key);
  // The volatile flag is taken only when the key is new; later writes leave it alone.
  if (k == nullptr) k = &keys_.emplace_back(Key{hive, std::u16string(key), volatile_key, {}});
  for (auto& [value_name, value] : k->values) {
    if (!EqualsNoCase(value_name, name)) continue;
    // Only the value is replaced, so the name keeps the spelling of its first write.
    value = RegistryValue{type, bytes};
    return true;
  }
  k->values.emplace_back(std::u16string(name), RegistryValue{type, bytes});
  return true;
}

std::optional<RegistryValue> RecordingRegistry::GetValue(RegistryHive hive, std::u16string_view key,
                                                         std::u16string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Key* k = FindKey(hive, key);
  if (k == nullptr) return std::nullopt;
  for (const auto& [value_name, value] : k->values)
    if (EqualsNoCase(value_name, name)) return value;
  return std::nullopt;
}

bool RecordingRegistry::IsVolatileKey(RegistryHive hive, std::u16string_view key) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Key* k = FindKey(hive, key);
  return k != nullptr && k->is_volatile;
}

void RecordingRegistry::set_deny_writes(bool deny) {
  std::lock_guard<std::mutex> lock(mu_);
  deny_ = deny;
}

std::vector<RecordingRegistry::Write> RecordingRegistry::writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

// Counts stored values, not writes: setting A and then a under one key logs two writes but counts
// one value.
std::size_t RecordingRegistry::value_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t n = 0;
  for (const Key& k : keys_) n += k.values.size();
  return n;
}

Registry& SystemRegistry() {
  // Built on the first call, and the language guarantees a single construction even if threads
  // race to it.
  static FileRegistry registry;
  return registry;
}

}  // namespace platform
