// The flash file of a produced drive: its bytes as written out by hand, a
// round trip into a blank array, and files that are refused without changing
// the array or the boot area.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/flash_file.h"
#include "sim/nand.h"
#include "test_util.h"

namespace sim_test {
namespace {

using sim::PhysBlock;
using sim::PhysPage;

// The tiny flash with pages of two sectors.
sim::FlashProfile TwoSectorPages() {
  sim::FlashProfile p = TinyProfile();
  p.page_sectors = 2;
  return p;
}

// Block 2 of plane 0 erased once with its page 1 written (one sector of
// zeros, one of a pattern, the header's first byte 0x97); block 5 of plane 1
// gone bad in use.
void Fill(sim::Nand& nand) {
  ASSERT_EQ(nand.Erase({0, 0, 2}), sim::NandResult::kOk);
  Bytes data(1024, 0x00);
  for (int i = 0; i < 512; ++i) data[512 + i] = static_cast<std::uint8_t>(i * 7 + 1);
  ASSERT_EQ(nand.Program({{0, 0, 2}, 1}, 0, data, Bytes{0x97}), sim::NandResult::kOk);
  nand.MarkGrownBad({0, 1, 5});
}

// A boot area of one sector of 0xAB.
const Bytes kBootArea(512, 0xAB);

Bytes Expected() {
  Bytes b = {'Q', 'V', 'F', 'L', 'A', 'S', 'H', 0,  // magic
             1, 0, 36, 0,                           // version 1, 36 header bytes
             1, 2, 8, 0, 4, 0, 2, 0,                // 1 CE, 2 planes, 8 blocks, 4 pages, 2 sectors
             0, 2, 0, 0,                            // a boot area of 512 bytes
             2, 0, 0, 0, 1, 0, 0, 0,                // 2 block records, 1 page record
             0xB6, 0xB3, 0xBE, 0x93,                // CRC-32 of what follows
             0, 0xAB,                               // the boot area: 0xAB repeated
             0, 0, 2, 0, 1, 0, 0, 0, 0,             // CE 0 plane 0 block 2: one erase
             0, 1, 5, 0, 0, 0, 0, 0, 1,             // CE 0 plane 1 block 5: gone bad
             0, 0, 2, 0, 1, 0, 1, 0, 0, 0,          // its page 1, one program
             0x97};
  b.insert(b.end(), 15, 0xFF);  // the rest of the stored header
  b.insert(b.end(), {0, 0x00, 1});  // a sector of zeros, then one in full
  for (int i = 0; i < 512; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  return b;
}

TEST(FlashFile, HoldsTheWrittenPagesAndTheBlocksAsWrittenOutByHand) {
  sim::Nand nand(TwoSectorPages());
  Fill(nand);
  EXPECT_EQ(sim::FlashFileBytes(nand, kBootArea), Expected());
}

TEST(FlashFile, ABlankArrayTakesWhatTheFileHolds) {
  sim::Nand blank(TwoSectorPages());
  std::string error;
  Bytes boot;
  ASSERT_TRUE(sim::LoadFlashFile(Expected(), blank, boot, &error)) << error;
  EXPECT_EQ(boot, kBootArea);
  EXPECT_EQ(blank.EraseCount({0, 0, 2}), 1u);
  EXPECT_TRUE(blank.IsBad({0, 1, 5}));
  EXPECT_FALSE(blank.IsBad({0, 1, 4}));
  EXPECT_EQ(blank.StoredPages(), 1u);
  Bytes out(1024 + 16);
  sim::PageReadInfo info;
  ASSERT_EQ(blank.Read({{0, 0, 2}, 1}, 0, out, info), sim::NandResult::kOk);
  EXPECT_FALSE(info.erased);
  EXPECT_EQ(info.header[0], 0x97);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[511], 0x00);
  EXPECT_EQ(out[512 + 3], 22);
  // What was loaded is written out the same again; a program on top of it
  // counts as a second one, as on the drive it came from.
  EXPECT_EQ(sim::FlashFileBytes(blank, boot), Expected());
  ASSERT_EQ(blank.Program({{0, 0, 2}, 1}, 0, Bytes(16, 0xFF), {}), sim::NandResult::kOk);
  EXPECT_EQ(blank.counters().reprograms, 1u);
}

TEST(FlashFile, AFileThatDoesNotReadIsRefusedAndTheArrayStaysBlank) {
  // Where the checksum is not the point, it is put right after the change.
  const auto resum = [](Bytes& b) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 36; i < b.size(); ++i) {
      c ^= b[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    c ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) b[32 + i] = static_cast<std::uint8_t>(c >> (8 * i));
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    std::string error;
  };
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "not a flash file"},
      {"another magic", [](Bytes& b) { b[0] = 'X'; }, "not a flash file"},
      {"a later version", [](Bytes& b) { b[8] = 2; }, "flash file version 2 is not read"},
      {"a longer header", [](Bytes& b) { b[10] = 40; }, "flash file header of a wrong length"},
      {"another flash", [](Bytes& b) { b[14] = 16; },
       "the flash file is of another flash than tiny"},
      {"a changed byte", [](Bytes& b) { b[100] ^= 1; }, "the flash file's checksum does not match"},
      {"cut short", [&](Bytes& b) { b.resize(b.size() - 1); resum(b); },
       "page record 0 of the flash file is cut short"},
      {"a boot area of part of a sector", [&](Bytes& b) { b[20] = 1; resum(b); },
       "the flash file's boot area has a wrong length"},
      {"cut short in the boot area",
       [&](Bytes& b) {
         b.resize(37);
         std::fill(b.begin() + 24, b.begin() + 32, 0);
         resum(b);
       },
       "the flash file is cut short in its boot area"},
      {"an unknown form in the boot area", [&](Bytes& b) { b[36] = 2; resum(b); },
       "the flash file's boot area has an unknown sector form"},
      {"more blocks than bytes", [&](Bytes& b) { b[24] = 0xFF; b[25] = 0xFF; resum(b); },
       "the flash file is cut short in its blocks"},
      {"more pages than bytes", [&](Bytes& b) { b[28] = 0xFF; resum(b); },
       "the flash file is cut short in its pages"},
      {"a block outside the flash", [&](Bytes& b) { b[38 + 9 + 2] = 8; resum(b); },
       "block record 1 of the flash file is outside the flash"},
      {"a page outside its block", [&](Bytes& b) { b[56 + 4] = 4; resum(b); },
       "page record 0 of the flash file is outside the flash"},
      {"an unknown sector form", [&](Bytes& b) { b[56 + 26] = 7; resum(b); },
       "page record 0 of the flash file has an unknown sector form"},
      {"bytes past the end", [&](Bytes& b) { b.push_back(0); resum(b); },
       "the flash file has bytes past its last record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = Expected();
    c.edit(file);
    sim::Nand nand(TwoSectorPages());
    std::string error;
    Bytes boot = {1, 2, 3};
    EXPECT_FALSE(sim::LoadFlashFile(file, nand, boot, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(boot, (Bytes{1, 2, 3}));
    EXPECT_EQ(nand.StoredPages(), 0u);
    EXPECT_FALSE(nand.IsBad({0, 1, 5}));
  }
}

}  // namespace
}  // namespace sim_test
