// Block lists built from hand-made bitmaps; expected records worked out by hand.
#include "device/block_lists.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace qv::device {
namespace {

struct Fixture {
  std::vector<std::uint8_t> bitmap = std::vector<std::uint8_t>(kBlockBitmapBytes, 0);
  std::array<std::uint8_t, kBootDataBytes> boot{};
  std::array<std::uint8_t, kZoneGapIndexBytes> gap{};
  std::vector<std::uint8_t> map = std::vector<std::uint8_t>(kBlockListEntries, 0);
  std::vector<BlockRecord> list = std::vector<BlockRecord>(kBlockListEntries);
  BlockLists out{std::span<std::uint8_t, kBlockListEntries>(map.data(), kBlockListEntries),
                 std::span<BlockRecord, kBlockListEntries>(list.data(), kBlockListEntries),
                 {},
                 {}};

  Fixture(std::uint8_t planes, std::uint8_t boot39, std::uint8_t zones) {
    boot.fill(0xFF);
    boot[33] = planes;
    boot[39] = boot39;
    boot[73] = zones;
  }
  // Bit of (CE, plane) at FS zone z, FS block w.
  void Set(int z, int w, int ce, int plane) {
    bitmap[512 * z + 2 * w + plane / 2] |= static_cast<std::uint8_t>(1 << (ce + 4 * (plane % 2)));
  }
  bool Build(int ces) {
    return BuildBlockLists(std::span<const std::uint8_t, kBlockBitmapBytes>(bitmap.data(),
                                                                             kBlockBitmapBytes),
                           boot, gap, ces, out);
  }
};

std::array<std::uint8_t, 10> Bytes(const BlockRecord& r) {
  std::array<std::uint8_t, 10> b;
  std::memcpy(b.data(), &r, 10);
  return b;
}

using R = std::array<std::uint8_t, 10>;

// Plane groups of 4 on a flash of 2 planes: every record lands on VX address
// 0, which is reported once, with the worst status among them.
TEST(BlockListsTest, RecordsOnOneVxAddressCountOnce) {
  Fixture f(2, 0x20 | 0x10, 1);
  f.Set(0, 7, 0, 1);  // one bad member
  ASSERT_TRUE(f.Build(1));
  EXPECT_EQ(f.out.placed.bad, 1);
  EXPECT_EQ(f.out.placed.good, 0);
  EXPECT_EQ(f.out.placed.gap, 0);
  EXPECT_EQ(f.map[0], kBlockBad);
  EXPECT_EQ(f.list[0].FsBlock, 7);
  EXPECT_EQ(f.map[1], kBlockEmpty);
  EXPECT_EQ(f.out.raw.good + f.out.raw.bad, 512);  // 256 FS blocks x 2 planes
}

// One CE, two planes, CE groups of 1 and plane groups of 2: both planes of an
// FS block form one VX block.
TEST(BlockListsTest, TwoPlaneGroupsGapsAndBadMembers) {
  Fixture f(2, 0x20 | 0x08, 2);
  f.gap[0] = 1;     // word 255 of zone 0 is gap
  f.gap[1] = 0xFF;  // zone 1 is all gap
  f.Set(0, 3, 0, 0);    // plane 0 bad, plane 1 good
  f.Set(0, 5, 1, 0);    // CE 1 is not there: ignored
  f.Set(0, 255, 0, 1);  // gap on plane 1; plane 0 clear in the gap: no status
  f.Set(1, 10, 0, 0);
  f.Set(1, 10, 0, 1);
  ASSERT_TRUE(f.Build(1));

  EXPECT_EQ(f.out.raw.good, 254 * 2 + 1);
  EXPECT_EQ(f.out.raw.bad, 1);
  EXPECT_EQ(f.out.raw.gap, 3);
  EXPECT_EQ(f.out.placed.good, 254);
  EXPECT_EQ(f.out.placed.bad, 1);
  EXPECT_EQ(f.out.placed.gap, 2);

  // FS CE, zone, block, plane, status, VX zone, VX block, CE and plane in group, status.
  EXPECT_EQ(f.map[3], 1);
  EXPECT_EQ(Bytes(f.list[3]), (R{0, 0, 3, 0, 1, 0, 3, 0, 0, 1}));
  EXPECT_EQ(f.map[5], 0);
  EXPECT_EQ(Bytes(f.list[5]), (R{0, 0, 5, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(f.map[255], 2);
  EXPECT_EQ(Bytes(f.list[255]), (R{0, 0, 255, 1, 2, 0, 255, 0, 1, 2}));
  EXPECT_EQ(f.map[256 + 10], 2);
  EXPECT_EQ(Bytes(f.list[256 + 10]), (R{0, 1, 10, 0, 2, 1, 10, 0, 0, 2}));
  // Clear bits of a whole-gap zone give nothing.
  EXPECT_EQ(f.map[256 + 11], 0xFF);
  EXPECT_EQ(Bytes(f.list[256 + 11]), (R{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(f.map[512], 0xFF);
}

// Two CEs, four planes in groups of 2: planes 2-3 live in the odd byte of a
// word, and a CE's VX zones follow the other CE's.
TEST(BlockListsTest, FourPlanesTwoCEs) {
  Fixture f(4, 0x20 | 0x08, 1);
  f.Set(0, 7, 1, 2);
  ASSERT_TRUE(f.Build(2));
  EXPECT_EQ(f.out.raw.good, 2 * 4 * 256 - 1);
  EXPECT_EQ(f.out.raw.bad, 1);
  EXPECT_EQ(f.out.raw.gap, 0);
  EXPECT_EQ(f.out.placed.good, 2 * 2 * 256 - 1);
  EXPECT_EQ(f.out.placed.bad, 1);
  // I = 2 x 7 + 2 / 2 = 15; VX zone = 2 x 1 x 1 zones + 0 = 2.
  EXPECT_EQ(f.map[2 * 256 + 15], 1);
  EXPECT_EQ(Bytes(f.list[2 * 256 + 15]), (R{1, 0, 7, 2, 1, 2, 15, 0, 0, 1}));
  // CE 0, planes 0-1 of FS block 7: I = 14 in VX zone 0.
  EXPECT_EQ(Bytes(f.list[14]), (R{0, 0, 7, 0, 0, 0, 14, 0, 0, 0}));
}

// Without a list the map and the counts come out the same; a list of another
// length than one record per VX address is refused before anything is written.
TEST(BlockListsTest, TheListIsOptionalButWholeWhenGiven) {
  Fixture with(2, 0x20 | 0x08, 2), without(2, 0x20 | 0x08, 2), short_list(2, 0x20 | 0x08, 2);
  for (Fixture* f : {&with, &without, &short_list}) {
    f->gap[1] = 0xFF;
    f->Set(0, 3, 0, 0);
    f->Set(1, 10, 0, 1);
  }
  ASSERT_TRUE(with.Build(1));
  without.out.block_list = {};
  ASSERT_TRUE(without.Build(1));
  EXPECT_EQ(without.map, with.map);
  EXPECT_EQ(without.out.placed.good, with.out.placed.good);
  EXPECT_EQ(without.out.placed.bad, with.out.placed.bad);
  EXPECT_EQ(without.out.placed.gap, with.out.placed.gap);
  EXPECT_EQ(without.out.raw.good, with.out.raw.good);
  EXPECT_EQ(without.out.raw.gap, with.out.raw.gap);
  short_list.out.block_list = std::span(short_list.list).first(kBlockListEntries - 1);
  EXPECT_FALSE(short_list.Build(1));
  EXPECT_EQ(short_list.map, std::vector<std::uint8_t>(kBlockListEntries, 0));  // untouched
}

TEST(BlockListsTest, NothingToBuildFrom) {
  struct Case {
    std::uint8_t planes, boot39;
    int ces;
  };
  for (Case c : {Case{0, 0x28, 1}, Case{2, 0x28, 0}, Case{2, 0x08, 1}, Case{2, 0x20, 1}}) {
    Fixture f(c.planes, c.boot39, 1);
    EXPECT_FALSE(f.Build(c.ces)) << int{c.planes} << " " << int{c.boot39} << " " << c.ces;
  }
}

TEST(BlockListsTest, ChunkSizesByCode) {
  const std::array<std::size_t, 8> expected = {2048, 4096, 8192, 12288, 16384, 0, 6144, 10268};
  for (std::uint8_t code = 0; code < 8; ++code)
    EXPECT_EQ(BitmapChunkBytes(static_cast<std::uint8_t>(code << 4 | 0x8F)), expected[code]);
}

}  // namespace
}  // namespace qv::device
