// Flash commands through the SCSI target: page layouts of reads and writes, erase,
// bad blocks, ECC status, FS and physical addressing, multi-plane commands, LBA space.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/drive_state.h"
#include "test_util.h"

namespace sim_test {
namespace {

using DD = sim::DataDirection;
namespace sense = sim::sense;
using sim::op::kReadVxPage;
using sim::op::kWriteVxPage;

// The tiny drive's native page: 8 sectors (two planes of 2 KiB).
constexpr std::size_t kP = 4096;

class FlashCommands : public ::testing::Test {
 protected:
  void SetUp() override { MakeFlashReady(*d); }

  std::uint8_t ReadStatusByte() {
    return In(*d, {0xE0, 0x00, 0x02, 0x03, 0x31, 0x00, 0x01, 0, 0, 0}, 1).data[0];
  }

  TestDrive d;
};

Bytes Header(Bytes first) {
  first.resize(512, 0x00);
  return first;
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}

TEST_F(FlashCommands, WriteIsHeaderFirstReadIsDataThenStatusSector) {
  // A swap-code page: D2 "SWAP" sequence 5, block 0, then the data.
  const Bytes header = Header({0xD2, 'S', 'W', 'A', 'P', 0x05, 0x00});
  const Bytes data = Pattern(kP, 3);
  const Result w = Out(*d, VxCdb(kWriteVxPage, 0, 2, 1, 9), Concat(header, data));
  ASSERT_TRUE(Good(w));
  EXPECT_EQ(w.reply.transferred, 9u * 512);

  // The station reads L = P + 512 bytes: 9 sectors.
  const Result r = In(*d, VxCdb(kReadVxPage, 0, 2, 1, 9), 9 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + kP), data);
  EXPECT_EQ(Bytes(r.data.begin() + kP, r.data.begin() + kP + 7), (Bytes{0xD2, 'S', 'W', 'A', 'P', 0x05, 0x00}));
  EXPECT_EQ(r.data[kP + 18], 0x00);  // valid
  EXPECT_EQ(r.data[kP + 28], 0x00);
  EXPECT_EQ(r.data[kP + 29], 0x00);  // clean read
  EXPECT_EQ(r.data[kP + 31], 0x00);
  EXPECT_EQ(ReadStatusByte(), 0x00);
}

// On 3D flash the hidden page mode (bit 0 of the mode byte) counts the strong
// (SLC-mode) pages of the boot data the host sent: page n is the page of strong
// entry n, its low 10 bits. Planar flash and the normal mode take the page as it
// is; a page past the strong count is refused.
TEST_F(FlashCommands, HiddenPageModeOn3DFlashCountsTheStrongPagesOfTheBootData) {
  const auto upload = [&](std::uint8_t flash_type_byte) {
    Bytes boot(3072, 0x00);  // boot information, zone gap, user and strong page tables
    boot[32] = flash_type_byte;
    boot[54] = 0x00, boot[55] = 0x02;  // two strong pages
    boot[258] = 2, boot[259] = 2, boot[260] = 1, boot[261] = 1;
    const Bytes strong = {0x00, 0x00, 0x04, 0x02};  // pages 0 and 2 (flagged)
    std::copy(strong.begin(), strong.end(), boot.begin() + 2560);
    ASSERT_TRUE(Good(Out(*d, {0xE0, 0x23, 0, 0, 0, 0, 0, 0, 6, 0}, boot)));
  };
  const auto erased = [&](std::uint16_t page) {
    const Result r = In(*d, VxCdb(kReadVxPage, 0, 2, page, 9), 9 * 512);
    return Good(r) && std::all_of(r.data.begin(), r.data.begin() + kP, [](std::uint8_t b) { return b == 0xFF; });
  };
  const Bytes data = Pattern(kP, 5);
  upload(0x82);  // flash type 8: 3D
  ASSERT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 2, 1, 9, 0, 0x09), Concat(Header({0x87}), data))));
  EXPECT_TRUE(erased(1));
  const Result normal = In(*d, VxCdb(kReadVxPage, 0, 2, 2, 9), 9 * 512);
  ASSERT_TRUE(Good(normal));
  EXPECT_EQ(Bytes(normal.data.begin(), normal.data.begin() + kP), data);
  const Result hidden = In(*d, VxCdb(kReadVxPage, 0, 2, 1, 9, 0, 0x09), 9 * 512);
  ASSERT_TRUE(Good(hidden));
  EXPECT_EQ(Bytes(hidden.data.begin(), hidden.data.begin() + kP), data);
  const Result past = Out(*d, VxCdb(kWriteVxPage, 0, 2, 2, 9, 0, 0x09), Concat(Header({0x87}), data));
  EXPECT_FALSE(Good(past));
  EXPECT_EQ(SenseOf(past.reply), sense::kInvalidField);

  upload(0x12);  // planar MLC
  ASSERT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 3, 1, 9, 0, 0x09), Concat(Header({0x87}), data))));
  const Result planar = In(*d, VxCdb(kReadVxPage, 0, 3, 1, 9), 9 * 512);
  ASSERT_TRUE(Good(planar));
  EXPECT_EQ(Bytes(planar.data.begin(), planar.data.begin() + kP), data);
}

