// The block bitmaps of a self-test drive on a simulated port: a bitmap written
// into bitmap blocks and read back through the drive's flash, and the
// self-test bitmaps found and read out of FS pages.
#include <gtest/gtest.h>

#include "device/bitmap_blocks.h"
#include "self_test_fixture.h"

namespace qv::device {
namespace {

using testing::GoodWords;
using testing::Range;
using testing::kNativePageBytes;
using testing::kSelfTestPageData;

// Boot bytes 272 and 280 start the two block lists as high byte, low byte pairs, and byte 288
// holds the number of blocks per list.
class K641ABitmapTest : public testing::SelfTestFixture {
 protected:
  // Gives list 1 block 10 and list 2 block 11, one block each. The change is made in a copy, so
  // the device's own boot data stays as it was and a test must pass the returned array to the
  // call. Needs a plugged drive.
  std::array<std::uint8_t, kBootDataBytes> BootWithLists() {
    FlashReady();
    auto boot = device_->Boot();
    boot[272] = 0;
    boot[273] = 10;
    boot[280] = 0;
    boot[281] = 11;
    boot[288] = 1;
    return boot;
  }
};

TEST_F(K641ABitmapTest, WrittenBitmapReadsBackFromTheFlash) {
  Plug();
  // Words 0 to 63 are good except 5 and 9; everything past word 63 is absent and reads as bad.
  const auto bitmap = GoodWords(Range(0, 64, {5, 9}));
  const auto boot = BootWithLists();
  ASSERT_EQ(device_->WriteBitMapToBlocks(bitmap.data(), boot.data()), 1);
  EXPECT_EQ(VendorCdbs(0x11).size(), 2u);
  EXPECT_EQ(VendorCdbs(0x19).size(), 32u);  // 16 chunks into both blocks
  for (std::uint32_t block : {10u, 11u}) {
    for (std::uint32_t c = 0; c < 16; ++c) {
      auto [data, header] = NativePage(block, c);
      EXPECT_EQ(header[0], 0x87) << block << " " << c;
      EXPECT_EQ(std::vector<std::uint8_t>(header.begin() + 1, header.begin() + 8),
                std::vector<std::uint8_t>(7, 0x00));
      EXPECT_TRUE(std::equal(data.begin(), data.end(), bitmap.begin() + c * kNativePageBytes))
          << block << " " << c;
    }
  }
  // Chunk 0 by hand: word 0 good, word 5 bad, word 63 good, word 64 absent.
  auto [chunk0, header0] = NativePage(10, 0);
  // A word takes two bytes, so word n starts at byte 2n: word 5 at 10, word 9 at 18, word 63 at
  // 126. A good word has bits 0 and 4 cleared in its first byte, which turns 0xFF into 0xEE.
  EXPECT_EQ(chunk0[0], 0xEE);
  EXPECT_EQ(chunk0[1], 0xFF);
  EXPECT_EQ(chunk0[10], 0xFF);
  EXPECT_EQ(chunk0[18], 0xFF);
  EXPECT_EQ(chunk0[126], 0xEE);
  EXPECT_EQ(chunk0[128], 0xFF);
  // Starts at 0x00 because absent words are 0xFF: a byte the read left unfilled there would show
  // up in the comparison.
  std::vector<std::uint8_t> back(kBlockBitmapBytes, 0x00);
  ASSERT_EQ(device_->ReadBitMapFromBlocks(back.data(), boot.data()), 1);
  EXPECT_EQ(back, bitmap);
}

TEST_F(K641ABitmapTest, ModeByteAndTheBootBlockForm) {
  Plug();
  auto boot = BootWithLists();
  boot[32] = 0x40;  // flash type 4
  boot[35] = 0x40;  // into the boot blocks
  // Block 20 as high and low byte, the target of the writes in this form.
  boot[304] = 0;
  boot[305] = 20;
  const auto bitmap = GoodWords(Range(0, 64));
  ASSERT_EQ(device_->WriteBitMapToBlocks(bitmap.data(), boot.data()), 1);
  const auto erases = VendorCdbs(0x11);
  ASSERT_EQ(erases.size(), 2u);  // the bitmap blocks are erased in either form
  EXPECT_EQ(erases[0][4], 10);
  EXPECT_EQ(erases[0][7], 0x09);
  const auto writes = VendorCdbs(0x19);
  ASSERT_EQ(writes.size(), 16u);
  // All 16 chunks go to the same place, block 20 page 1, rather than to pages 0 to 15 as in the
  // bitmap blocks.
  for (const auto& cdb : writes) {
    EXPECT_EQ(cdb[3], 0);
    EXPECT_EQ(cdb[4], 20);
    EXPECT_EQ(cdb[5] * 256 + cdb[6], 1);
    EXPECT_EQ(cdb[7], 0x09);
    EXPECT_EQ(cdb[8], 17);
  }
}

TEST_F(K641ABitmapTest, RefusedBeforeAnythingIsErased) {
  Plug();
  const auto bitmap = GoodWords(Range(0, 64));
  for (std::uint8_t code : {0x30, 0x40, 0x50}) {  // 12,288 bytes; larger than a page; 0
    auto boot = BootWithLists();
    boot[34] = code;
    EXPECT_EQ(device_->WriteBitMapToBlocks(bitmap.data(), boot.data()), 0) << int{code};
  }
  EXPECT_EQ(device_->WriteBitMapToBlocks(nullptr, BootWithLists().data()), 0);
  EXPECT_EQ(VendorOps(0x11), 0u);
  // The fault hits the second list's block, so the erase of block 10 has already gone through.
  // Still no page is written, which shows that both erases come before the first write.
  sim::FaultRule erase;
  erase.op = 0x11;
  erase.address = 11;
  drive_->AddFault(erase);
  EXPECT_EQ(device_->WriteBitMapToBlocks(bitmap.data(), BootWithLists().data()), 0);
  EXPECT_EQ(VendorOps(0x19), 0u);
}

class ExecuteBootBufferTest : public testing::SelfTestFixture {
 protected:
  // Kind 1 asks for the SLC bitmap and kind 0 for the native one. The 0xFF fill lets a test see
  // which bytes of the output were left alone.
  int Run(int kind, std::vector<std::uint8_t>& out, std::array<std::uint16_t, 4>& values,
          std::uint8_t ce = 0) {
    out.assign(kBlockBitmapBytes, 0xFF);
    values.fill(0);
    return device_->ExecuteBootBuffer(kind, ce, out.data(), &values[0], &values[1], &values[2],
                                      &values[3]);
  }
  // Kind 1 returns the 1st and 3rd of these, kind 0 the 2nd and 4th; both then return the last
  // two.
  const sim::SelfTestValues values_{0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0102, 0x0304};
  // Two pages of data. Patterns of different seeds differ at every offset, so a bitmap taken from
  // the wrong block can't pass for the right one.
  std::vector<std::uint8_t> Pattern(std::uint8_t seed) {
    std::vector<std::uint8_t> b(2 * kSelfTestPageData);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 3);
    return b;
  }
  // True when the latest 0x02 command carries 3 in byte 4; false if none was sent.
  bool ResetLast() {
    const auto controls = VendorCdbs(0x02);
    return !controls.empty() && controls.back()[4] == 3;
  }
};

TEST_F(ExecuteBootBufferTest, SlcBitmapAndItsValues) {
  Plug();
  const auto stored = Pattern(1);
  StoreBitmap(32, true, stored, values_);
  // A native bitmap with other contents, which kind 1 must not pick.
  StoreBitmap(40, false, Pattern(2), values_);
  std::vector<std::uint8_t> out;
  std::array<std::uint16_t, 4> v;
  ASSERT_EQ(Run(1, out, v), 1);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + stored.size(), out.end(), [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(v, (std::array<std::uint16_t, 4>{0x1234, 0x9ABC, 0x0102, 0x0304}));
  const auto reads = VendorCdbs(0x16);
  ASSERT_GE(reads.size(), 2u);
  // Block 32: FS block 16, plane 0: mode byte 0xA0, page 4, 8 sectors.
  EXPECT_EQ(reads[0], (std::vector<std::uint8_t>{0xE0, 0x16, 0xA0, 0, 16, 0, 4, 0, 8, 0}));
  // Page 2 is the information page, read right after the first bitmap page of the same block.
  EXPECT_EQ(reads[1], (std::vector<std::uint8_t>{0xE0, 0x16, 0xA0, 0, 16, 0, 2, 0, 8, 0}));
  EXPECT_TRUE(ResetLast());
}

TEST_F(ExecuteBootBufferTest, NativeBitmapInAPlaneOneBlock) {
  Plug();
  const auto stored = Pattern(7);
  // Block 33 is FS block 33 / 2 = 16 in plane 1, so it shares its FS block number with block 32
  // and differs only in the mode byte.
  StoreBitmap(33, false, stored, values_);
  std::vector<std::uint8_t> out;
  std::array<std::uint16_t, 4> v;
  ASSERT_EQ(Run(0, out, v), 1);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), out.begin()));
  EXPECT_EQ(v, (std::array<std::uint16_t, 4>{0x5678, 0xDEF0, 0x0102, 0x0304}));
  const auto reads = VendorCdbs(0x16);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back()[2], 0xA8);  // plane 1
  EXPECT_EQ(reads.back()[4], 16);
}

