// The block bitmap read back from a simulated drive's bitmap blocks and the
// block lists built from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "device/block_lists.h"
#include "device/k641a.h"
#include "settings/didero_setting.h"
#include "sim/drive_state.h"
#include "bitmap_boot_fixture.h"
#include "sim_port_fixture.h"

namespace qv::device {
namespace {

constexpr int kPort = 5;
constexpr std::size_t kChunk = 4096;  // boot byte 34 code 1: one two-plane page of data

class K641ABlockListsTest : public testing::SimPortFixture {
 protected:
  K641ABlockListsTest() : settings_(std::make_unique<_stDIDeroSetting>()) {}

  // One CE, card mode 4 (two planes): a native page holds 8 data sectors. The
  // bitmap lists name native blocks 5 and 6.
  void Plug(std::uint8_t boot34 = 0x10) {
    auto config = Config(1);
    config.boot_data = testing::BitmapBootData(boot34);
    ASSERT_TRUE(PlugDrive(kPort, config));
    drive_->WithState([](sim::DriveState& s) {
      s.mode = sim::ControllerMode::kSwapCode;
      s.flash_ready = true;
      s.id_page[kIdPageRunningCode] = kRunningSwapCode;
    });
    device_ = std::make_unique<CK641A>(kPort, settings_.get(), clock_);
    device_->OpenDevice();
    ASSERT_EQ(device_->PageLength(), kChunk + 512);
  }
  void Store(std::uint32_t block, std::uint32_t page, std::uint8_t id, std::uint8_t fill,
             std::size_t bad_byte = kChunk) {
    std::vector<std::uint8_t> header(512, 0);
    header[0] = id;
    std::vector<std::uint8_t> data(kChunk, fill);
    if (bad_byte < kChunk) data[bad_byte] = 0x01;
    ASSERT_EQ(drive_->WithState([&](sim::DriveState& s) {
      return sim::ProgramNativePage(s, block, page, 0, header, data);
    }),
              sim::NandResult::kOk);
  }

