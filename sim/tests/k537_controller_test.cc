// A drive of the older K537 controller generation: its memory kinds, DMA forms,
// boot data, flash ID page, recorded jumps, the flash gate, the physical page
// framing, native blocks, the fault keys of its command forms, bank-main mode, the
// copy-back and the firmware status.
#include <gtest/gtest.h>

#include "sim/engine_images.h"
#include "sim/fault_injection.h"
#include "test_util.h"

namespace sim_test {
namespace {

using sim::DataDirection;

// VX type 1 (one plane a VX block) unless given; one zone of VX blocks per CE.
Bytes K537Boot(std::uint8_t vx_type = 1) {
  // Must come to 18 sectors of 512 bytes, 9216 in all, since the boot data test compares a full
  // read of that length with this array.
  Bytes boot(sim::kK537BootDataBytes);
  // The pattern repeats every 251 bytes, not 256, so each of the 18 sectors starts on a different
  // value: sector 1 starts at 512 % 251 = 10, sector 2 at 20. A sector returned twice or out of
  // order would fail the comparison.
  for (std::size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<std::uint8_t>(i % 251);
  boot[0] = vx_type;
  // Set after the pattern, which would otherwise leave 59 here. Bytes that a test needs for
  // itself, such as 54 and 55 in the copy-back, keep their pattern values until the test sets
  // them.
  boot[59] = 1;
  return boot;
}

sim::DriveConfig K537Config(sim::FlashProfile profile = TinyProfile(), std::uint8_t vx_type = 1) {
  sim::DriveConfig c;
  c.generation = sim::ControllerGeneration::kK537;
  c.profile = profile;
  c.boot_data = K537Boot(vx_type);
  return c;
}

// Address and count go high byte first, with the kind ahead of them. A write of 2 bytes to kind 6
// at 0x9000 becomes E0 01 06 90 00 00 02.
Bytes MemoryCdb(std::uint8_t op, std::uint8_t kind, std::uint16_t address, std::uint16_t n) {
  return {0xE0, op, kind, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// FS page commands: [2] plane << 2 | CE, [3-4] block, [5-6] page, [8] sectors.
Bytes FsCdb(std::uint8_t op, std::uint8_t ce, std::uint8_t plane, std::uint16_t block, std::uint16_t page,
            std::uint8_t sectors) {
  // The CE has two bits, so it must stay below 4 or it would run into the plane number. Plane 1 on
  // CE 0 gives 0x04.
  return {0xE0, op, static_cast<std::uint8_t>(plane << 2 | ce), static_cast<std::uint8_t>(block >> 8),
          static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page),
          0x00, sectors};
}

// The values wrap at 256, so every 512-byte sector of one fill starts with the seed again. Tests
// rely on this when they look at the first byte of a later sector, and they tell fills apart by
// their seeds.
Bytes Filled(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}

TEST(K537ControllerTest, MemoryKindsOneTwoAndTheBankCode) {
  struct Case {
    std::uint8_t kind;
    std::uint16_t address;
    std::uint16_t bytes;
    bool taken;
  };
  // The cases sit on the edges. 64 bytes are taken and 65 refused. Kind 6 starts at 0x8000, so
  // 0x7FFF is refused, while 4 bytes at 0xFFFC end exactly on 0xFFFF. Kind 3 is refused whatever
  // the address here.
  for (const Case c : {Case{2, 0x0400, 4, true}, Case{1, 0x0410, 4, true}, Case{6, 0x8000, 64, true},
                       Case{6, 0xFFFC, 4, true}, Case{6, 0x7FFF, 1, false}, Case{3, 0x0000, 4, false},
                       Case{2, 0x0400, 65, false}}) {
    SCOPED_TRACE(::testing::Message() << "kind " << int{c.kind} << " at " << c.address << " bytes " << c.bytes);
    // A new drive for each case, so that no read can be satisfied by what an earlier case wrote.
    TestDrive d(K537Config());
    const Bytes data = Filled(c.bytes, 0x30);
    EXPECT_EQ(Good(Out(*d, MemoryCdb(0x01, c.kind, c.address, c.bytes), data)), c.taken);
    const Result back = In(*d, MemoryCdb(0x00, c.kind, c.address, c.bytes), c.bytes);
    EXPECT_EQ(Good(back), c.taken);
    if (c.taken) EXPECT_EQ(back.data, data);
  }
  // The bank code is a store of its own.
  TestDrive d(K537Config());
  ASSERT_TRUE(Good(Out(*d, MemoryCdb(0x01, 6, 0x9000, 2), {0xAA, 0xBB})));
  // The same address through kind 2 still reads as zeros after the kind 6 write.
  EXPECT_EQ(In(*d, MemoryCdb(0x00, 2, 0x9000, 2), 2).data, (Bytes{0x00, 0x00}));
}

TEST(K537ControllerTest, DmaWritesLengthBytesOfAKindAndReadsSectorsOfWorkingMemory) {
  TestDrive d(K537Config());
  const Bytes data = Filled(0x300, 0x11);
  // The write form has its address in bytes 2-3, the kind in byte 8 and the length in bytes 9-10.
  // 0x300 is one and a half sectors, which shows that the length is counted in bytes.
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x27, 0x20, 0x00, 0, 0, 0, 0, 0x02, 0x03, 0x00}, data)));
  // The last 64 of the 768 bytes, at 0x2C0: they are there only if the write went on past its
  // first full sector.
  EXPECT_EQ(In(*d, MemoryCdb(0x00, 2, 0x2000 + 0x2C0, 64), 64).data, Bytes(data.begin() + 0x2C0, data.end()));
  const Result read = In(*d, {0xE0, 0x26, 0x20, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0x00}, 512);
  ASSERT_TRUE(Good(read));
  EXPECT_EQ(read.data, Bytes(data.begin(), data.begin() + 512));
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x27, 0x90, 0x00, 0, 0, 0, 0, 0x06, 0x00, 0x02}, {0x5A, 0xA5})));
  EXPECT_EQ(In(*d, MemoryCdb(0x00, 6, 0x9000, 2), 2).data, (Bytes{0x5A, 0xA5}));
}