TEST_F(FlashCommands, ShorterReadsPutTheHeaderRightAfterTheDataAsked) {
  const Bytes data = Pattern(kP, 9);
  ASSERT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 3, 1, 9), Concat(Header({0x97, 0x00, 'B', 'A', 'D'}), data))));
  // 1,536 bytes: 1,024 data bytes, header at 1,024; 3,584: header at 3,072.
  for (std::uint8_t n : {3, 7}) {
    const Result r = In(*d, VxCdb(kReadVxPage, 0, 3, 1, n), n * 512u);
    ASSERT_TRUE(Good(r));
    const std::size_t h = (n - 1) * 512u;
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + h), Bytes(data.begin(), data.begin() + h));
    EXPECT_EQ(r.data[h], 0x97);
    EXPECT_EQ(r.data[h + 2], 'B');
  }
  // A read starting at sector 4 (plane 1) gives the second half.
  const Result r = In(*d, VxCdb(kReadVxPage, 0, 3, 1, 5, 4), 5 * 512);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 2048), Bytes(data.begin() + 2048, data.end()));
}

TEST_F(FlashCommands, ErasedPagesReadAllOnesAndEraseBringsPagesBack) {
  Result r = In(*d, VxCdb(kReadVxPage, 0, 4, 0, 9), 9 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.data, Bytes(9 * 512, 0xFF));  // header bytes 18 and 29 included: invalid, not good

  ASSERT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 4, 0, 9), Concat(Header({0x87}), Bytes(kP, 0)))));
  d->ResetCounters();
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x11, 0x00, 0x00, 0x04, 0, 0, 0x08, 0, 0})));
  EXPECT_EQ(d->Counters().erases, 2u);  // both planes of the native block
  r = In(*d, VxCdb(kReadVxPage, 0, 4, 0, 9), 9 * 512);
  EXPECT_EQ(r.data, Bytes(9 * 512, 0xFF));
}

TEST_F(FlashCommands, SwapCodePagesSideBySideAreAddressedBySector) {
  // Pages i = 0, 1 of a copy with VXPlane 2: page 0, sectors 0 and 4.
  for (std::uint8_t i = 0; i < 2; ++i) {
    const Bytes body = Pattern(2048, i);
    ASSERT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 5, 0, 5, i * 4), Concat(Header({0xD2, 'S', 'W', 'A', 'P', i}), body))));
  }
  const Result r = In(*d, VxCdb(kReadVxPage, 0, 5, 0, 9), 9 * 512);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 2048), Pattern(2048, 0));
  EXPECT_EQ(Bytes(r.data.begin() + 2048, r.data.begin() + 4096), Pattern(2048, 1));
  EXPECT_EQ(r.data[kP + 5], 0);  // header of the first page read (plane 0)
  // A write that runs past the native page is refused.
  EXPECT_EQ(SenseOf(Out(*d, VxCdb(kWriteVxPage, 0, 5, 1, 6, 4), Bytes(6 * 512, 0)).reply), sense::kInvalidField);
  EXPECT_EQ(SenseOf(In(*d, VxCdb(kReadVxPage, 0, 8, 0, 9), 9 * 512).reply), sense::kInvalidField);  // block 8
}