// Each block holds just one of the two bitmap pages, so the run succeeds only if both blocks
// count. A readable information page with the wrong marker rules block 32 out and the run returns
// 0; an unreadable one leaves it in, and its page comes first in the output.
TEST_F(ExecuteBootBufferTest, UnreadableInformationPageCountsAWrongMarkerDoesNot) {
  for (bool fault : {false, true}) {
    Plug();
    const auto first = Pattern(3), second = Pattern(9);
    StorePage(32, testing::kSlcPages[0], sim::kSelfTestSlcBitmap, {first.begin(), first.begin() + kSelfTestPageData});
    StorePage(32, testing::kInfoPage, 0xC4, sim::SelfTestInfoData(kSelfTestPageData, values_));
    StorePage(33, testing::kSlcPages[0], sim::kSelfTestSlcBitmap, {second.begin(), second.begin() + kSelfTestPageData});
    StorePage(33, testing::kInfoPage, sim::kSelfTestInfo, sim::SelfTestInfoData(kSelfTestPageData, values_));
    // The second FS read of block 16 is the information page of block 32.
    if (fault) {
      sim::FaultRule info;
      info.op = 0x16;
      info.address = 16;
      // Lets the read of block 32's bitmap page pass and fails the next one.
      info.skip = 1;
      drive_->AddFault(info);
    }
    std::vector<std::uint8_t> out;
    std::array<std::uint16_t, 4> v;
    EXPECT_EQ(Run(1, out, v), fault ? 1 : 0);
    if (fault) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + kSelfTestPageData, first.begin()));
      EXPECT_TRUE(std::equal(out.begin() + kSelfTestPageData, out.begin() + 2 * kSelfTestPageData,
                             second.begin()));
      EXPECT_EQ(v[0], 0x1234);
    }
    tree_.Unplug(node_);
  }
}