TEST(K537ControllerTest, BootDataOfEighteenSectors) {
  TestDrive d(K537Config());
  // Byte 8 counts sectors: 18 * 512 = 9216 bytes is the whole of the boot data, and one sector
  // more is refused rather than padded.
  const Bytes cdb18 = {0xE0, 0x22, 0, 0, 0, 0, 0, 0, 18};
  const Result all = In(*d, cdb18, 9216);
  ASSERT_TRUE(Good(all));
  EXPECT_EQ(all.data, K537Boot());
  EXPECT_FALSE(Good(In(*d, {0xE0, 0x22, 0, 0, 0, 0, 0, 0, 19}, 19 * 512)));
}

TEST(K537ControllerTest, FlashIdOfEveryCeOrOfCeZero) {
  sim::FlashProfile p = TinyProfile();
  // With a second CE the two forms can give different pages: the ID of CE 1 is expected 16 bytes
  // after that of CE 0.
  p.ce_count = 2;
  TestDrive d(K537Config(p));
  const Result every = In(*d, {0xE0, 0x10, 0x06, 0x90, 0x00, 0x40, 0, 0, 0x01, 0}, 512);
  ASSERT_TRUE(Good(every));
  EXPECT_TRUE(std::equal(p.flash_id.begin(), p.flash_id.end(), every.data.begin()));
  EXPECT_TRUE(std::equal(p.flash_id.begin(), p.flash_id.end(), every.data.begin() + 16));
  const Result first = In(*d, {0xE0, 0x10, 0x00, 0x90, 0x00, 0x20, 0, 0, 0x01, 0}, 512);
  ASSERT_TRUE(Good(first));
  EXPECT_TRUE(std::equal(p.flash_id.begin(), p.flash_id.end(), first.data.begin()));
  // A zero here shows that the form for CE 0 leaves the second CE's place empty.
  EXPECT_EQ(first.data[16], 0x00);
  EXPECT_FALSE(Good(In(*d, {0xE0, 0x10, 0x01, 0x90, 0x00, 0x20, 0, 0, 0x01, 0}, 512)));
}