TEST_F(FlashCommands, RewritingAPageWithoutEraseAndsTheBits) {
  ASSERT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 1, 2, 9), Concat(Header({0x87, 1}), Bytes(kP, 0xF0)))));
  ASSERT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 1, 2, 9), Concat(Header({0x87, 1}), Bytes(kP, 0x3C)))));
  const Result r = In(*d, VxCdb(kReadVxPage, 0, 1, 2, 9), 9 * 512);
  EXPECT_EQ(r.data[0], 0x30);
  EXPECT_EQ(d->Counters().reprograms, 2u);  // both physical pages, second time
}

TEST(FlashDefectsThroughCommands, BadBlocksFailEraseAndWriteAndReadUncorrectable) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.defects.factory_bad = {sim::PhysBlock{0, 1, 6}};
  cfg.profile.defects.grown_bad = {sim::GrownBadBlock{sim::PhysBlock{0, 0, 7}, 1}};
  TestDrive d(cfg);
  MakeFlashReady(*d);

  EXPECT_EQ(SenseOf(Exec(*d, {0xE0, 0x11, 0, 0, 6, 0, 0, 0x08, 0, 0}).reply), sense::kEraseFailure);
  EXPECT_EQ(SenseOf(Out(*d, VxCdb(kWriteVxPage, 0, 6, 0, 9), Bytes(9 * 512, 0)).reply), sense::kWriteError);
  const Result r = In(*d, VxCdb(kReadVxPage, 0, 6, 0, 9), 9 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.data[kP + 29] & 0x20, 0x20);  // plane 1 failed to decode
  EXPECT_EQ(r.data[kP + 160] & 0x01, 0x01);
  EXPECT_EQ(Bytes(r.data.begin() + 2048, r.data.begin() + 4096), Bytes(2048, 0x00));
  EXPECT_EQ(In(*d, {0xE0, 0x00, 0x02, 0x03, 0x31, 0x00, 0x01, 0, 0, 0}, 1).data[0], 0x02);

  // Block 7 goes bad after its first erase: the write still works, the second erase fails.
  EXPECT_TRUE(Good(Exec(*d, {0xE0, 0x11, 0, 0, 7, 0, 0, 0x08, 0, 0})));
  EXPECT_EQ(SenseOf(Exec(*d, {0xE0, 0x11, 0, 0, 7, 0, 0, 0x08, 0, 0}).reply), sense::kEraseFailure);
}

TEST_F(FlashCommands, EccStatusBitsFollowTheBitErrors) {
  ASSERT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 2, 3, 9), Concat(Header({0x87}), Bytes(kP, 0x11)))));
  d->WithState([](sim::DriveState& s) {
    const auto parts = sim::CurrentMap(s).NativeBlockParts(2);
    s.nand.SetBitErrors(sim::PhysPage{parts[0], 3}, {12, 33});  // correctable, unhealthy
    s.nand.SetBitErrors(sim::PhysPage{parts[1], 3}, {0, 41});   // uncorrectable (limit 40)
  });
  const Result r = In(*d, VxCdb(kReadVxPage, 0, 2, 3, 9), 9 * 512);
  ASSERT_TRUE(Good(r));
  const std::uint8_t* s = r.data.data() + kP;
  EXPECT_EQ(s[0], 0x87);
  EXPECT_EQ(s[28], 0x02);
  EXPECT_EQ(s[29], 0x20);   // plane 1 decode failure
  EXPECT_EQ(s[30], 0x01);   // plane 0 unhealthy
  EXPECT_EQ(s[31], 41);
  EXPECT_EQ(Bytes(s + 128, s + 132), (Bytes{12, 33, 0, 41}));
  EXPECT_EQ(s[160], 0x01);
  EXPECT_EQ(r.data[0], 0x11);
  EXPECT_NE(r.data[3072], 0x11);  // the failed frame comes back damaged
  EXPECT_EQ(ReadStatusByte(), 0x02);
  // A clean read clears the read status again.
  In(*d, VxCdb(kReadVxPage, 0, 0, 0, 9), 9 * 512);
  EXPECT_EQ(ReadStatusByte(), 0x00);
}

