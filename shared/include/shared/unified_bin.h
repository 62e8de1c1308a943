// The unified image container: one file that holds the init code, card-mode tables
// and CIS-option tables of the current controller generation as named bins.
//
// Layout (integers little-endian unless marked):
//   UnifiedBinHeader      the first 5,218 bytes
//   bin name table        BinFileNum entries of 520 bytes (UTF-16, NUL-terminated)
//   bin size table        BinFileNum unsigned 32-bit byte lengths
//   bins                  back to back in table order from ContentBegAddr
// A bin's kind is told by its own first bytes: a 520-byte UTF-16 name beginning
// "CARDMODE" or "CISOPTION", a UTF-16 text beginning "UNIFIEDBIN", or else an
// SMCodeBinHeader followed by its SMCodeBinEntry table and the entries' data in
// 1,024-byte units. The main program's readers, the flash initialisation engine's
// readers and our container builder all use these records.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace unified_bin {

static_assert(std::endian::native == std::endian::little,
              "the container's little-endian fields are read in place");

inline constexpr std::u16string_view kMagic = u"UNIFIEDBIN";
inline constexpr std::size_t kMagicUnits = 11;  // the text and its 16-bit zero
inline constexpr std::size_t kHeaderBytes = 5218;
inline constexpr std::size_t kBinNameBytes = 520;
inline constexpr std::size_t kBinNameChars = 260;
inline constexpr std::size_t kSizeEntryBytes = 4;
inline constexpr std::size_t kCodeUnitBytes = 1024;
inline constexpr std::size_t kCodeNameBytes = 16;
// A card-mode bin, its 520-byte name included, is at most this long.
inline constexpr std::size_t kCardModeBinMaxBytes = 11292;

inline constexpr std::u16string_view kCardModeWord = u"CARDMODE";
inline constexpr std::u16string_view kCisOptionWord = u"CISOPTION";

// Kind codes of a bin.
enum BinKind : std::uint8_t {
  kBinCardMode = 0,
  kBinCisOption = 1,
  kBinContainerText = 2,
  kBinCode = 255,
};

// Entry types of the init-code bin. In the firmware bin, type (card mode - 1)
// holds the swap code of that card mode.
enum CodeEntryType : std::uint8_t {
  kEntryInitCodeI = 0,
  kEntryInitCodeII = 1,
  kEntryCopyTest = 3,
  kEntryInitMain = 5,
  kEntryInit0 = 11,
  kEntryInitEntry = 12,
};

#pragma pack(push, 1)

struct UnifiedBinHeader {
  char16_t Magic[kMagicUnits];  // "UNIFIEDBIN" and a 16-bit zero
  std::uint8_t Reserved22[5178];
  std::uint16_t BinFileNum;
  std::uint32_t BinNameBegAddr;
  std::uint32_t LenBegAddr;
  std::uint32_t ContentBegAddr;
  std::uint8_t Reserved5214[4];
};
static_assert(sizeof(UnifiedBinHeader) == kHeaderBytes);
static_assert(offsetof(UnifiedBinHeader, Reserved22) == 22);
static_assert(offsetof(UnifiedBinHeader, BinFileNum) == 5200);
static_assert(offsetof(UnifiedBinHeader, BinNameBegAddr) == 5202);
static_assert(offsetof(UnifiedBinHeader, LenBegAddr) == 5206);
static_assert(offsetof(UnifiedBinHeader, ContentBegAddr) == 5210);
static_assert(offsetof(UnifiedBinHeader, Reserved5214) == 5214);

// One entry of the bin name table; also the name at the start of a card-mode or
// CIS-option bin.
struct BinName {
  char16_t Text[kBinNameChars];
};
static_assert(sizeof(BinName) == kBinNameBytes);

struct SMCodeBinHeader {
  char Name[kCodeNameBytes];  // ASCII, NUL-padded
  std::uint8_t Count;         // entries that follow
  std::uint8_t Reserved17[15];
};
static_assert(sizeof(SMCodeBinHeader) == 32);
static_assert(offsetof(SMCodeBinHeader, Count) == 16);

struct SMCodeBinEntry {
  char Name[kCodeNameBytes];  // ASCII, NUL-padded; empty = entry not used
  std::uint8_t Type;
  std::uint8_t StartBE[2];  // data start in 1,024-byte units after the entry table
  std::uint8_t SizeBE[2];   // data length in 1,024-byte units
  std::uint8_t Reserved21[11];
};
static_assert(sizeof(SMCodeBinEntry) == 32);
static_assert(offsetof(SMCodeBinEntry, Type) == 16);
static_assert(offsetof(SMCodeBinEntry, StartBE) == 17);
static_assert(offsetof(SMCodeBinEntry, SizeBE) == 19);

#pragma pack(pop)

constexpr std::uint16_t Be16(const std::uint8_t (&b)[2]) {
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
constexpr void PutBe16(std::uint8_t (&b)[2], std::uint16_t v) {
  b[0] = static_cast<std::uint8_t>(v >> 8);
  b[1] = static_cast<std::uint8_t>(v);
}

// Kind code of a bin whose first 520 bytes, read as UTF-16 up to the first 0,
// give `start`. The words compare case-sensitively.
constexpr BinKind KindOfBinText(std::u16string_view start) {
  if (start.starts_with(kCardModeWord)) return kBinCardMode;
  if (start.starts_with(kCisOptionWord)) return kBinCisOption;
  if (start.starts_with(kMagic)) return kBinContainerText;
  return kBinCode;
}

// Offset of an entry's data from the start of its bin.
constexpr std::uint64_t EntryDataOffsetInBin(std::uint8_t count, std::uint16_t start_units) {
  return sizeof(SMCodeBinHeader) + std::uint64_t{count} * sizeof(SMCodeBinEntry) +
         std::uint64_t{start_units} * kCodeUnitBytes;
}

}  // namespace unified_bin