  std::unique_ptr<_stDIDeroSetting> settings_;
  std::unique_ptr<CK641A> device_;
};

TEST_F(K641ABlockListsTest, ChunksComeFromTheFirstEntryWithABitmapPage) {
  Plug();
  Store(5, 0, 0x87, 0x00, 6);  // chunk 0: FS block 3, CE 0, plane 0 not good
  Store(5, 1, 0x97, 0x11);     // not a bitmap page
  Store(6, 1, 0x87, 0x22);
  Store(6, 2, 0x87, 0x33);
  Store(5, 3, 0x87, 0x44);  // page 2 of block 5 stays erased
  std::vector<std::uint8_t> bitmap(kBlockBitmapBytes, 0xEE);
  ASSERT_EQ(device_->ReadBitMapFromBlocks(bitmap.data(), nullptr), 1);
  auto chunk = [&](std::size_t i) {
    return std::vector<std::uint8_t>(bitmap.begin() + i * kChunk,
                                     bitmap.begin() + (i + 1) * kChunk);
  };
  std::vector<std::uint8_t> first(kChunk, 0x00);
  first[6] = 0x01;
  EXPECT_EQ(chunk(0), first);
  EXPECT_EQ(chunk(1), std::vector<std::uint8_t>(kChunk, 0x22));
  EXPECT_EQ(chunk(2), std::vector<std::uint8_t>(kChunk, 0x33));
  EXPECT_EQ(chunk(3), std::vector<std::uint8_t>(kChunk, 0x44));
  // The blocks have 4 pages: later chunks keep the caller's fill.
  EXPECT_EQ(chunk(4), std::vector<std::uint8_t>(kChunk, 0xEE));
  EXPECT_EQ(chunk(31), std::vector<std::uint8_t>(kChunk, 0xEE));
}

TEST_F(K641ABlockListsTest, ListsFromTheStoredBitmap) {
  Plug();
  Store(5, 0, 0x87, 0x00, 6);
  std::vector<std::uint8_t> params(sizeof(CardModeParams), 0);  // no gap blocks
  std::vector<std::uint8_t> map(kBlockListEntries);
  std::vector<BlockRecord> list(kBlockListEntries);
  std::int32_t good = -1, bad = -1, gap = -1, raw_good = -1, raw_bad = -1, raw_gap = -1;
  ASSERT_EQ(device_->GetAllBlocksStatus(nullptr, map.data(),
                                        reinterpret_cast<std::uint8_t*>(list.data()), &good, &bad,
                                        &gap, &raw_good, &raw_bad, &raw_gap, params.data(),
                                        nullptr),
            1);
  EXPECT_EQ(good, 2 * 256 - 1);
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(gap, 0);
  EXPECT_EQ(raw_good, 2 * 2 * 256 - 1);
  EXPECT_EQ(raw_bad, 1);
  EXPECT_EQ(raw_gap, 0);
  EXPECT_EQ(map[3], 1);
  EXPECT_EQ(map[300], 0);
  EXPECT_EQ(map[512], 0xFF);
  EXPECT_EQ(list[3].FsPlane, 0);
  EXPECT_EQ(list[3].Status, 1);
}

// The bitmap read from the drive is kept for the job: a second call reads no
// page and gives the same lists even when the flash changed behind its back; after
// ForgetReadBitmap (what every step that rewrites the bitmap calls) the drive
// is read again.
TEST_F(K641ABlockListsTest, TheBitmapReadIsKeptUntilForgotten) {
  Plug();
  std::vector<std::uint8_t> header(512, 0), data(kChunk, 0);
  header[0] = 0x87;
  data[6] = data[8] = 0x01;  // FS blocks 3 and 4 not good
  ASSERT_EQ(drive_->WithState([&](sim::DriveState& s) { return sim::ProgramNativePage(s, 5, 0, 0, header, data); }),
            sim::NandResult::kOk);
  std::vector<std::uint8_t> params(sizeof(CardModeParams), 0);
  auto bad_blocks = [&] {
    std::int32_t good = -1, bad = -1, gap = -1;
    EXPECT_EQ(device_->GetAllBlocksStatus(nullptr, nullptr, nullptr, &good, &bad, &gap, nullptr, nullptr,
                                          nullptr, params.data(), nullptr),
              1);
    return bad;
  };
  EXPECT_EQ(bad_blocks(), 2);
  const auto reads = VendorOps(0x14);
  ASSERT_GT(reads, 0u);
  Store(5, 0, 0x87, 0x00, 6);  // programmed over: byte 8 now clear, one block not good
  EXPECT_EQ(bad_blocks(), 2);
  EXPECT_EQ(VendorOps(0x14), reads);
  device_->ForgetReadBitmap();
  EXPECT_EQ(bad_blocks(), 1);
  EXPECT_GT(VendorOps(0x14), reads);
  // A bitmap handed in is taken as it is and leaves the kept one alone.
  std::vector<std::uint8_t> given(kBlockBitmapBytes, 0);
  std::int32_t bad = -1;
  const auto before = VendorOps(0x14);
  ASSERT_EQ(device_->GetAllBlocksStatus(given.data(), nullptr, nullptr, nullptr, &bad, nullptr, nullptr,
                                        nullptr, nullptr, params.data(), nullptr),
            1);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(bad_blocks(), 1);
  EXPECT_EQ(VendorOps(0x14), before);
}

TEST_F(K641ABlockListsTest, NoBitmapNoLists) {
  Plug();  // nothing stored
  std::int32_t good = -1;
  EXPECT_EQ(device_->GetAllBlocksStatus(nullptr, nullptr, nullptr, &good, nullptr, nullptr), 0);
  EXPECT_EQ(good, -1);
  EXPECT_EQ(device_->GetAllBlocksStatus(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(K641ABlockListsTest, ChunkSizesThatDoNotDivideTheBitmapReadNothing) {
  for (std::uint8_t code : {3, 5, 6, 7}) {
    Plug(static_cast<std::uint8_t>(code << 4));
    const auto reads = VendorOps(0x14);
    std::vector<std::uint8_t> bitmap(kBlockBitmapBytes, 0xEE);
    EXPECT_EQ(device_->ReadBitMapFromBlocks(bitmap.data(), nullptr), 0) << int{code};
    EXPECT_EQ(VendorOps(0x14), reads);
    tree_.Unplug(node_);
  }
}

TEST_F(K641ABlockListsTest, ChunksLargerThanThePageBufferAreNotRead) {
  Plug(0x20);  // 8,192-byte chunks, a 4,608-byte page buffer
  const auto reads = VendorOps(0x14);
  std::vector<std::uint8_t> bitmap(kBlockBitmapBytes, 0xEE);
  EXPECT_EQ(device_->ReadBitMapFromBlocks(bitmap.data(), nullptr), 0);
  EXPECT_EQ(VendorOps(0x14), reads);
}

}  // namespace
}  // namespace qv::device