TEST_F(FlashCommands, FsPagesInStationAndEngineForms) {
  // Engine write: 9 bytes, b2 = 0x80 | plane << 3, b7 option; header sector then 2 KiB.
  const Bytes data = Pattern(2048, 5);
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x1B, 0x88, 0x00, 0x03, 0x00, 0x02, 0x10, 0x05}, Concat(Header({0xEF, 0, 0, 0, 0, 0xC5}), data))));
  // Station read: b2 = ((plane | 0xF4) x 8) mod 256 | CE = 0xA8, b7 = first sector 2, 2 data sectors.
  Result r = In(*d, {0xE0, 0x16, 0xA8, 0x00, 0x03, 0x00, 0x02, 0x02, 0x03, 0x00}, 3 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 1024), Bytes(data.begin() + 1024, data.end()));
  EXPECT_EQ(r.data[1024], 0xEF);
  EXPECT_EQ(r.data[1024 + 5], 0xC5);
  // The same page through native addressing: plane 1 of native block 3, page 2.
  r = In(*d, VxCdb(kReadVxPage, 0, 3, 2, 5, 4), 5 * 512);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 2048), data);
  // Engine read: 9 bytes, b7 = option bits, from sector 0.
  r = In(*d, {0xE0, 0x16, 0x88, 0x00, 0x03, 0x00, 0x02, 0x17, 0x05}, 5 * 512);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 2048), data);
  // Erase of that one physical block (CE 0, plane 1).
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x13, 0x08 | 0x20, 0x00, 0x03, 0x00})));
  r = In(*d, {0xE0, 0x16, 0x88, 0x00, 0x03, 0x00, 0x02, 0x00, 0x05}, 5 * 512);
  EXPECT_EQ(r.data, Bytes(5 * 512, 0xFF));
  EXPECT_EQ(SenseOf(Exec(*d, {0xE0, 0x13, 0x10, 0x00, 0x03, 0x00}).reply), sense::kInvalidField);  // plane 2
}

TEST_F(FlashCommands, ProtectedTablePagesAreRaw) {
  const Bytes data = Pattern(2048, 1);
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x1B, 0x60, 0x00, 0x01, 0x00, 0x00, 0x20, 0x04}, data)));
  const Result r = In(*d, {0xE0, 0x16, 0x60, 0x00, 0x01, 0x00, 0x00, 0x20, 0x04}, 2048);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.data, data);
}

