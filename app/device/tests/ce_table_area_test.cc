// The boot work area for init code, against words worked out by hand.
#include "device/ce_table_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace qv::device {
namespace {

// Inputs and output of one build. The constructor gives each input its own byte pattern, Build()
// fills the area, and a test may change single fields between the two.
struct Area {
  std::array<std::uint8_t, kBootDataBytes> boot{};
  std::array<std::uint8_t, kCETableBytes> ce{};
  std::unique_ptr<CardModeTable> t = std::make_unique<CardModeTable>();
  // 0x5A is none of the fill values the tests expect, so a byte that the build skips shows up.
  std::vector<std::uint8_t> area = std::vector<std::uint8_t>(kBootWorkAreaBytes, 0x5A);

  Area(std::uint8_t flag, std::uint16_t count, std::uint8_t boot32) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(t.get());
    // Multiplying by 7 gives a sequence that repeats only after 256 bytes, so a copy taken from a
    // slightly wrong table offset fails the comparison.
    for (std::size_t i = 0; i < sizeof(CardModeTable); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    t->UseCodeTables = flag;
    // The count is stored low byte first, unlike the words of the finished area.
    t->PagesPerBlock[0] = static_cast<std::uint8_t>(count);
    t->PagesPerBlock[1] = static_cast<std::uint8_t>(count >> 8);
    boot.fill(0x11);
    boot[32] = boot32;
    boot[35] = 0;
    ce.fill(0x22);
  }
  void Build() {
    // The span has a fixed extent, so the vector must hold exactly kBootWorkAreaBytes.
    BuildCETableArea(boot, ce, *t, std::span<std::uint8_t, kBootWorkAreaBytes>(area.data(), area.size()));
  }
  std::uint16_t Word(std::size_t section, std::size_t i) const {
    // Area words are stored high byte first.
    return static_cast<std::uint16_t>(area[section + 2 * i] << 8 | area[section + 2 * i + 1]);
  }
  const std::uint8_t* TableAt(std::size_t offset) const {
    return reinterpret_cast<const std::uint8_t*>(t.get()) + offset;
  }
};

TEST(CETableAreaTest, RunsAndMasksWithoutTheTableFlag) {
  Area a(0, 37, 0x41);
  a.t->SpareBlocks[0] = 20;
  a.t->SpareBlocks[1] = 0;
  a.Build();
  // The boot data starts at 0 and the CE table at 1024. From 1280 the area holds 0xFF up to the
  // next section.
  EXPECT_EQ(a.area[0], 0x11);
  EXPECT_EQ(a.area[1024], 0x22);
  EXPECT_EQ(a.area[1280], 0xFF);
  EXPECT_EQ(a.Word(2048, 0), 0xFFFF);
  EXPECT_EQ(a.Word(2048, 1), 0xFFFF);
  EXPECT_EQ(a.Word(2048, 2), 0x001F);  // 37 = 2 x 16 + 5
  EXPECT_EQ(a.Word(2048, 3), 0);
  // Word 4095 sits at 2048 + 8190 = 10238, the last one before the section at 10240.
  EXPECT_EQ(a.Word(2048, 4095), 0);
  EXPECT_EQ(0, std::memcmp(&a.area[10240], a.TableAt(1780), 16));  // the head words
  // The 16 copied bytes take words 0 to 7, so the mask for the spare blocks starts at word 8.
  EXPECT_EQ(a.Word(10240, 8), 0xFFFF);
  EXPECT_EQ(a.Word(10240, 9), 0x000F);  // 20 = 16 + 4
  EXPECT_EQ(a.Word(10240, 10), 0);
  // The first 512-byte table only with boot byte 35 bit 1.
  EXPECT_EQ(a.area[15872], 0xFF);
  EXPECT_EQ(0, std::memcmp(&a.area[16384], a.TableAt(8700), 512));
  EXPECT_EQ(0, std::memcmp(&a.area[16896], a.TableAt(9212), 2048));
  // 16896 + 2048 = 18944: 512 zero bytes follow the last table, and 0xFF starts again at 19456.
  EXPECT_EQ(a.area[18944], 0);
  EXPECT_EQ(a.area[19455], 0);
  EXPECT_EQ(a.area[19456], 0xFF);
}

TEST(CETableAreaTest, ThreeWordsPerIndexForTheFourOneClass) {
  Area keep(1, 10, 0x41);  // not a multiple of 3: the section keeps 0xFF
  keep.Build();
  EXPECT_EQ(keep.Word(2048, 0), 0xFFFF);
  EXPECT_EQ(keep.Word(2048, 9), 0xFFFF);
  Area a(1, 9, 0x44);
  a.boot[35] = 0x02;
  a.Build();
  // Word i holds i / 3. A count of 9 gives the indexes 0 to 2 three times each, and the tenth word
  // keeps the fill.
  const std::uint16_t expected[] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 0xFFFF};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(a.Word(2048, i), expected[i]) << i;
  // With the table flag set the whole 2,048 bytes are copied, not just the 16 head bytes.
  EXPECT_EQ(0, std::memcmp(&a.area[10240], a.TableAt(1780), 2048));
  EXPECT_EQ(0, std::memcmp(&a.area[15872], a.TableAt(8188), 512));
}

TEST(CETableAreaTest, FixedListOfTheFourTwoClass) {
  // The count of 3 has no effect on the list, which always runs to 768 words.
  Area a(1, 3, 0x42);
  a.Build();
  EXPECT_EQ(a.Word(2048, 0), 0x4000);
  EXPECT_EQ(a.Word(2048, 1), 0x4001);
  EXPECT_EQ(a.Word(2048, 2), 0xC000);
  EXPECT_EQ(a.Word(2048, 3), 0xD000);
  EXPECT_EQ(a.Word(2048, 4), 0xE000);
  // 757 = 2 + 3 x 251 + 2: the third word of group 251, which is the 0xFB in the low byte.
  EXPECT_EQ(a.Word(2048, 757), 0xE0FB);
  EXPECT_EQ(a.Word(2048, 758), 0x80FC);
  EXPECT_EQ(a.Word(2048, 759), 0x90FC);
  EXPECT_EQ(a.Word(2048, 766), 0x4002);
  EXPECT_EQ(a.Word(2048, 767), 0x4003);
  EXPECT_EQ(a.Word(2048, 768), 0xFFFF);
}

TEST(CETableAreaTest, CountingWordsAndTheCountByClass) {
  Area a(1, 5, 0x30);
  a.Build();
  for (std::uint16_t i = 0; i < 5; ++i) EXPECT_EQ(a.Word(2048, i), i);
  EXPECT_EQ(a.Word(2048, 5), 0xFFFF);
  // A count of 0xFFFF is not used as a number; the block count then comes from PagesPerBlockCode.
  Area b(1, 0xFFFF, 0x30);
  b.t->PagesPerBlockCode = 1;  // 128 blocks
  b.Build();
  EXPECT_EQ(b.Word(2048, 127), 127);
  EXPECT_EQ(b.Word(2048, 128), 0xFFFF);
}

}  // namespace
}  // namespace qv::device
