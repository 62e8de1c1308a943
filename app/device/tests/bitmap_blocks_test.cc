// Bit arithmetic of the block bitmaps, against bytes worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "device/bitmap_blocks.h"

namespace qv::device {
namespace {

BlockRecord Record(std::uint8_t ce, std::uint8_t zone, std::uint8_t block, std::uint8_t plane,
                   std::uint8_t status) {
  BlockRecord r;
  std::memset(&r, 0xFF, sizeof r);
  r.FsCE = ce;
  r.FsZone = zone;
  r.FsBlock = block;
  r.FsPlane = plane;
  r.Status = r.Status2 = status;
  return r;
}

// The bytes of `bitmap` that differ from `fill`, by offset.
std::map<std::size_t, std::uint8_t> Changed(const std::vector<std::uint8_t>& bitmap,
                                            std::uint8_t fill) {
  std::map<std::size_t, std::uint8_t> out;
  for (std::size_t i = 0; i < bitmap.size(); ++i)
    if (bitmap[i] != fill) out[i] = bitmap[i];
  return out;
}

TEST(BitmapBlocks, GoodRecordsClearTheirPlaneBits) {
  std::vector<BlockRecord> list(kBlockListEntries, Record(0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
  list[10] = Record(1, 0, 3, 0, kBlockGood);  // word 3: bits 1 and 5
  list[11] = Record(2, 1, 0, 1, kBlockGood);  // word 256: bits 6 and 10
  list[12] = Record(0, 0, 4, 0, kBlockBad);   // left as it is
  list[13] = Record(3, 0, 7, 3, kBlockGood);  // word 7: bit 15, the next one is past the word
  list[14] = Record(0, 0, 8, 0, kBlockGap);
  std::vector<std::uint8_t> bitmap(kBlockBitmapBytes, 0xFF);
  ASSERT_EQ(BuildBitMapFromBlockList(list.data(), bitmap.data(), 2), 1);
  EXPECT_EQ(Changed(bitmap, 0xFF),
            (std::map<std::size_t, std::uint8_t>{{6, 0xDD}, {512, 0xBF}, {513, 0xFB}, {15, 0x7F}}));
  EXPECT_EQ(BuildBitMapFromBlockList(nullptr, bitmap.data(), 2), 0);
  EXPECT_EQ(BuildBitMapFromBlockList(list.data(), nullptr, 2), 0);
}

struct MergeCase {
  BitmapShape shape;
  bool double_blocks;
  std::uint16_t x;
  std::map<std::size_t, std::uint8_t> bytes;
};

TEST(BitmapBlocks, BadListEntriesMergeIntoTheLowByte) {
  const std::vector<MergeCase> cases = {
      {{1, 1, 1}, false, 5, {{10, 0x01}}},          // one way, one plane: bit 0 of word X
      {{1, 2, 1}, false, 7, {{6, 0x10}}},           // two planes, odd X: bit 4 of word (X-1)/2
      {{1, 2, 1}, false, 6, {{6, 0x01}}},
      {{1, 2, 1}, true, 7, {{14, 0x11}}},           // both planes of word 2X / 2
      {{2, 1, 1}, false, 300, {{88, 0x0C}}},        // CE group 1: CEs 2 and 3
      {{4, 1, 1}, false, 513, {}},                  // CE bits 8..11: nothing
      {{1, 4, 1}, false, 5, {}},                    // four planes: nothing
      {{1, 1, 2}, false, 300, {{600, 0x01}}},       // two zones per group
  };
  for (const MergeCase& c : cases) {
    std::vector<std::uint8_t> bitmap(kBlockBitmapBytes, 0x00);
    EXPECT_TRUE(MergeBadListEntry(bitmap, c.x, c.double_blocks, c.shape)) << c.x;
    EXPECT_EQ(Changed(bitmap, 0x00), c.bytes) << c.x;
  }
  std::vector<std::uint8_t> small(8, 0x00);
  EXPECT_TRUE(MergeBadListEntry(small, 10, false, {1, 1, 1}));  // past the bitmap: skipped
  EXPECT_EQ(Changed(small, 0x00).size(), 0u);
  EXPECT_FALSE(MergeBadListEntry(small, 1, false, {1, 1, 0}));
  EXPECT_FALSE(MergeBadListEntry(small, 1, false, {1, 0, 1}));
}

struct MarkCase {
  int ways, fs_planes, card_planes;
  std::uint8_t zone, block;
  std::map<std::size_t, std::uint8_t> bytes;
};

TEST(BitmapBlocks, MarkingABlockSetsItsPlaneBits) {
  const std::vector<MarkCase> cases = {
      {1, 1, 1, 1, 2, {{516, 0x01}}},
      {2, 1, 1, 0, 2, {{4, 0x03}}},
      {1, 2, 1, 0, 3, {{6, 0x10}}},
      {1, 2, 1, 0, 2, {{4, 0x01}}},
      {1, 2, 2, 0, 3, {{6, 0x11}}},
      {1, 4, 1, 0, 2, {{6, 0x01}}},   // plane 2: bit c of the next word
      {1, 4, 1, 0, 3, {{8, 0x10}}},   // plane 3: bit c + 4 of the next word
      {1, 4, 2, 0, 2, {{4, 0x11}}},
      {1, 4, 2, 0, 3, {{8, 0x11}}},   // odd block: planes 2 and 3
      {1, 4, 4, 0, 2, {{4, 0x11}, {6, 0x11}}},
      {1, 2, 4, 0, 2, {}},            // no such combination
  };
  for (const MarkCase& c : cases) {
    std::vector<std::uint8_t> bitmap(kBlockBitmapBytes, 0x00);
    EXPECT_TRUE(MarkBlockBad(bitmap, c.zone, c.block, c.card_planes, {c.ways, c.fs_planes, 1}));
    EXPECT_EQ(Changed(bitmap, 0x00), c.bytes)
        << c.ways << " " << c.fs_planes << " " << c.card_planes << " " << int{c.block};
  }
  std::vector<std::uint8_t> small(4, 0x00);
  EXPECT_TRUE(MarkBlockBad(small, 1, 0, 1, {1, 1, 1}));
  EXPECT_EQ(Changed(small, 0x00).size(), 0u);
  EXPECT_FALSE(MarkBlockBad(small, 0, 0, 1, {1, 1, 0}));
}

TEST(BitmapBlocks, ChunksThatDivideTheBitmap) {
  EXPECT_EQ(BitmapWriteChunkBytes(0x00), 2048u);
  EXPECT_EQ(BitmapWriteChunkBytes(0x40), 16384u);
  for (std::uint8_t code : {0x30, 0x50, 0x60, 0x70}) EXPECT_EQ(BitmapWriteChunkBytes(code), 0u);
}

}  // namespace
}  // namespace qv::device
