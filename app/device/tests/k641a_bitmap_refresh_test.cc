// The re-MP refresh of a produced drive's stored bitmap on a simulated drive:
// pages read from the valid list, the CIS bad-block lists added, and the
// merged bitmap written into both lists and read back through the flash.
#include <gtest/gtest.h>

#include <map>

#include "device/bitmap_blocks.h"
#include "self_test_fixture.h"

namespace qv::device {
namespace {

constexpr std::size_t kData = 4096;   // boot byte 72 = 8 sectors per bitmap page
constexpr std::size_t kBytes = 10000;  // S: pages of 4,096, 4,096 and 1,808 bytes
constexpr std::uint32_t kCisBlock = 30;

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((seed + i * 5) & 0xEE);
  return b;
}

class BitmapRefreshTest : public testing::SelfTestFixture {
 protected:
  // Two bitmap blocks per list, two pages per block, three pages in all; one
  // zone per group, so bad-list entry X is block X of CE group X / 256.
  void PlugRefresh(std::array<std::uint8_t, 4> list1 = {0, 10, 0, 14},
                   std::array<std::uint8_t, 4> list2 = {0, 20, 0, 24}) {
    auto boot = testing::SelfTestBootData();
    boot[24] = 0xF0;
    boot[59] = 1;
    boot[66] = 0;
    boot[67] = 2;
    boot[72] = 8;
    std::copy(list1.begin(), list1.end(), boot.begin() + 272);
    std::copy(list2.begin(), list2.end(), boot.begin() + 280);
    boot[288] = 2;
    boot[289] = 3;
    boot[336] = 0;
    boot[337] = kCisBlock;
    Plug(true, boot);
    FlashReady();
  }
  void Program(std::uint32_t block, std::uint32_t page, std::vector<std::uint8_t> header,
               const std::vector<std::uint8_t>& data) {
    header.resize(512, 0);
    ASSERT_EQ(drive_->WithState([&](sim::DriveState& s) {
      return sim::ProgramNativePage(s, block, page, 0, header, data);
    }),
              sim::NandResult::kOk);
  }
  // The stored bitmap `bitmap` (S bytes) as pages of the blocks of one list.
  void StoreList(std::uint32_t first, std::uint32_t second, const std::vector<std::uint8_t>& bitmap) {
    for (std::size_t n = 0; n < 3; ++n) {
      std::vector<std::uint8_t> data(testing::kNativePageBytes, 0);
      const std::size_t share = std::min(kData, kBytes - n * kData);
      std::copy_n(bitmap.begin() + n * kData, share, data.begin());
      Program(n < 2 ? first : second, static_cast<std::uint32_t>(n % 2),
              {0x87, static_cast<std::uint8_t>(n % 2)}, data);
    }
  }
  // Bad-block information of the CIS block: entries of list A and list B.
  void StoreBadLists(std::vector<std::uint16_t> a, std::vector<std::uint16_t> b,
                     std::uint8_t id = 0x97) {
    std::vector<std::uint8_t> page1(1024, 0);
    page1[770] = static_cast<std::uint8_t>(a.size() >> 8);
    page1[771] = static_cast<std::uint8_t>(a.size());
    page1[772] = static_cast<std::uint8_t>(b.size() >> 8);
    page1[773] = static_cast<std::uint8_t>(b.size());
    Program(kCisBlock, 1, {id}, page1);
    for (std::uint32_t page : {2u, 3u}) {
      std::vector<std::uint8_t> entries(1024, 0);
      const auto& list = page == 2 ? a : b;
      for (std::size_t e = 0; e < list.size() && e < 128; ++e) {
        entries[8 * e + 1] = static_cast<std::uint8_t>(list[e] >> 8);
        entries[8 * e + 2] = static_cast<std::uint8_t>(list[e]);
      }
      Program(kCisBlock, page, {0x97}, entries);
    }
  }
};

TEST_F(BitmapRefreshTest, ReadsTheFirstListAndAddsTheBadLists) {
  PlugRefresh();
  const auto stored = Pattern(kBytes, 1);
  StoreList(10, 14, stored);
  StoreList(20, 24, Pattern(kBytes, 77));
  StoreBadLists({5, 300}, {7});
  std::vector<std::uint8_t> bitmap(kBytes, 0);
  ASSERT_EQ(device_->ReadDriveBitmap(bitmap.data(), kBytes), 1);
  auto expected = stored;
  expected[10] |= 0x11;  // X = 5: word 5, CE 0 in both planes (card mode 4)
  expected[88] |= 0x22;  // X = 300: word 44 of CE group 1
  expected[14] |= 0x11;  // X = 7 of list B
  EXPECT_EQ(bitmap, expected);
}

TEST_F(BitmapRefreshTest, AnInvalidFirstPageOfListOneReadsListTwo) {
  PlugRefresh();
  const auto stored = Pattern(kBytes, 9);
  StoreList(20, 24, stored);  // list 1 was never written
  StoreBadLists({}, {});
  EXPECT_EQ(device_->FindValidBitmapGroup(), 1);
  std::vector<std::uint8_t> bitmap(kBytes, 0);
  ASSERT_EQ(device_->ReadDriveBitmap(bitmap.data(), kBytes), 1);
  EXPECT_EQ(bitmap, stored);
}

TEST_F(BitmapRefreshTest, RefusedReads) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> a;
    std::uint8_t id;
    bool list_pages;
  };
  for (const Case& c : {Case{"129 entries", std::vector<std::uint16_t>(129, 1), 0x97, true},
                        Case{"not a CIS page", {}, 0x96, true},
                        Case{"no bitmap pages", {}, 0x97, false}}) {
    PlugRefresh();
    if (c.list_pages) StoreList(10, 14, Pattern(kBytes, 1));
    StoreBadLists(c.a, {}, c.id);
    std::vector<std::uint8_t> bitmap(kBytes, 0);
    EXPECT_EQ(device_->ReadDriveBitmap(bitmap.data(), kBytes), 0) << c.name;
    EXPECT_EQ(device_->FindValidBitmapGroup(), 0) << c.name;  // neither valid, or list 1
    tree_.Unplug(node_);
  }
  PlugRefresh({0xFF, 0xFF, 0, 14});
  std::vector<std::uint8_t> bitmap(kBytes, 0);
  EXPECT_EQ(device_->ReadDriveBitmap(bitmap.data(), kBytes), 0);
  EXPECT_EQ(device_->RewriteBitmapBlocks(bitmap.data(), kBytes), 0);
}

