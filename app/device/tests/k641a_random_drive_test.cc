// Drives whose boot data, flash ID page and CIS information cannot be true, or
// are noise, or a produced drive's with a few bytes changed, through every
// device operation that reads them: the open, the device report and status,
// the bad-block lists of the CIS block, the block lists, the hidden-block
// reservation, the bitmap steps, the CIS update and the swap-code erase. Under the sanitizers nothing
// reads or writes outside its buffers; everywhere a step fails only with one of
// its own failure codes, and boot data the station refuses is never written by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "device/device_exception.h"
#include "device/k641a.h"
#include "platform/debug_output.h"
#include "produced_drive_fixture.h"
#include "settings/didero_setting.h"
#include "shared/dev_info.h"

namespace qv::device {
namespace {

constexpr int kPort = 3;
constexpr int kDrives = 300;
constexpr std::uint32_t kSeed = 0x5EED641A;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kOpGetFlashId = 0x10;
constexpr std::uint8_t kOpGetBoot = 0x22;
constexpr std::uint8_t kOpReadCis = 0x38;
// Operations that change the flash.
constexpr std::uint8_t kFlashWrites[] = {0x11, 0x13, 0x19, 0x1A, 0x1B, 0x75, 0x79};

class RandomDevice : public CK641A {
 public:
  using CK641A::CK641A;
  using CK641A::FindValidBitmapGroup;
  using CK641A::ReadBitMapFromBlocks;
  using CK641A::ReadDriveBitmap;
  using CK641A::RewriteBitmapBlocks;
  using CK641A::ReserveHiddenBlocks;
  using CK641A::WriteBitMapToBlocks;
};

// The failure codes a step may end with.
const std::set<std::uint32_t> kUpdateCodes = {61133, 62519, 63000, 63001, 63037};
const std::set<std::uint32_t> kSwapEraseCodes = {61121, 61133, 62515, 62517, 63001};
const std::set<std::uint32_t> kListCodes = {61133, 62511};

class RandomDriveTest : public testing::ProducedDriveFixture {
 protected:
  RandomDriveTest() : settings_(std::make_unique<_stDIDeroSetting>()) {
    std::memset(settings_.get(), 0, sizeof(_stDIDeroSetting));
  }

  Bytes Noise(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    return b;
  }
  // `base` with up to 40 bytes among its first `span` changed.
  Bytes Mutated(Bytes base, std::size_t span) {
    for (int k = static_cast<int>(rng_() % 40); k >= 0; --k)
      base[rng_() % span] = static_cast<std::uint8_t>(rng_());
    return base;
  }

  // Boot data of 23,552 bytes: noise, or the produced drive's with bytes
  // changed; often with the card mode and the page size drawn near their limits.
  Bytes BootData() {
    Bytes boot = rng_() % 4 == 0 ? Noise(23552)
                                 : Mutated(testing::ProducedBootData(testing::kOneWayFlash,
                                                                     testing::TwoCopies()),
                                           1024);
    if (rng_() % 2) boot[0] = static_cast<std::uint8_t>(rng_() % 20);
    if (rng_() % 2) boot[58] = static_cast<std::uint8_t>(rng_() % 12);
    return boot;
  }
  Bytes IdPage() {
    Bytes page = rng_() % 3 == 0 ? Noise(512) : Bytes(512, 0xFF);
    if (rng_() % 2) std::copy_n(testing::SmallFlash(1).flash_id.begin(), 8, page.begin());
    if (rng_() % 2) page[144] = 0x55;  // the swap code runs
    return page;
  }
  Bytes Cis() {
    Bytes cis(1024, 0);
    const auto produced = testing::ProducedCis(0x01);
    std::copy(produced.begin(), produced.end(), cis.begin());
    return rng_() % 2 ? Noise(cis.size()) : Mutated(cis, cis.size());
  }
  // The reply of a drive: at times shorter than asked for.
  Bytes Reply(Bytes full) {
    if (rng_() % 5 == 0) full.resize(rng_() % full.size());
    return full;
  }

  std::uint64_t FlashWrites() const {
    std::uint64_t n = 0;
    for (std::uint8_t op : kFlashWrites) n += VendorOps(op);
    return n;
  }