TEST_F(FlashCommands, RawTablePageReadRunsOnIntoTheSpareArea) {
  // The station reads a stored sort-out page raw as its sectors and one more:
  // the bytes after the data area are the page's spare area.
  sim::DriveConfig config;
  config.profile = TinyProfile();
  config.profile.spare_bytes = 1024;
  TestDrive wide(config);
  MakeFlashReady(*wide);
  const Bytes data = Pattern(2048, 4);
  ASSERT_TRUE(Good(Out(*wide, {0xE0, 0x1B, 0x60, 0x00, 0x01, 0x00, 0x00, 0x20, 0x04}, data)));
  Result r = In(*wide, {0xE0, 0x16, 0x60, 0x00, 0x01, 0x00, 0x00, 0x20, 0x05}, 5 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 2048), data);
  EXPECT_EQ(Bytes(r.data.begin() + 2048, r.data.end()), Bytes(512, 0xFF));
  // Data and spare end the page: 3 KiB, not 3.5.
  EXPECT_TRUE(Good(In(*wide, {0xE0, 0x16, 0x60, 0x00, 0x01, 0x00, 0x00, 0x20, 0x06}, 6 * 512)));
  EXPECT_EQ(SenseOf(In(*wide, {0xE0, 0x16, 0x60, 0x00, 0x01, 0x00, 0x00, 0x20, 0x07}, 7 * 512).reply),
            sense::kInvalidField);
  // The tiny drive's 64 spare bytes do not hold a fifth sector.
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x1B, 0x60, 0x00, 0x01, 0x00, 0x00, 0x20, 0x04}, data)));
  EXPECT_EQ(SenseOf(In(*d, {0xE0, 0x16, 0x60, 0x00, 0x01, 0x00, 0x00, 0x20, 0x05}, 5 * 512).reply),
            sense::kInvalidField);
}

TEST_F(FlashCommands, StationReadWithBit7TakesAnUnframedPageAsTheFlashHoldsIt) {
  // A page written raw, without a header (as an older controller's table page):
  // the station's 10-byte read with bit 7 gets the sectors as they lie on the
  // flash, no status sector; only the tiny drive's 64 spare bytes follow them.
  const Bytes data = Pattern(2048, 9);
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x1B, 0x68, 0x00, 0x03, 0x00, 0x02, 0x00, 0x04}, data)));
  Result r = In(*d, {0xE0, 0x16, 0x88, 0x00, 0x03, 0x00, 0x02, 0x00, 0x04, 0x00}, 4 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.data, data);
  // From sector 3: the last data sector alone.
  r = In(*d, {0xE0, 0x16, 0x88, 0x00, 0x03, 0x00, 0x02, 0x03, 0x01, 0x00}, 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.data, Bytes(data.begin() + 1536, data.end()));
  EXPECT_EQ(SenseOf(In(*d, {0xE0, 0x16, 0x88, 0x00, 0x03, 0x00, 0x02, 0x00, 0x05, 0x00}, 5 * 512).reply),
            sense::kInvalidField);  // past data and spare
  // Without bit 7 the same page comes framed: three data sectors and the status sector.
  r = In(*d, {0xE0, 0x16, 0x68 & 0x3F, 0x00, 0x03, 0x00, 0x02, 0x00, 0x04, 0x00}, 4 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 1536), Bytes(data.begin(), data.begin() + 1536));
  EXPECT_NE(Bytes(r.data.begin() + 1536, r.data.end()), Bytes(data.begin() + 1536, data.end()));
  // A page with its header keeps the framed answer with bit 7: data, then the header.
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x1B, 0x88, 0x00, 0x03, 0x00, 0x03, 0x10, 0x05},
                       Concat(Header({0xEF, 0, 0, 0, 0, 0xC5}), data))));
  r = In(*d, {0xE0, 0x16, 0x88, 0x00, 0x03, 0x00, 0x03, 0x00, 0x05, 0x00}, 5 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 2048), data);
  EXPECT_EQ(r.data[2048], 0xEF);
}