TEST(K537ControllerTest, FlashCommandsNeedARunningCodeAndJumpsAreRecorded) {
  TestDrive d(K537Config());
  const Bytes read = FsCdb(0x16, 0, 0, 1, 0, 5);
  const Result before = In(*d, read, 5 * 512);
  // The refusal has to be the sequence sense, not just any failure, since the same CDB succeeds
  // once code is running.
  EXPECT_EQ(SenseOf(before.reply), sim::sense::kCommandSequence);
  MakeFlashReady(*d);
  EXPECT_TRUE(Good(In(*d, read, 5 * 512)));
  // A jump to a nonzero address keeps the flash commands open. The jump to address 0 below closes
  // them again.
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x02, 0x12, 0x34, 0x04, 0x00})));
  EXPECT_TRUE(Good(In(*d, read, 5 * 512)));
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x02, 0x00, 0x00, 0x04, 0x00})));  // back to the ROM
  EXPECT_EQ(SenseOf(In(*d, read, 5 * 512).reply), sim::sense::kCommandSequence);
  // The lambda returns by value, so the list is a copy that can be examined after WithState has
  // returned.
  const auto jumps = d->WithState([](sim::DriveState& s) { return s.jumps; });
  // Just the two jumps sent by this test are on record, so MakeFlashReady must not leave one of
  // its own there.
  ASSERT_EQ(jumps.size(), 2u);
  EXPECT_EQ(jumps[0], (Bytes{0xE0, 0x02, 0x12, 0x34, 0x04, 0x00}));
}

TEST(K537ControllerTest, PhysicalPagesFramedOrRaw) {
  TestDrive d(K537Config());
  MakeFlashReady(*d);
  // Row 0 of CE 0: the first page; framing 0x9: a header sector, then the data.
  const Bytes framed = Filled(2 * 512, 0x40);
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x1A, 0x9C, 0, 0, 0, 0, 0, 0x02, 0, 0}, framed)));
  const Result back = In(*d, {0xE0, 0x15, 0x9C, 0, 0, 0, 0, 0, 0x02, 0, 0}, 2 * 512);
  ASSERT_TRUE(Good(back));
  // The header sector comes first on the way in, but the data comes first on the way back. So the
  // second sector written is compared with the first sector read, here and in the FS form.
  EXPECT_TRUE(std::equal(framed.begin() + 512, framed.end(), back.data.begin()));
  // The same page in FS form.
  const Result fs = In(*d, FsCdb(0x16, 0, 0, 0, 0, 2), 2 * 512);
  ASSERT_TRUE(Good(fs));
  EXPECT_TRUE(std::equal(framed.begin() + 512, framed.end(), fs.data.begin()));
  // Framing 0x3: the sectors asked, nothing more, from the column given.
  const Result raw = In(*d, {0xE0, 0x15, 0x3C, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}, 512);
  ASSERT_TRUE(Good(raw));
  EXPECT_TRUE(std::equal(framed.begin() + 512, framed.end(), raw.data.begin()));
  // The high half of byte 2 selects the framing, and a value of 0x5 is refused.
  EXPECT_FALSE(Good(In(*d, {0xE0, 0x15, 0x5C, 0, 0, 0, 0, 0, 0x02, 0, 0}, 2 * 512)));
}

