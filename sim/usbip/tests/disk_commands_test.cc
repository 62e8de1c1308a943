// The disk commands the server answers in front of the simulated drive from a
// unit's sectors: capacities, reads and writes within and past the unit, a
// unit without medium or gone, and the drive's own commands passed on.
#include "disk_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/system_error.h"

namespace sim::usbip {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSectors = 64;

// A unit of 64 sectors, sector n filled with n; `error` set: no unit, for that reason.
class FakeUnit : public VolumeSource {
 public:
  // Dividing the byte offset by 512 gives the sector number: bytes 1024 to 1535 all hold 2. With
  // 64 sectors the number fits a byte, so one byte of a reply tells which sector it came from.
  Bytes sectors = [] {
    Bytes b(kSectors * 512);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i / 512);
    return b;
  }();
  std::uint32_t error = 0;
  bool fail_io = false;

  std::optional<VolumeFacts> VolumeOnLun(int, std::uint32_t*) override { return std::nullopt; }
  void SetMedium(bool) override {}
  std::unique_ptr<SectorDevice> LunDevice(int, std::uint32_t* e) override {
    if (error != 0) {
      *e = error;
      return nullptr;
    }
    // The device keeps a reference to this unit and no copy, so what a command writes can be read
    // from `sectors` afterwards. The unit has to outlive the device.
    return std::make_unique<Device>(*this);
  }

 private:
  class Device : public SectorDevice {
   public:
    explicit Device(FakeUnit& u) : u_(u) {}
    std::uint64_t Sectors() const override { return kSectors; }
    bool Read(std::uint64_t lba, std::span<std::uint8_t> out, std::uint32_t& e) override {
      if (u_.fail_io) return e = platform::kErrorIoDevice, false;
      // There is no range check here. DiskCommand has to refuse a bad range before it reads: LBA
      // 63 with 1024 bytes would run 512 bytes past the vector.
      std::copy_n(u_.sectors.begin() + static_cast<std::ptrdiff_t>(lba * 512), out.size(), out.begin());
      return true;
    }
    bool Write(std::uint64_t lba, std::span<const std::uint8_t> in, std::uint32_t& e) override {
      if (u_.fail_io) return e = platform::kErrorIoDevice, false;
      std::copy(in.begin(), in.end(), u_.sectors.begin() + static_cast<std::ptrdiff_t>(lba * 512));
      return true;
    }

   private:
    FakeUnit& u_;
  };
};

// LBA and count go in high byte first, at bytes 2 to 5 and 7 to 8: Read10(2, 2) gives 28 00 00 00
// 00 02 00 00 02 00.
Bytes Read10(std::uint32_t lba, std::uint16_t count) {
  return {0x28, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0};
}
// The 16-byte form carries a 64-bit LBA at bytes 2 to 9 and the count at bytes 10 to 13, which the
// huge LBA case needs.
Bytes Read16(std::uint64_t lba, std::uint32_t count) {
  Bytes c(16, 0);
  c[0] = 0x88;
  for (int i = 0; i < 8; ++i) c[2 + i] = static_cast<std::uint8_t>(lba >> (8 * (7 - i)));
  for (int i = 0; i < 4; ++i) c[10 + i] = static_cast<std::uint8_t>(count >> (8 * (3 - i)));
  return c;
}

struct Case {
  const char* name;
  Bytes cdb;
  DataDirection direction;
  std::size_t buffer;
  std::uint32_t unit_error;  // 0: the unit is there
  bool fail_io;
  // Expected: status 0 with `transferred`, or status 2 with sense key/ASC.
  bool completed;
  std::uint8_t status;
  std::uint32_t transferred;
  std::uint8_t key, asc;
};