TEST_F(FlashCommands, PhysicalCycleAddressing) {
  // Block 5, plane 1, page 3: row 47 = c2; column 0x400 (frame 1).
  const Bytes data = Pattern(1024, 2);
  const Bytes write = {0xE0, 0x1A, 0xA0, 0x00, 0x00, 0x00, 47, 0x17, 0x03, 0x04, 0x00, 0x01};
  ASSERT_TRUE(Good(Out(*d, write, Concat(Header({'V', 'U', 'D', 'A'}), data))));
  d->WithState([](sim::DriveState& s) { s.nand.SetBitErrors(sim::PhysPage{{0, 1, 5}, 3}, {0, 9}); });
  const Result r = In(*d, {0xE0, 0x15, 0xA0, 0x00, 0x00, 0x00, 47, 0x07, 0x03, 0x04, 0x00, 0x00}, 3 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 1024), data);
  EXPECT_EQ(r.data[1024], 'V');
  EXPECT_EQ(r.data[1024 + 33], 9);  // frame 1 of the page, the first frame of this read
  EXPECT_EQ(r.data[1024 + 32], 0);  // frame 0 was not read
  EXPECT_EQ(r.data[1024 + 56], 0);
  // The same bytes in FS addressing: CE 0, plane 1, block 5, page 3, sectors 2-3.
  const Result fs = In(*d, {0xE0, 0x16, 0xA8, 0x00, 0x05, 0x00, 0x03, 0x02, 0x03, 0x00}, 3 * 512);
  EXPECT_EQ(Bytes(fs.data.begin(), fs.data.begin() + 1024), data);
  // A row outside the flash is refused.
  EXPECT_EQ(SenseOf(In(*d, {0xE0, 0x15, 0x60, 0, 0xC0, 0, 47, 0x07, 0x03, 0, 0, 0}, 3 * 512).reply),
            sense::kInvalidField);
}

TEST_F(FlashCommands, RawPhysicalTransfersCarryOnlyTheSectorsAsked) {
  // Mode bits 0x60 (CE 0, the flag bit set): block 5, plane 1, page 3 from column 0x200.
  const Bytes data = Pattern(1024, 4);
  const Result w = Out(*d, {0xE0, 0x1A, 0x68, 0x00, 0x00, 0x00, 47, 0x07, 0x02, 0x02, 0x00, 0x01}, data);
  ASSERT_TRUE(Good(w));
  EXPECT_EQ(w.reply.transferred, 1024u);
  d->WithState([&](sim::DriveState& s) {
    const sim::PhysPage page{{0, 1, 5}, 3};
    EXPECT_TRUE(s.nand.IsUnframed(page));  // no header sector was taken from the data
    Bytes stored(2048);
    sim::PageReadInfo info;
    s.nand.Read(page, 0, stored, info);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 512), Bytes(512, 0xFF));
    EXPECT_EQ(Bytes(stored.begin() + 512, stored.begin() + 1536), data);
    EXPECT_EQ(Bytes(stored.begin() + 1536, stored.end()), Bytes(512, 0xFF));
  });
  // The read gives exactly the two sectors, no status sector; one sector alone works too.
  Result r = In(*d, {0xE0, 0x15, 0x60, 0x00, 0x00, 0x00, 47, 0x07, 0x02, 0x02, 0x00, 0x00}, 2 * 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.reply.transferred, 1024u);
  EXPECT_EQ(r.data, data);
  r = In(*d, {0xE0, 0x15, 0x60, 0x00, 0x00, 0x00, 47, 0x07, 0x01, 0x04, 0x00, 0x00}, 512);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.data, Bytes(data.begin() + 512, data.end()));
  // A raw write may not reach into the spare area.
  EXPECT_EQ(SenseOf(Out(*d, {0xE0, 0x1A, 0x60, 0x00, 0x00, 0x00, 47, 0x07, 0x02, 0x06, 0x00, 0x01}, data).reply),
            sense::kInvalidField);
}

