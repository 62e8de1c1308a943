// Building the boot work area for the init code.
#include "device/ce_table_area.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qv::device {
namespace {

constexpr std::size_t kFirstSection = kBlockListOffset;
constexpr std::size_t kFirstSectionWords = kBlockListWords;
constexpr std::size_t kSecondSection = kSpareTableOffset;
constexpr std::size_t kSecondSectionWords = 1024;
constexpr std::size_t kHeadWords = 8;
// Offset of Params.SpareList in the table.
constexpr std::size_t kFirstTable = 1780;  // 2,048 bytes
// This table and the next two, of 512, 512 and 2,048 bytes, fill Reserved8188 exactly and end at
// Boot104, offset 11260.
constexpr std::size_t kSmallTable0 = 8188;
constexpr std::size_t kSmallTable1 = 8700;
constexpr std::size_t kLargeTable = 9212;
constexpr std::size_t kSmallTable0At = kSmallTable0Offset;
constexpr std::size_t kSmallTable1At = kSmallTable1Offset;
constexpr std::size_t kLargeTableAt = kLargeTableOffset;
constexpr std::size_t kClearedAt = kClearedOffset;
constexpr const auto& kBlockCounts = kPageCountByCode;

// Words of a section, stored high byte first (the controller's byte order).
class Words {
 public:
  explicit Words(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size() / 2; }
  void Put(std::size_t i, std::uint16_t w) {
    // Words past the end are dropped, so a run too long for its section cannot spill into the next
    // one.
    if (i >= size()) return;
    bytes_[2 * i] = static_cast<std::uint8_t>(w >> 8);
    bytes_[2 * i + 1] = static_cast<std::uint8_t>(w);
  }
  void Clear() { std::fill(bytes_.begin(), bytes_.end(), 0); }

 private:
  std::span<std::uint8_t> bytes_;
};

// Words from `first` on: v >> 4 words 0xFFFF, then the mask of the low v & 0xF bits.
void PutRun(Words& words, std::size_t first, std::uint16_t v) {
  // Sets v bits in all: 35 gives two words 0xFFFF and then 0x0007. A multiple of 16 ends with a
  // zero word.
  const std::size_t full = v >> 4;
  for (std::size_t i = 0; i < full; ++i) words.Put(first + i, 0xFFFF);
  words.Put(first + full, static_cast<std::uint16_t>((1u << (v & 0x0F)) - 1));
}

// Writes 768 words: 0x4000 and 0x4001, 252 triples from 0xC000, 0xD000, 0xE000 up to offset 0xFB,
// four pairs 0x80FC, 0x90FC to 0x80FF, 0x90FF, then 0x4002 and 0x4003.
void PutFlashClass2(Words& words) {
  std::size_t n = 0;
  for (unsigned i = 0; i < 260; ++i) {
    if (i < 2) {
      words.Put(n++, static_cast<std::uint16_t>(0x4000 + i));
    } else if (i < 254) {
      for (unsigned base : {0xC000u, 0xD000u, 0xE000u})
        words.Put(n++, static_cast<std::uint16_t>(base + i - 2));
    } else if (i < 258) {
      for (unsigned base : {0x8000u, 0x9000u}) words.Put(n++, static_cast<std::uint16_t>(base + i - 2));
    } else {
      words.Put(n++, static_cast<std::uint16_t>(0x4000 + i - 256));
    }
  }
}

// Without the flag the section is a bitmap on a zeroed background. The list forms do not clear it,
// so words after the list keep the 0xFFFF of the caller's fill.
void PutFirstSection(Words& words, std::uint16_t v, bool flag, std::uint8_t boot32) {
  const bool family4 = (boot32 >> 4) == 4;
  const int cell = boot32 & 0x07;
  if (!flag) {
    words.Clear();
    PutRun(words, 0, v);
  } else if (family4 && (cell == 4 || cell == 1)) {
    // Each index is written three times: v = 9 gives 0,0,0,1,1,1,2,2,2. Any other v leaves the
    // section at 0xFF.
    if (v == 0 || v % 3 != 0) return;
    for (unsigned j = 0; j <= (v - 1u) / 3; ++j)
      for (int k = 0; k < 3; ++k) words.Put(3 * j + k, static_cast<std::uint16_t>(j));
  } else if (family4 && cell == 2) {
    PutFlashClass2(words);
  } else {
    for (unsigned j = 0; j < v && j < words.size(); ++j) words.Put(j, static_cast<std::uint16_t>(j));
  }
}

// Raw offsets work only because the table is packed and its layout is pinned by the static_asserts
// in its header.
const std::uint8_t* TableAt(const CardModeTable& t, std::size_t offset) {
  return reinterpret_cast<const std::uint8_t*>(&t) + offset;
}

}  // namespace

void BuildCETableArea(std::span<const std::uint8_t, kBootDataBytes> boot,
                      std::span<const std::uint8_t, kCETableBytes> ce_table,
                      const CardModeTable& t, std::span<std::uint8_t, kBootWorkAreaBytes> area) {
  std::fill(area.begin(), area.end(), 0xFF);
  std::copy(boot.begin(), boot.end(), area.begin());
  std::copy(ce_table.begin(), ce_table.end(), area.begin() + kBootDataBytes);
  const bool flag = t.UseCodeTables != 0;
  std::uint16_t v = Le16(t.PagesPerBlock);
  // As in GeometryOf, 0 and 0xFFFF mean unset. A code past the 21 entries gives 0, hence an empty
  // list or no triples.
  if (flag && (v == 0 || v == 0xFFFF))
    v = t.PagesPerBlockCode < kBlockCounts.size() ? kBlockCounts[t.PagesPerBlockCode] : 0;
  Words first(area.subspan(kFirstSection, 2 * kFirstSectionWords));
  PutFirstSection(first, v, flag, boot[32]);
  const auto second = area.subspan(kSecondSection, 2 * kSecondSectionWords);
  if (!flag) {
    Words words(second);
    words.Clear();
    // The 8 head words are copied in the table's low-byte-first order; the bitmap after them is
    // high byte first. 20 spare blocks make word 8 0xFFFF and word 9 0x000F.
    std::copy_n(TableAt(t, kFirstTable), 2 * kHeadWords, second.begin());
    PutRun(words, kHeadWords, Le16(t.SpareBlocks));
  } else {
    std::copy_n(TableAt(t, kFirstTable), second.size(), second.begin());
  }
  // ParseCardModeTable copies Flags[3] to byte 35, and the same bit gates two of its table starts.
  // When it is clear, these 512 bytes stay 0xFF.
  if (boot[35] & 0x02) std::copy_n(TableAt(t, kSmallTable0), 512, area.begin() + kSmallTable0At);
  std::copy_n(TableAt(t, kSmallTable1), 512, area.begin() + kSmallTable1At);
  std::copy_n(TableAt(t, kLargeTable), 2048, area.begin() + kLargeTableAt);
  std::fill_n(area.begin() + kClearedAt, 512, 0);
}

}  // namespace qv::device