TEST_F(ExecuteBootBufferTest, NothingIsReadOutsideThePageOrWithoutADivisor) {
  struct Case {
    std::size_t byte;
    std::uint8_t value;
  };
  for (Case c : {Case{72, 1}, Case{72, 2}, Case{74, 0}}) {
    auto boot = testing::SelfTestBootData();
    boot[c.byte] = c.value;
    Plug(true, boot);
    // A complete bitmap is on the flash, so the 0 can only come from the changed boot byte.
    StoreBitmap(32, true, Pattern(1), values_);
    std::vector<std::uint8_t> out;
    std::array<std::uint16_t, 4> v;
    EXPECT_EQ(Run(1, out, v), 0) << c.byte << "=" << int{c.value};
    EXPECT_EQ(VendorOps(0x16), 0u);
    EXPECT_TRUE(ResetLast());
    tree_.Unplug(node_);
  }
}

TEST_F(ExecuteBootBufferTest, RefusedSteps) {
  Plug();
  StoreBitmap(32, true, Pattern(1), values_);
  std::vector<std::uint8_t> out;
  std::array<std::uint16_t, 4> v;
  EXPECT_EQ(Run(1, out, v, 1), 0);  // one CE only
  stand_ins_.cis = 0;
  EXPECT_EQ(Run(1, out, v), 0);
  stand_ins_.cis = 1;
  stand_ins_.prepare = 0;
  EXPECT_EQ(Run(1, out, v), 0);
  // Covers all three refusals above: none of them got as far as an FS page read.
  EXPECT_EQ(VendorOps(0x16), 0u);
  EXPECT_TRUE(ResetLast());  // reset all the same
  stand_ins_.prepare = 1;
  // The same drive and bitmap now succeed, so the earlier results came from the refused steps
  // alone.
  EXPECT_EQ(Run(1, out, v), 1);
  // Takes bits 3 to 6 of the byte: 0x38, for example, gives 7.
  EXPECT_EQ((device_->Boot()[33] >> 3) & 0x0F, 7);  // the ECC level index for the read
}

}  // namespace
}  // namespace qv::device
