// CDGK641A: the CE bitmap, with the flash parts whose second die answers the
// ID read with an ID of its own recognised by part code and exact ID.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "jobs/dgk641a.h"

namespace qv::jobs {
namespace {

using Id6 = std::array<std::uint8_t, 6>;

// First ID bytes that count() accepts for a block. These lists are named at namespace scope
// because LayoutBlock::makers only refers to its elements; a braced list written inside a table
// row would be gone once the table is built.
constexpr std::initializer_list<std::uint8_t> kMakersM = {0x2C, 0x89, 0xB5};
constexpr std::initializer_list<std::uint8_t> kMakersT = {0x98, 0x45};
constexpr std::initializer_list<std::uint8_t> kMakersH = {0xAD};

// One block of the recognition: the part it applies to, the maker set of its
// count rule, and the IDs the second die answers.
struct LayoutBlock {
  // A row sets either predicate or part_code, as FindDGCELayout searches the bin file name with
  // part_code whenever predicate is null.
  int (CDGK641A::*predicate)() const;  // null: `part_code` in the bin file name
  const char16_t* part_code;
  std::initializer_list<std::uint8_t> makers;
  std::vector<Id6> second_die;
};

// The table is built on the first call and shared by every port's object. Row order matters:
// kDE47Block and kLastBlock are indexes into it, and a later matching row overrides an earlier
// one.
const std::vector<LayoutBlock>& LayoutBlocks() {
  static const std::vector<LayoutBlock> blocks = {
      {&CDGK641A::IsPartCodeDD18, nullptr, kMakersM,
       {{0x89, 0xA4, 0x64, 0x32, 0xAA, 0x01},
        {0xB5, 0xA4, 0x64, 0x32, 0xAA, 0x04},
        {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04}}},
      {&CDGK641A::IsPartCodeDE1B, nullptr, kMakersM,
       {{0x2C, 0xA4, 0x08, 0x32, 0xA1, 0x00},
        {0x2C, 0xC4, 0x08, 0x32, 0xA6, 0x00},
        {0x2C, 0xA4, 0x08, 0x32, 0xA1, 0x04},
        {0x89, 0xA4, 0x08, 0x32, 0xA1, 0x00},
        {0x89, 0xC4, 0x08, 0x32, 0xA6, 0x00},
        {0xB5, 0xA4, 0x08, 0x32, 0xA1, 0x00}}},
      {&CDGK641A::IsPartCodeDE1E, nullptr, kMakersM,
       {{0x2C, 0xD4, 0x0C, 0x32, 0xAA, 0x00}, {0x89, 0xD4, 0x0C, 0x32, 0xAA, 0x00}}},
      {&CDGK641A::IsPartCodeDF1F, nullptr, kMakersM,
       {{0x2C, 0xC4, 0x08, 0x32, 0xA2, 0x00},
        {0x2C, 0xC4, 0x18, 0x32, 0xA2, 0x00},
        {0x2C, 0xC4, 0x08, 0x32, 0xA2, 0x01},
        {0x2C, 0xC4, 0x18, 0x32, 0xA2, 0x01}}},
      {&CDGK641A::IsPartCodeDF1G, nullptr, kMakersM, {{0x2C, 0xC3, 0x08, 0x32, 0xE6, 0x00}}},
      {nullptr, u"58201DE47", kMakersT,
       {{0x98, 0x3A, 0x98, 0xB3, 0x76, 0x72},
        {0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72},
        {0x98, 0x3E, 0x98, 0xB3, 0x76, 0x72},
        {0x45, 0x3A, 0x98, 0xB3, 0x76, 0x72},
        {0x45, 0x3C, 0x98, 0xB3, 0x76, 0x72},
        {0x45, 0x3E, 0x98, 0xB3, 0x76, 0x72}}},
      {nullptr, u"58201DF49", kMakersT,
       {{0x98, 0x3C, 0x98, 0xB3, 0x76, 0xE3},
        {0x98, 0x3E, 0x98, 0xB3, 0x76, 0xE3},
        {0x45, 0x3C, 0x98, 0xB3, 0x76, 0x6B}}},
      {&CDGK641A::IsPartCodeDE69, nullptr, kMakersH, {{0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80}}},
      {&CDGK641A::IsPartCodeDF6C, nullptr, kMakersH,
       {{0xAD, 0x5C, 0x28, 0x2A, 0x01, 0x90}, {0xAD, 0x5E, 0x28, 0x22, 0x10, 0x90}}},
  };
  return blocks;
}

// The four-CE form of the "58201DE47" block: CE 2 and CE 3 both answer one of these.
const std::array<Id6, 4> kFourCEDE47 = {{{0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72},
                                         {0x98, 0x3C, 0x98, 0xB3, 0x76, 0xF2},
                                         {0x45, 0x3C, 0x98, 0xB3, 0x76, 0x72},
                                         {0x45, 0x3C, 0x98, 0xB3, 0x76, 0xF2}}};
constexpr std::size_t kDE47Block = 5;
constexpr std::size_t kLastBlock = 8;

}  // namespace

// Works on the ID reply and bin file name the object already holds and sends no command itself.
// *layout means something only when the result is 1.
int CDGK641A::FindDGCELayout(int* layout) const {
  auto ce_id = [&](int ce) {
    Id6 id;
    std::copy_n(m_DgIdPage.begin() + ce * device::kIdEntryBytes, id.size(), id.begin());
    return id;
  };
  auto count = [&](std::initializer_list<std::uint8_t> makers) {
    // CE 0 is counted without looking at its maker byte, so the result runs from 1 to 4; with only
    // CE 1 carrying a listed maker it is 2.
    int n = 1;
    for (int ce = 1; ce <= 3; ++ce)
      if (std::find(makers.begin(), makers.end(), m_DgIdPage[ce * device::kIdEntryBytes]) !=
          makers.end())
        ++n;
    return n;
  };
  auto any_of = [](const Id6& id, const auto& patterns) {
    return std::find(patterns.begin(), patterns.end(), id) != patterns.end();
  };
  int found = 0;
  const auto& blocks = LayoutBlocks();
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const LayoutBlock& block = blocks[b];
    const bool part = block.predicate
                          ? (this->*block.predicate)() == 1
                          : m_strBinFile.find(block.part_code) != m_strBinFile.npos;
    if (!part || IsSameIDOnOtherCE() != 1) continue;
    const int n = count(block.makers);
    // Has to come before the n != 2 test, which would drop a four-CE drive.
    if (b == kDE47Block && n == 4 && ce_id(2) == ce_id(3) && any_of(ce_id(2), kFourCEDE47)) {
      *layout = 3;
      found = 1;
      continue;
    }
    // From here exactly one of CE 1 to 3 carries a listed maker. CE 1 is tried before CE 2, and a
    // maker on CE 3 alone matches neither.
    if (n != 2) continue;
    if (any_of(ce_id(1), block.second_die)) {
      *layout = 1;
      found = 1;
    } else if (any_of(ce_id(2), block.second_die)) {
      *layout = 2;
      found = 1;
    } else if (b == kLastBlock) {
      // Leaves with 0 even if an earlier row matched and wrote *layout.
      return 0;
    }
  }
  return found;
}

