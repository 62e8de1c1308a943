// The few registry values the station writes.
//
// Registry is the interface; FileRegistry keeps the values in files under a
// folder (by default "registry" under the drive root, platform::DriveRoot(),
// beside the drive folders), and RecordingRegistry keeps them in memory and
// records every write, for tests. Key paths are backslash-separated
// ("SYSTEM\CurrentControlSet\Control\UsbFlags"); key paths and value names match
// case-insensitively (ASCII), as on Windows. Every method of every implementation
// is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryHive : std::uint8_t { kLocalMachine, kCurrentUser };

// Value types by their Windows numbers.
enum class RegistryValueType : std::uint32_t { kString = 1, kBinary = 3, kDword = 4 };

struct RegistryValue {
  RegistryValueType type = RegistryValueType::kBinary;
  std::vector<std::uint8_t> data;
  bool operator==(const RegistryValue&) const = default;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens `key` of `hive` for writing, creating it when it is missing, and sets
  // its value `name`, replacing a value of that name. With `volatile_key` a key
  // that has to be created is volatile (gone after the system restarts); an
  // existing key stays as it is. True when the value was set; false when the key
  // cannot be opened or created or the value cannot be set (nothing changed).
  virtual bool SetValue(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                        RegistryValueType type, std::span<const std::uint8_t> data,
                        bool volatile_key) = 0;
  // The value, or an empty optional when the key or the value is missing.
  virtual std::optional<RegistryValue> GetValue(RegistryHive hive, std::u16string_view key,
                                                std::u16string_view name) const = 0;
  // True when the key exists and is volatile.
  virtual bool IsVolatileKey(RegistryHive hive, std::u16string_view key) const = 0;
};

// Values in UTF-16 profile files under a folder: one file per hive for the lasting
// keys ("HKEY_LOCAL_MACHINE.ini") and one for the volatile ones
// ("HKEY_LOCAL_MACHINE.volatile.ini"); a section per key, an entry
// "name=hex:01" (REG_BINARY) or "name=hex(<type>):.." per value. Names that such
// a file cannot hold (empty, with '=', CR or LF, starting with ';' or '[', with
// blanks at either end; key paths with ']' or an empty component) are refused.
class FileRegistry : public Registry {
 public:
  // Keeps its files in `folder`; an empty folder means DriveRoot() / "registry",
  // taken at each call.
  explicit FileRegistry(std::filesystem::path folder = {});

  bool SetValue(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                RegistryValueType type, std::span<const std::uint8_t> data,
                bool volatile_key) override;
  std::optional<RegistryValue> GetValue(RegistryHive hive, std::u16string_view key,
                                        std::u16string_view name) const override;
  bool IsVolatileKey(RegistryHive hive, std::u16string_view key) const override;

  // Forgets every volatile key, as a restart of the system does.
  void DropVolatileKeys();

  std::filesystem::path folder() const;

 private:
  std::filesystem::path folder_;
  mutable std::mutex mu_;  // one read-change-write of a file at a time
};

// Values in memory; every SetValue call is recorded, failed ones too.
class RecordingRegistry : public Registry {
 public:
  struct Write {
    RegistryHive hive;
    std::u16string key;
    std::u16string name;
    RegistryValueType type;
    std::vector<std::uint8_t> data;
    bool volatile_key;
    bool succeeded;
  };

  bool SetValue(RegistryHive hive, std::u16string_view key, std::u16string_view name,
                RegistryValueType type, std::span<const std::uint8_t> data,
                bool volatile_key) override;
  std::optional<RegistryValue> GetValue(RegistryHive hive, std::u16string_view key,
                                        std::u16string_view name) const override;
  bool IsVolatileKey(RegistryHive hive, std::u16string_view key) const override;

  // While set, every SetValue fails, as without the right to write.
  void set_deny_writes(bool deny);
  std::vector<Write> writes() const;
  // Number of distinct values held.
  std::size_t value_count() const;

 private:
  struct Key {
    RegistryHive hive;
    std::u16string path;  // as first created
    bool is_volatile;
    std::vector<std::pair<std::u16string, RegistryValue>> values;
  };
  Key* FindKey(RegistryHive hive, std::u16string_view key);
  const Key* FindKey(RegistryHive hive, std::u16string_view key) const;

  mutable std::mutex mu_;
  bool deny_ = false;
  std::vector<Key> keys_;
  std::vector<Write> writes_;
};

// The registry of this machine: a FileRegistry under the drive root.
Registry& SystemRegistry();

}  // namespace platform