class BitmapRewriteTest : public BitmapRefreshTest {
 protected:
  // Page n of the merged bitmap in block `block` as the drive holds it.
  void ExpectPage(std::uint32_t block, std::uint32_t k, std::size_t n,
                  const std::vector<std::uint8_t>& merged) {
    auto [data, header] = NativePage(block, k);
    EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.begin() + 12),
              (std::vector<std::uint8_t>{0x87, static_cast<std::uint8_t>(k), 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0}))
        << block << " " << k;
    const std::size_t share = std::min(kData, kBytes - n * kData);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + share, merged.begin() + n * kData))
        << block << " " << k;
    EXPECT_TRUE(std::all_of(data.begin() + share, data.end(), [](auto b) { return b == 0; }))
        << block << " " << k;
  }
  void ExpectLists(const std::vector<std::uint8_t>& entries) {
    const auto& boot = device_->Boot();
    EXPECT_EQ(std::vector<std::uint8_t>(boot.begin() + 272, boot.begin() + 276),
              std::vector<std::uint8_t>(entries.begin(), entries.begin() + 4));
    EXPECT_EQ(std::vector<std::uint8_t>(boot.begin() + 280, boot.begin() + 284),
              std::vector<std::uint8_t>(entries.begin() + 4, entries.end()));
  }
};

TEST_F(BitmapRewriteTest, MergedBitmapGoesIntoBothLists) {
  PlugRefresh();
  const auto stored = Pattern(kBytes, 3);
  StoreList(10, 14, stored);
  std::vector<std::uint8_t> bitmap(kBytes, 0);
  bitmap[0] = 0x01;
  bitmap[9999] = 0x10;
  ASSERT_EQ(device_->RewriteBitmapBlocks(bitmap.data(), kBytes), 1);
  auto merged = stored;
  merged[0] |= 0x01;
  merged[9999] |= 0x10;
  EXPECT_EQ(bitmap, merged);
  for (auto [first, second] : {std::pair{10u, 14u}, {20u, 24u}}) {
    ExpectPage(first, 0, 0, merged);
    ExpectPage(first, 1, 1, merged);
    ExpectPage(second, 0, 2, merged);
  }
  ExpectLists({0, 10, 0, 14, 0, 20, 0, 24});
}

TEST_F(BitmapRewriteTest, FailingBlocksMoveOnAndAreMarkedBad) {
  PlugRefresh();
  const auto stored = Pattern(kBytes, 3);
  StoreList(10, 14, stored);
  for (std::uint32_t block : {10u, 11u}) {  // block 10 fails, then block 10 + 1
    sim::FaultRule erase;
    erase.op = 0x11;
    erase.address = block;
    drive_->AddFault(erase);
  }
  std::vector<std::uint8_t> bitmap(kBytes, 0);
  ASSERT_EQ(device_->RewriteBitmapBlocks(bitmap.data(), kBytes), 1);
  // Entry 0 ends at 10 + 1 + 2 = 13; every later entry moves on by 2.
  ExpectLists({0, 13, 0, 16, 0, 22, 0, 26});
  auto merged = stored;
  merged[20] |= 0x11;  // block 10, both planes of CE 0
  merged[22] |= 0x11;  // block 11
  EXPECT_EQ(bitmap, merged);
  ExpectPage(13, 0, 0, merged);
  ExpectPage(16, 0, 2, merged);
  ExpectPage(26, 0, 2, merged);
}

TEST_F(BitmapRewriteTest, RetriesEndBeforeTheBlockNumberWraps) {
  PlugRefresh();
  StoreList(10, 14, Pattern(kBytes, 3));
  sim::FaultRule erase;
  erase.op = 0x11;
  erase.times = 0;
  drive_->AddFault(erase);
  std::vector<std::uint8_t> bitmap(kBytes, 0);
  EXPECT_EQ(device_->RewriteBitmapBlocks(bitmap.data(), kBytes), 0);
  EXPECT_EQ(VendorOps(0x19), 0u);
}

TEST_F(BitmapRewriteTest, AFailedReadWritesNothing) {
  PlugRefresh();
  StoreList(10, 14, Pattern(kBytes, 3));
  sim::FaultRule read;
  read.op = 0x14;
  read.address = 14;
  drive_->AddFault(read);
  std::vector<std::uint8_t> bitmap(kBytes, 0);
  EXPECT_EQ(device_->RewriteBitmapBlocks(bitmap.data(), kBytes), 0);
  EXPECT_EQ(VendorOps(0x11), 0u);
  EXPECT_EQ(VendorOps(0x19), 0u);
}

}  // namespace
}  // namespace qv::device
