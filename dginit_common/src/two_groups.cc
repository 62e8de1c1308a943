/*
 * Handles drives whose flash falls into two groups: it decides which group goes first and
 * rearranges the boot information, page tables and two-group record to match. DecideGroupOrder
 * yields the exchange flag, while the other functions edit caller-owned buffers in place or
 * compute a single value. Apart from the level helper used by the decision, the functions do not
 * call each other.
 */
#include "dginit_common/two_groups.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dginit_common {

void WriteTwoGroupRecord(const std::uint8_t* boot0, const std::uint8_t* boot1, std::uint8_t mode0,
                         std::uint8_t mode1, std::uint8_t* out) {
  if (boot0 == nullptr || boot1 == nullptr || out == nullptr) return;
  // Zeroed first, so that bytes not filled below reach `out` as 0.
  TwoGroupRecord record{};
  std::memcpy(&record.stGroup0, boot0 + kTwoGroupGeometryFrom, kTwoGroupGeometryBytes);
  std::memcpy(&record.stGroup1, boot1 + kTwoGroupGeometryFrom, kTwoGroupGeometryBytes);
  record.bECCMode[0] = mode0;
  record.bECCMode[1] = mode1;
  std::memcpy(out, &record, kTwoGroupRecordBytes);
}

void SwapTwoGroupRecord(std::uint8_t* record) {
  if (record == nullptr) return;
  // Bytes 0 to 3 stay put; 4 to 19 trade places with 20 to 35, and the mode bytes follow in the
  // next line. Swapping twice restores the record.
  std::swap_ranges(record + 4, record + 20, record + 20);
  std::swap(record[36], record[37]);
}

int SamePagePattern(const std::uint8_t* user0, const std::uint8_t* user1, std::size_t pages) {
  if (pages == 0) return 1;
  if (user0 == nullptr || user1 == nullptr) return 0;
  // Each page entry takes two bytes.
  return std::memcmp(user0, user1, 2 * pages) == 0 ? 1 : 0;
}

std::int64_t SystemAreaBlocks(std::int64_t tables, std::int64_t isp, std::uint32_t zones, std::int64_t ces,
                              std::uint32_t pages) {
  const std::int64_t t = (std::int64_t{zones} * ces + 7) / 8;
  const std::int64_t p = std::max<std::uint32_t>(pages, 1);
  // Both divisions round up. With 10 zones, 4 CEs and 2 pages, t is 5 and needs 3 pages' worth, so
  // the result is tables + isp + 2.
  return tables + isp + (t + p - 1) / p - 1;
}

namespace {

// The level at which taking `taken(level)` blocks from level 1 on brings `need`
// to 0 or below; 0 when it is there already, 16 when level 15 does not.
template <class Taken>
std::size_t LevelCovering(std::int64_t need, Taken&& taken) {
  if (need <= 0) return 0;
  for (std::size_t level = 1; level <= 15; ++level) {
    need -= taken(level);
    if (need <= 0) return level;
  }
  return 16;
}

}  // namespace

GroupOrder DecideGroupOrder(const GroupOrderInput& in) {
  GroupOrder order;
  if (in.need0 >= in.good0) {
    if (in.need1 >= in.good1) return order;
    order.done = true;
    order.exchange = true;
    // At this point need0 is at least good0, so `two_group` is set only when they are equal. The
    // mirrored case below does the same for group 1.
    order.two_group = !(in.need0 > in.good0);
    return order;
  }
  order.done = true;
  if (in.need1 >= in.good1) {
    order.two_group = !(in.need1 > in.good1);
    return order;
  }
  // Both groups have blocks to spare here. Group 0's share of a level is the total less group 1's.
  // The cap also bounds the 16 that means "not covered", so two groups beyond the cap tie.
  const std::size_t a = std::min(
      LevelCovering(in.need0, [&](std::size_t l) { return in.level_all[l] - in.level_g1[l]; }), in.level_cap);
  const std::size_t b = std::min(LevelCovering(in.need1, [&](std::size_t l) { return in.level_g1[l]; }), in.level_cap);
  // The group that covers its need at the lower level goes first; a tie goes to the one with more
  // good blocks, then to the one with more pages. A full tie keeps the order.
  if (a != b) order.exchange = a > b;
  else if (in.good0 != in.good1) order.exchange = in.good0 < in.good1;
  else order.exchange = in.pages0 < in.pages1;
  return order;
}

void TakeGroupBootInfo(std::uint8_t* boot0, const std::uint8_t* boot1, std::size_t bytes,
                       std::span<const BootBytes> kept) {
  if (boot0 == nullptr || boot1 == nullptr) return;
  // The copy below overwrites all of boot0, so the ranges to keep must be saved beforehand.
  std::vector<std::uint8_t> saved(boot0, boot0 + bytes);
  std::memcpy(boot0, boot1, bytes);
  for (const BootBytes& k : kept)
    if (k.at < bytes) std::memcpy(boot0 + k.at, saved.data() + k.at, std::min(k.bytes, bytes - k.at));
}

void MergeGroupPageTables(const GroupPageTables& t, bool exchanged) {
  const auto merge = [exchanged](std::uint8_t* table0, const std::uint8_t* table1, std::size_t half) {
    if (table0 == nullptr || table1 == nullptr) return;
    if (!exchanged) {
      std::memcpy(table0 + half, table1, half);
      return;
    }
    // The order matters: group 0's half has to move up before group 1's is written over the front.
    // `table0` needs room for two halves, counted in bytes.
    std::memmove(table0 + half, table0, half);
    std::memcpy(table0, table1, half);
  };
  merge(t.user0, t.user1, t.user_half);
  merge(t.strong0, t.strong1, t.strong_half);
}

}  // namespace dginit_common