  static std::uint32_t Code(const std::function<void()>& step) {
    try {
      step();
    } catch (const CTQDeviceException& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  std::mt19937 rng_{kSeed};
  std::unique_ptr<_stDIDeroSetting> settings_;
};

// A produced drive whose own boot data has pages too small for the CIS page
// (header and 1,024-byte CIS): the open refuses it, and the CIS update and the
// swap-code erase end with their errors before a page is written.
TEST_F(RandomDriveTest, APageTooSmallForTheCisIsRefusedAndNothingIsWritten) {
  PlugProduced(kPort, {});
  platform::DebugCapture quiet;
  for (std::uint8_t byte58 : {0, 1}) {
    Bytes boot = testing::ProducedBootData(testing::kOneWayFlash, testing::TwoCopies());
    boot[58] = byte58;
    recorder_->Answer(kOpGetBoot, boot);
    RandomDevice device(kPort, settings_.get(), clock_);
    EXPECT_EQ(device.OpenDevice(), 0) << int{byte58};
    EXPECT_EQ(device.GetDevBootData(), 0);
    EXPECT_TRUE(kUpdateCodes.count(Code([&] { device.UpdateSystemArea(); })));
    EXPECT_EQ(Code([&] { device.DoEraseSwapCodeAfterMP(); }), 61121u);
    EXPECT_EQ(FlashWrites(), 0u);
  }
  // The smallest page that holds them is taken.
  Bytes boot = testing::ProducedBootData(testing::kOneWayFlash, testing::TwoCopies());
  boot[58] = 2;
  recorder_->Answer(kOpGetBoot, boot);
  RandomDevice device(kPort, settings_.get(), clock_);
  EXPECT_EQ(device.GetDevBootData(), 1);
}

// Boot byte 0 is the card mode, 1..15; any other value is not boot data the
// device reports or reads the drive's bitmap by.
TEST_F(RandomDriveTest, ACardModeOutsideItsRangeIsRefused) {
  PlugProduced(kPort, {});
  platform::DebugCapture quiet;
  for (std::uint8_t mode : {0, 16, 200}) {
    Bytes boot = testing::ProducedBootData(testing::kOneWayFlash, testing::TwoCopies());
    boot[0] = mode;
    recorder_->Answer(kOpGetBoot, boot);
    RandomDevice device(kPort, settings_.get(), clock_);
    EXPECT_EQ(device.OpenDevice(), 0) << int{mode};
    std::int32_t good = -1;
    EXPECT_EQ(device.GetAllBlocksStatus(nullptr, nullptr, nullptr, &good, nullptr, nullptr), 0);
    EXPECT_EQ(good, -1);
  }
  EXPECT_EQ(VendorOps(0x14), 0u);  // no bitmap page was read
}

// The produced drive's boot data with 10 good LBA blocks: 10 x 8 pages x 8
// sectors = 640 user sectors.
Bytes BootWithUserArea() {
  Bytes boot = testing::ProducedBootData(testing::kOneWayFlash, testing::TwoCopies());
  boot[98] = 0, boot[99] = 10;
  boot[57] = 8;
  return boot;
}

// The record's capacity lies unaligned: read it bytewise.
std::uint64_t TotalOf(const _stDevInfo& info) {
  std::uint64_t v = 0;
  std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(&info) + offsetof(_stDevInfo, qwTotalCapacity), 8);
  return v;
}

// A CIS whose PIA gives `total` sectors, all of them in LUN 0.
Bytes CisOfSize(std::uint32_t total) {
  Bytes cis(1024, 0);
  const auto produced = testing::ProducedCis(0x01);
  std::copy(produced.begin(), produced.end(), cis.begin());
  for (std::size_t at : {512u, 516u})
    for (int k = 0; k < 4; ++k) cis[at + k] = static_cast<std::uint8_t>(total >> (24 - 8 * k));
  return cis;
}

// A CIS-information reply with sizes the flash cannot hold (a garbage PIA, or
// the 0xFF of a reply that never came) is not the drive's CIS: the device
// report shows no capacity from it, and the CIS update ends with its error
// before anything is erased or written.
TEST_F(RandomDriveTest, CisSizesBeyondTheFlashAreNotTaken) {
  PlugProduced(kPort, {});
  platform::DebugCapture quiet;
  recorder_->Answer(kOpGetBoot, BootWithUserArea());
  for (std::uint32_t total : {641u, 0xFFFFFFFFu}) {
    recorder_->Answer(kOpReadCis, CisOfSize(total));
    RandomDevice device(kPort, settings_.get(), clock_);
    EXPECT_EQ(device.OpenDevice(), 0) << total;
    auto info = std::make_unique<_stDevInfo>();
    std::memset(info.get(), 0, sizeof(_stDevInfo));
    device.GetDevInfo(info.get(), 0);
    EXPECT_EQ(TotalOf(*info), 0u) << total;
    const std::uint64_t writes = FlashWrites(), lba_writes = VendorOps(0x1C);
    EXPECT_EQ(Code([&] { device.UpdateSystemArea(); }), 63001u);
    EXPECT_EQ(FlashWrites(), writes);
    EXPECT_EQ(VendorOps(0x1C), lba_writes);
  }
  // The flash's whole user area is a size it can hold.
  recorder_->Answer(kOpReadCis, CisOfSize(640));
  RandomDevice device(kPort, settings_.get(), clock_);
  EXPECT_EQ(device.OpenDevice(), 1);
  auto info = std::make_unique<_stDevInfo>();
  std::memset(info.get(), 0, sizeof(_stDevInfo));
  device.GetDevInfo(info.get(), 0);
  EXPECT_EQ(TotalOf(*info), 640u);
}

TEST_F(RandomDriveTest, NoiseFromTheDriveStaysInsideTheStationsBuffers) {
  PlugProduced(kPort, {});
  platform::DebugCapture quiet;
  int opened = 0;
  for (int drive = 0; drive < kDrives; ++drive) {
    SCOPED_TRACE("drive " + std::to_string(drive));
    const Bytes boot = BootData();
    recorder_->Answer(kOpGetBoot, Reply(boot));
    recorder_->Answer(kOpGetFlashId, Reply(IdPage()));
    const Bytes cis = Cis();
    recorder_->Answer(kOpReadCis, Reply(cis));
    drive_->WithState([&](sim::DriveState& s) {
      std::array<std::uint8_t, 1024> stored;
      std::copy(cis.begin(), cis.end(), stored.begin());
      sim::WriteCisCopy(s, 5, stored);
    });

    RandomDevice device(kPort, settings_.get(), clock_);
    const bool taken = device.GetDevBootData() == 1;
    const std::uint64_t writes_before = FlashWrites();
    device.OpenDevice();
    opened += taken;
    auto info = std::make_unique<_stDevInfo>();
    device.GetDevInfo(info.get(), drive % 2);
    std::u16string part;
    std::int32_t ce_match = 0;
    std::uint8_t ces = 0, planes = 0, type = 0;
    std::uint64_t capacity = 0;
    device.GetDevStatus(&part, &ce_match, &ces, &planes, &type, &capacity);

    auto map_a = std::make_unique<std::array<std::uint8_t, 65536>>();
    auto map_b = std::make_unique<std::array<std::uint8_t, 65536>>();
    std::int32_t count_a = 0, count_b = 0;
    const std::uint32_t list_code =
        Code([&] { device.ReadISPData(map_a->data(), map_b->data(), &count_a, &count_b); });
    EXPECT_TRUE(list_code == 0 || kListCodes.count(list_code)) << list_code;

    auto status = std::make_unique<std::array<std::uint8_t, 65536>>();
    auto list = std::make_unique<std::array<std::uint8_t, 655360>>();
    std::int32_t good = 0, bad = 0, gap = 0;
    if (device.GetAllBlocksStatus(nullptr, status->data(), list->data(), &good, &bad, &gap) == 1)
      EXPECT_LE(std::int64_t{good} + bad + gap, 65536);
    device.ReserveHiddenBlocks();
    auto bitmap = std::make_unique<std::array<std::uint8_t, 131072>>();
    bitmap->fill(0);
    device.ReadBitMapFromBlocks(bitmap->data(), nullptr);
    device.FindValidBitmapGroup();
    device.ReadDriveBitmap(bitmap->data(), bitmap->size());
    if (!taken) EXPECT_EQ(FlashWrites(), writes_before) << "boot data refused, flash written";

    const std::uint32_t update = Code([&] { device.UpdateSystemArea(); });
    EXPECT_TRUE(update == 0 || kUpdateCodes.count(update)) << update;
    if (!taken) EXPECT_EQ(FlashWrites(), writes_before) << "boot data refused, CIS written";
    device.RewriteBitmapBlocks(bitmap->data(), bitmap->size());
    device.WriteBitMapToBlocks(bitmap->data(), nullptr);
    const std::uint32_t erase = Code([&] { device.DoEraseSwapCodeAfterMP(); });
    EXPECT_TRUE(erase == 0 || kSwapEraseCodes.count(erase)) << erase;
    device.CloseDevice();
  }
  // The generator reaches the steps behind the boot-data checks too.
  EXPECT_GT(opened, kDrives / 10);
}

}  // namespace
}  // namespace qv::device