void CDGK641A::GetCEBitmap(std::uint8_t* out) {
  m_nCELayout = 0;
  int layout = 0;
  const bool special = FindDGCELayout(&layout) == 1;
  std::uint8_t bits = 0;
  const std::uint8_t maker = m_DgIdPage[0];
  if (maker != 0) bits |= 0x01;
  if (special) {
    m_nCELayout = layout;
    if (layout == 1) bits |= 0x02;
    if (layout == 2) bits |= 0x04;
    // CE 1, 2 and 3 together; with CE 0 present the bitmap becomes 0x0F.
    if (layout == 3) bits |= 0x0E;
  } else {
    for (int ce = 1; ce < 8; ++ce) {
      const std::uint8_t b0 = m_DgIdPage[ce * device::kIdEntryBytes];
      // The zero test matters when CE 0 gave no ID: maker is then 0, and silent CEs would
      // otherwise compare equal and be marked present.
      if (b0 == 0 || b0 != maker) continue;
      bits |= static_cast<std::uint8_t>(1u << ce);
      // The highest match among CE 1 to 3 wins: matches on CE 1, 2 and 4 give bits 0x17 and layout
      // 2.
      if (ce <= 3) m_nCELayout = ce;
    }
  }
  // Bits already in *out survive, so the caller clears it for a fresh bitmap. With a null out only
  // m_nCELayout is updated.
  if (out) *out |= bits;
}

}  // namespace qv::jobs