TEST(K537ControllerTest, AVxEraseTakesEveryPlaneOfItsBlock) {
  // VX type 4: two planes a VX block, so VX block 3 is row 3 of both planes.
  TestDrive d(K537Config(TinyProfile(), 4));
  MakeFlashReady(*d);
  // Both planes are written first, so that 0xFF bytes afterwards can only come from the erase.
  for (std::uint8_t plane = 0; plane < 2; ++plane)
    ASSERT_TRUE(Good(Out(*d, FsCdb(0x1B, 0, plane, 3, 1, 5), Filled(5 * 512, plane))));
  // The erase names only VX block 3, in bytes 3-4, and no plane.
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x11, 0x00, 0x00, 0x03, 0x00, 0x00, 0x08})));
  for (std::uint8_t plane = 0; plane < 2; ++plane) {
    const Result r = In(*d, FsCdb(0x16, 0, plane, 3, 1, 5), 5 * 512);
    ASSERT_TRUE(Good(r));
    // Of the five sectors read, the four of data are compared; the last one is left out.
    EXPECT_TRUE(std::all_of(r.data.begin(), r.data.begin() + 4 * 512, [](std::uint8_t b) { return b == 0xFF; }));
  }
}

TEST(K537ControllerTest, TheExtraModeByteOfAVxPageIsTheFirstSectorInIt) {
  // VX type 4: a VX page is both planes' pages, one after the other.
  TestDrive d(K537Config(TinyProfile(), 4));
  MakeFlashReady(*d);
  const std::uint8_t s = TinyProfile().page_sectors;
  // Addresses page 1 of VX block 3. A count of s + 1 means s data sectors and the header behind
  // them. With s = 4 the VX page has data sectors 0-7: first = 4 is the start of plane 1's page,
  // while first = 5 would need sectors 5-8 and is refused.
  const auto vx_page = [&](std::uint8_t op, std::uint8_t first, std::uint8_t sectors) {
    return Bytes{0xE0, op, 0x00, 0x00, 0x03, 0x00, 0x01, 0x08, sectors, first};
  };
  ASSERT_TRUE(Good(Out(*d, vx_page(0x19, s, s + 1), Filled((s + 1) * 512u, 0x5A))));
  // It went to plane 1's page of row 3; plane 0's stays erased.
  const Result plane1 = In(*d, FsCdb(0x16, 0, 1, 3, 1, s + 1), (s + 1) * 512u);
  ASSERT_TRUE(Good(plane1));
  EXPECT_EQ(plane1.data[0], 0x5A);
  const Result plane0 = In(*d, FsCdb(0x16, 0, 0, 3, 1, s + 1), (s + 1) * 512u);
  ASSERT_TRUE(Good(plane0));
  // Had the first-sector byte been ignored, the fill would have landed here.
  EXPECT_EQ(plane0.data[0], 0xFF);
  const Result back = In(*d, vx_page(0x14, s, s + 1), (s + 1) * 512u);
  ASSERT_TRUE(Good(back));
  EXPECT_EQ(back.data[0], 0x5A);
  EXPECT_EQ(back.data[s * 512u], 0x5A);  // the stored header behind the data
  // Past the VX page's last sector: refused.
  EXPECT_FALSE(Good(In(*d, vx_page(0x14, s + 1, s + 1), (s + 1) * 512u)));
}

TEST(K537ControllerTest, FaultRulesKeyTheBlockAndThePageOfItsForms) {
  TestDrive d(K537Config());
  MakeFlashReady(*d);
  // The two rules have different op codes, so neither can fail the reads meant for the other. Each
  // pair of reads below changes only the keyed field: block 5 against 6, then page 2 against 1.
  sim::FaultRule block;
  block.op = 0x16;
  block.address = 5;
  block.times = 0;
  d->AddFault(block);
  sim::FaultRule page;
  page.op = 0x14;
  page.page = 2;
  page.times = 0;
  d->AddFault(page);
  // The read is on plane 1, yet the rule matches on plain 5: the plane bits of byte 2 are no part
  // of the key.
  EXPECT_FALSE(Good(In(*d, FsCdb(0x16, 0, 1, 5, 0, 5), 5 * 512)));
  EXPECT_TRUE(Good(In(*d, FsCdb(0x16, 0, 1, 6, 0, 5), 5 * 512)));
  EXPECT_FALSE(Good(In(*d, {0xE0, 0x14, 0x00, 0x00, 0x01, 0x00, 0x02, 0x08, 0x05, 0x00}, 5 * 512)));
  EXPECT_TRUE(Good(In(*d, {0xE0, 0x14, 0x00, 0x00, 0x01, 0x00, 0x01, 0x08, 0x05, 0x00}, 5 * 512)));
}