TEST(DiskCommands, AnswerFromTheUnitsSectors) {
  using D = DataDirection;
  // The range rows sit on either side of the end: 62 + 2 = 64 still fits, 63 + 2 = 65 does not.
  // For the huge LBA, ~0 + 1 wraps to 0 in 64 bits, so a check on the plain sum would let it
  // through. The short buffer asks for 4 sectors, 2048 bytes, but 1100 bytes hold only two whole
  // ones, hence 1024.
  const Case cases[] = {
      {"capacity 10", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::kIn, 8, 0, false, true, 0, 8, 0, 0},
      {"capacity 16", {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, D::kIn, 32, 0, false, true, 0, 32, 0, 0},
      {"read 10", Read10(2, 2), D::kIn, 1024, 0, false, true, 0, 1024, 0, 0},
      {"read to the last sector", Read16(62, 2), D::kIn, 1024, 0, false, true, 0, 1024, 0, 0},
      {"read past the end", Read16(63, 2), D::kIn, 1024, 0, false, true, 2, 0, 0x05, 0x21},
      {"read of a huge LBA", Read16(~0ull, 1), D::kIn, 512, 0, false, true, 2, 0, 0x05, 0x21},
      {"read into a short buffer: what fits", Read10(0, 4), D::kIn, 1100, 0, false, true, 0, 1024, 0, 0},
      {"read with data going out", Read10(0, 1), D::kOut, 512, 0, false, true, 2, 0, 0x05, 0x24},
      {"read of no sectors", Read10(0, 0), D::kNone, 0, 0, false, true, 0, 0, 0, 0},
      {"short command block", {0x28, 0, 0}, D::kIn, 512, 0, false, true, 2, 0, 0x05, 0x24},
      {"no medium", Read10(0, 1), D::kIn, 512, platform::kErrorNotReady, false, true, 2, 0, 0x02, 0x3A},
      {"no medium, capacity", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::kIn, 8, platform::kErrorNotReady, false, true, 2, 0, 0x02, 0x3A},
      {"drive gone", Read10(0, 1), D::kIn, 512, platform::kErrorDevNotExist, false, false, 0, 0, 0, 0},
      {"read fails", Read10(0, 1), D::kIn, 512, 0, true, true, 2, 0, 0x03, 0x11},
      {"mode sense 6", {0x1A, 0, 0x3F, 0, 192, 0}, D::kIn, 192, 0, false, true, 0, 4, 0, 0},
      {"synchronize cache", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::kNone, 0, 0, false, true, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUnit unit;
    unit.error = c.unit_error;
    unit.fail_io = c.fail_io;
    // The buffer's size is the length the host offers, set apart from the count in the command
    // block so that the two can disagree.
    Bytes data(c.buffer, 0xEE);
    const auto r = DiskCommand(unit, 0, c.cdb, c.direction, data);
    // A result means the command was answered here. An empty one means it is left to the drive, as
    // the last test expects.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->completed, c.completed);
    // A command that did not complete has no status or sense to compare, so the row's remaining
    // fields are not looked at.
    if (!c.completed) continue;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->transferred, c.transferred);
    if (c.status != 0) {
      // Fixed-format sense has the key in byte 2 and the ASC in byte 12. The whole of byte 2 is
      // compared, so the flag bits above the key must be zero too.
      EXPECT_EQ(r->sense[2], c.key);
      EXPECT_EQ(r->sense[12], c.asc);
    }
  }
}

TEST(DiskCommands, CapacitiesNameTheLastSectorAndReadsItsBytes) {
  FakeUnit unit;
  Bytes cap(8);
  ASSERT_TRUE(DiskCommand(unit, 0, Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::kIn, cap));
  // The capacity is the last LBA, 63, and not the count of 64, followed by the sector size: 0x0200
  // is 512.
  EXPECT_EQ(cap, (Bytes{0, 0, 0, 63, 0, 0, 2, 0}));
  Bytes cap16(32);
  ASSERT_TRUE(DiskCommand(unit, 0, Bytes{0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, DataDirection::kIn, cap16));
  EXPECT_EQ(Bytes(cap16.begin(), cap16.begin() + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 63, 0, 0, 2, 0}));

  Bytes two(1024);
  ASSERT_TRUE(DiskCommand(unit, 0, Read10(2, 2), DataDirection::kIn, two));
  // The first byte comes from sector 2 and the last from sector 3, so both the start and the
  // length of the read are checked.
  EXPECT_EQ(two[0], 2);
  EXPECT_EQ(two[1023], 3);

  Bytes written(512, 0xA5);
  // WRITE(10) has the same layout as READ(10), so only the operation code changes.
  Bytes write10 = Read10(5, 1);
  write10[0] = 0x2A;
  const auto w = DiskCommand(unit, 0, write10, DataDirection::kOut, written);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->transferred, 512u);
  EXPECT_EQ(unit.sectors[5 * 512], 0xA5);
  EXPECT_EQ(unit.sectors[5 * 512 + 511], 0xA5);
  EXPECT_EQ(unit.sectors[6 * 512], 6) << "the next sector stays";
}

TEST(DiskCommands, TheDrivesOwnCommandsArePassedOn) {
  FakeUnit unit;
  Bytes data(64);
  // INQUIRY, TEST UNIT READY, START STOP UNIT, a vendor command and an empty block. The empty one
  // is printed as -1, since it has no first byte to show.
  for (const Bytes& cdb : {Bytes{0x12, 0, 0, 0, 36, 0}, Bytes{0x00, 0, 0, 0, 0, 0}, Bytes{0x1B, 0, 0, 0, 2, 0},
                           Bytes{0xE0, 0x28, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{}})
    EXPECT_FALSE(DiskCommand(unit, 0, cdb, DataDirection::kIn, data)) << int(cdb.empty() ? -1 : cdb[0]);
}

}  // namespace
}  // namespace sim::usbip