TEST_F(FlashCommands, MultiplaneWriteThenReadReportsTimeAndEccMaxima) {
  const Bytes write = {0xE0, 0x79, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10, 0x00, 0x04};
  ASSERT_TRUE(Good(Exec(*d, write)));
  auto memory = [&](std::uint16_t addr, std::uint16_t n) {
    return In(*d, {0xE0, 0x00, 0x02, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0x00,
                   static_cast<std::uint8_t>(n), 0, 0, 0}, n).data;
  };
  EXPECT_EQ(memory(0x069D, 4), (Bytes{0x00, 0x01, 0x38, 0x80}));  // 4 pages x 20,000 ticks
  d->WithState([](sim::DriveState& s) { s.nand.SetBitErrors(sim::PhysPage{{0, 1, 2}, 1}, {0, 17}); });
  Bytes read = write;
  read[1] = 0x74;
  ASSERT_TRUE(Good(Exec(*d, read)));
  EXPECT_EQ(memory(0x069D, 4), (Bytes{0x00, 0x00, 0x1F, 0x40}));  // 4 x 2,000
  EXPECT_EQ(memory(0x06A1, 4), (Bytes{0, 17, 0, 0}));
  // Another mode byte reads the same pattern.
  read[7] = 0x11;
  EXPECT_TRUE(Good(Exec(*d, read)));
  // The pattern itself: 0x55 and 0xAA in every page.
  const Bytes page = In(*d, {0xE0, 0x14, 0x00, 0x00, 0x02, 0x00, 0x03, 0x08, 0x02, 0x00}, 1024).data;
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 4), (Bytes{0x55, 0xAA, 0x55, 0xAA}));
  // A changed byte does not verify: error code 1.
  d->WithState([](sim::DriveState& s) {
    s.nand.Program(sim::PhysPage{sim::CurrentMap(s).NativeBlockParts(2)[0], 0}, 8, Bytes{0x00}, {});
  });
  EXPECT_EQ(SenseOf(Exec(*d, read).reply), sense::kUnrecoveredRead);
  EXPECT_EQ(memory(0x069D, 1), Bytes{0x01});
  // Write-read test of pattern 2 on a fresh block.
  EXPECT_TRUE(Good(Exec(*d, {0xE0, 0x7B, 0x00, 0x00, 0x04, 0x00, 0x00, 0x12, 0x00, 0x04})));
}

TEST(FlashWriteReadTest, EachDataPatternShowsTheProfilesBitErrors) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.pattern_bit_errors = {3, 0, 20};
  TestDrive d(cfg);
  MakeFlashReady(*d);
  struct Case {
    std::uint8_t mode;
    Bytes maxima;
  };
  // Pattern i is mode 0x10 + i; page errors above the pattern's stay; no entry adds none.
  const Case cases[] = {{0x10, {3, 7, 0, 0}}, {0x11, {0, 7, 0, 0}}, {0x12, {20, 20, 0, 0}}, {0x13, {0, 7, 0, 0}},
                        {0x80, {0, 7, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.mode});
    ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x11, 0x00, 0x00, 0x02, 0, 0, 0x08, 0, 0})));  // the erase clears bit errors
    d->WithState([](sim::DriveState& s) { s.nand.SetBitErrors(sim::PhysPage{{0, 1, 2}, 1}, {0, 7}); });
    ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x7B, 0x00, 0x00, 0x02, 0x00, 0x00, c.mode, 0x00, 0x04})));
    EXPECT_EQ(In(*d, {0xE0, 0x00, 0x02, 0x06, 0xA1, 0x00, 0x04, 0, 0, 0}, 4).data, c.maxima);
  }
  // A read on its own (0x74) shows only the page errors.
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x74, 0x00, 0x00, 0x02, 0x00, 0x00, 0x12, 0x00, 0x04})));
  EXPECT_EQ(In(*d, {0xE0, 0x00, 0x02, 0x06, 0xA1, 0x00, 0x04, 0, 0, 0}, 4).data, (Bytes{0, 7, 0, 0}));
}

TEST_F(FlashCommands, PageRulesHitOnePageOfOneBlock) {
  const Bytes page = Concat(Header({0xD2, 'S', 'W', 'A', 'P', 0x01}), Pattern(kP, 9));
  sim::FaultRule write_fail;
  write_fail.op = kWriteVxPage;
  write_fail.address = 3;
  write_fail.page = 2;
  write_fail.times = 0;
  write_fail.sense = sense::kWriteError;
  d->AddFault(write_fail);
  EXPECT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 3, 1, 9), page)));  // another page of the block
  EXPECT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 4, 2, 9), page)));  // the page of another block
  EXPECT_EQ(SenseOf(Out(*d, VxCdb(kWriteVxPage, 0, 3, 2, 9), page).reply), sense::kWriteError);
  // A page rule never hits a command without a page.
  sim::FaultRule no_page;
  no_page.page = 0;
  no_page.times = 0;
  d->AddFault(no_page);
  EXPECT_TRUE(Good(Exec(*d, {0xE0, 0x11, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00})));  // erase
  EXPECT_FALSE(Good(In(*d, VxCdb(kReadVxPage, 0, 3, 0, 9), 9 * 512)));
}