// --- Bank-main mode, the copy-back, the firmware status ------------------------------------

Bytes DmaCdb(std::uint16_t address, std::uint8_t kind, std::uint16_t n) {
  // Unlike MemoryCdb, the kind comes after the address, in byte 8, and the length may exceed 64
  // bytes.
  return {0xE0, 0x27, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0, 0, 0, 0, kind,
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// The tag replaces the first bytes of the fill. n must be at least the tag's length, or the copy
// would run past the end of the buffer.
Bytes WithTag(const sim::ImageTag& tag, std::size_t n) {
  Bytes b = Filled(n, 0x51);
  std::copy(tag.begin(), tag.end(), b.begin());
  return b;
}

// Both switches have the shape of the jump command but carry 0x03 in byte 4, where the code jumps
// carry 0x04. They differ from each other only in the address, 0xC003 against 0xC006.
const Bytes kBankMainOn = {0xE0, 0x02, 0xC0, 0x03, 0x03, 0x00};
const Bytes kBankMainOff = {0xE0, 0x02, 0xC0, 0x06, 0x03, 0x00};

TEST(K537ControllerTest, BankMainModeNeedsTaggedBankCode) {
  TestDrive d(K537Config());
  // Reads the mode from the drive's state, so the test does not have to infer it from whether a
  // command was accepted.
  const auto bank_main = [&d] { return d->WithState([](sim::DriveState& s) { return s.bank_main; }); };
  EXPECT_FALSE(Good(Exec(*d, kBankMainOn)));
  ASSERT_TRUE(Good(Out(*d, DmaCdb(0x8000, 6, 512), WithTag(sim::kK537BankCodeTag, 512))));
  ASSERT_TRUE(Good(Exec(*d, kBankMainOn)));
  EXPECT_TRUE(bank_main());
  ASSERT_TRUE(Good(Exec(*d, kBankMainOff)));
  EXPECT_FALSE(bank_main());
  // Switched on once more, so that the mode going off below can only be the work of the jump.
  ASSERT_TRUE(Good(Exec(*d, kBankMainOn)));
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x02, 0x00, 0x00, 0x04, 0x00})));  // back to the ROM: a new start
  EXPECT_FALSE(bank_main());
}

// VX type 1 on two planes: VX block n is row n / 2, plane n % 2. Boot bytes 54-55
// give each source's pages (a third of a block at most).
TEST(K537ControllerTest, CopyBackPutsTheSourcesStrongPagesOneAfterTheOtherOntoTheTarget) {
  sim::FlashProfile profile = TinyProfile();
  // Three sources of two pages fill six pages of the target. Eight pages a block also keeps two
  // within the limit of a third.
  profile.pages_per_block = 8;
  sim::DriveConfig cfg = K537Config(profile);
  cfg.boot_data[54] = 0;
  cfg.boot_data[55] = 2;
  TestDrive d(cfg);
  MakeFlashReady(*d);
  const std::uint8_t sectors = cfg.profile.page_sectors;
  const auto vx_page = [&](std::uint8_t op, std::uint16_t block, std::uint16_t page) {
    return Bytes{0xE0, op, 0x00, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block),
                 static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page), 0x08,
                 static_cast<std::uint8_t>(sectors + 1), 0x00};
  };
  // Odd and even blocks are mixed on purpose: 1 and 3 lie on plane 1 and 4 on plane 0, so the copy
  // has to cross planes to reach target 6, which is row 3 of plane 0.
  const std::uint16_t sources[3] = {1, 3, 4};
  for (std::uint16_t k = 0; k < 3; ++k)
    for (std::uint16_t page = 0; page < 2; ++page)
      ASSERT_TRUE(Good(Out(*d, vx_page(0x19, sources[k], page),
                           Filled((sectors + 1) * 512u, static_cast<std::uint8_t>(0x10 * k + page)))));
  // Bytes 7-12 name the three sources and bytes 13-14 the target, each high byte first.
  const Bytes copy_back = {0xE0, 0x02, 0xC8, 0x03, 0x03, 0x00, 0x00, 0, 1, 0, 3, 0, 4, 0, 6};
  EXPECT_FALSE(Good(Exec(*d, copy_back)));  // the code piece is not loaded
  ASSERT_TRUE(Good(Out(*d, DmaCdb(0xC800, 1, 512), WithTag(sim::kK537CopyBackCodeTag, 512))));
  ASSERT_TRUE(Good(Exec(*d, copy_back)));
  for (std::uint16_t k = 0; k < 3; ++k) {
    for (std::uint16_t page = 0; page < 2; ++page) {
      // Page p of source k lands on target page 2k + p, so page 1 of the third source is expected
      // on page 5. The seeds 0x10 * k + page differ for all six pages, so a swap would show.
      const Result r = In(*d, vx_page(0x14, 6, static_cast<std::uint16_t>(2 * k + page)), (sectors + 1) * 512u);
      ASSERT_TRUE(Good(r));
      const Bytes written = Filled((sectors + 1) * 512u, static_cast<std::uint8_t>(0x10 * k + page));
      // A write carries its header sector first and a read returns the data first, hence the
      // offset of one sector. The header sector that was read back is not compared.
      EXPECT_TRUE(std::equal(written.begin() + 512, written.end(), r.data.begin())) << k << " " << page;
    }
  }
}

TEST(K537ControllerTest, FirmwareStatusTellsTheLastPageReadsOutcome) {
  sim::DriveConfig cfg = K537Config();
  // Must be set before the drive is built from the configuration.
  cfg.k537_failing_blocks = {5};
  TestDrive d(cfg);
  MakeFlashReady(*d);
  const std::uint8_t sectors = cfg.profile.page_sectors;
  // 32 bytes of kind 2 memory from 0x02E1. The two that change below are offsets 15 and 19, at
  // 0x02F0 and 0x02F4.
  const auto status = [&d] { return In(*d, MemoryCdb(0x00, 2, 0x02E1, 32), 32).data; };
  const auto read = [&](std::uint16_t block) {
    const Bytes cdb = {0xE0, 0x14, 0x00, 0x00, static_cast<std::uint8_t>(block), 0, 0, 0x08,
                       static_cast<std::uint8_t>(sectors + 1), 0x00};
    return In(*d, cdb, (sectors + 1) * 512u);
  };
  // Block 2 is the only one written, so it gives the clean read at the start and at the end.
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x19, 0x00, 0x00, 0x02, 0, 0, 0x08, static_cast<std::uint8_t>(sectors + 1), 0},
                       Filled((sectors + 1) * 512u, 0x22))));
  ASSERT_TRUE(Good(read(2)));
  EXPECT_EQ(status(), Bytes(32, 0));
  // The command itself succeeds even though nothing decodes. Callers learn of the failure from the
  // status bytes alone.
  ASSERT_TRUE(Good(read(4)));  // erased: no plane decodes
  Bytes failed(32, 0);
  failed[15] = 0x01;
  failed[19] = 0x01;
  EXPECT_EQ(status(), failed);
  ASSERT_TRUE(Good(read(5)));  // configured to fail its read-back
  EXPECT_EQ(status()[19], 0x02);
  // A good read has to clear what the failed ones left behind; the status does not accumulate.
  ASSERT_TRUE(Good(read(2)));
  EXPECT_EQ(status(), Bytes(32, 0));
}

}  // namespace
}  // namespace sim_test