TEST_F(FlashCommands, ACorruptingRuleDamagesTheDeliveryNotTheFlash) {
  const Bytes header = Header({0xD2, 'S', 'W', 'A', 'P', 0x07, 0x00});
  const Bytes data = Pattern(kP, 5);
  ASSERT_TRUE(Good(Out(*d, VxCdb(kWriteVxPage, 0, 2, 1, 9), Concat(header, data))));
  struct Case {
    sim::FaultAction action;
    std::size_t damaged;  // byte of the delivery
  };
  for (const Case& c : {Case{sim::FaultAction::kCorruptData, 0}, Case{sim::FaultAction::kCorruptSpare, kP + 5}}) {
    sim::FaultRule rule;
    rule.op = kReadVxPage;
    rule.address = 2;
    rule.page = 1;
    rule.action = c.action;
    d->AddFault(rule);
    const Bytes good = Concat(data, Bytes(header.begin(), header.begin() + 16));
    const Result first = In(*d, VxCdb(kReadVxPage, 0, 2, 1, 9), 9 * 512);
    ASSERT_TRUE(Good(first));
    for (std::size_t i = 0; i < good.size(); ++i)
      ASSERT_EQ(first.data[i], i == c.damaged ? good[i] ^ 0xFF : good[i]) << i;
    const Result again = In(*d, VxCdb(kReadVxPage, 0, 2, 1, 9), 9 * 512);
    ASSERT_TRUE(Good(again));
    EXPECT_EQ(Bytes(again.data.begin(), again.data.begin() + static_cast<std::ptrdiff_t>(good.size())), good);
  }
}

TEST_F(FlashCommands, ACorruptingRuleLeavesTheDataOfAWriteAlone) {
  const Bytes page = Concat(Header({0xD2, 'S', 'W', 'A', 'P', 0x07, 0x00}), Pattern(kP, 5));
  std::uint8_t at = 1;
  for (const sim::FaultAction action : {sim::FaultAction::kCorruptData, sim::FaultAction::kCorruptSpare}) {
    sim::FaultRule rule;
    rule.op = kWriteVxPage;
    rule.action = action;
    d->AddFault(rule);
    const Result r = Out(*d, VxCdb(kWriteVxPage, 0, 2, at++, 9), page);
    ASSERT_TRUE(Good(r));
    EXPECT_EQ(r.data, page);
  }
}

TEST(FlashDummyCycle, MultiplaneReadFailsWithFeWhileTheDummyCycleIsShortInDdrMode) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.interface_maker = 2;
  cfg.min_dummy_cycle = 0x64;
  TestDrive d(cfg);
  MakeFlashReady(*d);
  const Bytes read = {0xE0, 0x74, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10, 0x00, 0x01};
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x79, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10, 0x00, 0x01})));
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x01, 0x02, 0xC8, 0x41, 0x00, 0x01, 0, 0, 0}, {0x44})));
  // In SDR mode the dummy cycle does not matter.
  EXPECT_TRUE(Good(Exec(*d, read)));
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x39, 0xEF, 0x01, 0x25, 0x00, 0x00, 0x00, 0x01, 0x21, 0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(Good(Exec(*d, read)));
  EXPECT_EQ(In(*d, {0xE0, 0x00, 0x02, 0x06, 0x9D, 0x00, 0x01, 0, 0, 0}, 1).data[0], 0xFE);
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x01, 0x02, 0xC8, 0x41, 0x00, 0x01, 0, 0, 0}, {0x64})));
  EXPECT_TRUE(Good(Exec(*d, read)));
}

}  // namespace
}  // namespace sim_test
