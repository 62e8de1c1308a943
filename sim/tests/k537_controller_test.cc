// A drive of the older K537 controller generation: its memory kinds, DMA forms,
// boot data, flash ID page, recorded jumps, the flash gate, the physical page
// framing, native blocks and the fault keys of its command forms.
#include <gtest/gtest.h>

#include "sim/fault_injection.h"
#include "test_util.h"

namespace sim_test {
namespace {

using sim::DataDirection;

// VX type 1 (one plane a VX block) unless given; one zone of VX blocks per CE.
Bytes K537Boot(std::uint8_t vx_type = 1) {
  Bytes boot(sim::kK537BootDataBytes);
  for (std::size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<std::uint8_t>(i % 251);
  boot[0] = vx_type;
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

Bytes MemoryCdb(std::uint8_t op, std::uint8_t kind, std::uint16_t address, std::uint16_t n) {
  return {0xE0, op, kind, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// FS page commands: [2] plane << 2 | CE, [3-4] block, [5-6] page, [8] sectors.
Bytes FsCdb(std::uint8_t op, std::uint8_t ce, std::uint8_t plane, std::uint16_t block, std::uint16_t page,
            std::uint8_t sectors) {
  return {0xE0, op, static_cast<std::uint8_t>(plane << 2 | ce), static_cast<std::uint8_t>(block >> 8),
          static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page),
          0x00, sectors};
}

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
  for (const Case c : {Case{2, 0x0400, 4, true}, Case{1, 0x0410, 4, true}, Case{6, 0x8000, 64, true},
                       Case{6, 0xFFFC, 4, true}, Case{6, 0x7FFF, 1, false}, Case{3, 0x0000, 4, false},
                       Case{2, 0x0400, 65, false}}) {
    SCOPED_TRACE(::testing::Message() << "kind " << int{c.kind} << " at " << c.address << " bytes " << c.bytes);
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
  EXPECT_EQ(In(*d, MemoryCdb(0x00, 2, 0x9000, 2), 2).data, (Bytes{0x00, 0x00}));
}

TEST(K537ControllerTest, DmaWritesLengthBytesOfAKindAndReadsSectorsOfWorkingMemory) {
  TestDrive d(K537Config());
  const Bytes data = Filled(0x300, 0x11);
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x27, 0x20, 0x00, 0, 0, 0, 0, 0x02, 0x03, 0x00}, data)));
  EXPECT_EQ(In(*d, MemoryCdb(0x00, 2, 0x2000 + 0x2C0, 64), 64).data, Bytes(data.begin() + 0x2C0, data.end()));
  const Result read = In(*d, {0xE0, 0x26, 0x20, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0x00}, 512);
  ASSERT_TRUE(Good(read));
  EXPECT_EQ(read.data, Bytes(data.begin(), data.begin() + 512));
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x27, 0x90, 0x00, 0, 0, 0, 0, 0x06, 0x00, 0x02}, {0x5A, 0xA5})));
  EXPECT_EQ(In(*d, MemoryCdb(0x00, 6, 0x9000, 2), 2).data, (Bytes{0x5A, 0xA5}));
}

TEST(K537ControllerTest, BootDataOfEighteenSectors) {
  TestDrive d(K537Config());
  const Bytes cdb18 = {0xE0, 0x22, 0, 0, 0, 0, 0, 0, 18};
  const Result all = In(*d, cdb18, 9216);
  ASSERT_TRUE(Good(all));
  EXPECT_EQ(all.data, K537Boot());
  EXPECT_FALSE(Good(In(*d, {0xE0, 0x22, 0, 0, 0, 0, 0, 0, 19}, 19 * 512)));
}

TEST(K537ControllerTest, FlashIdOfEveryCeOrOfCeZero) {
  sim::FlashProfile p = TinyProfile();
  p.ce_count = 2;
  TestDrive d(K537Config(p));
  const Result every = In(*d, {0xE0, 0x10, 0x06, 0x90, 0x00, 0x40, 0, 0, 0x01, 0}, 512);
  ASSERT_TRUE(Good(every));
  EXPECT_TRUE(std::equal(p.flash_id.begin(), p.flash_id.end(), every.data.begin()));
  EXPECT_TRUE(std::equal(p.flash_id.begin(), p.flash_id.end(), every.data.begin() + 16));
  const Result first = In(*d, {0xE0, 0x10, 0x00, 0x90, 0x00, 0x20, 0, 0, 0x01, 0}, 512);
  ASSERT_TRUE(Good(first));
  EXPECT_TRUE(std::equal(p.flash_id.begin(), p.flash_id.end(), first.data.begin()));
  EXPECT_EQ(first.data[16], 0x00);
  EXPECT_FALSE(Good(In(*d, {0xE0, 0x10, 0x01, 0x90, 0x00, 0x20, 0, 0, 0x01, 0}, 512)));
}

TEST(K537ControllerTest, FlashCommandsNeedARunningCodeAndJumpsAreRecorded) {
  TestDrive d(K537Config());
  const Bytes read = FsCdb(0x16, 0, 0, 1, 0, 5);
  const Result before = In(*d, read, 5 * 512);
  EXPECT_EQ(SenseOf(before.reply), sim::sense::kCommandSequence);
  MakeFlashReady(*d);
  EXPECT_TRUE(Good(In(*d, read, 5 * 512)));
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x02, 0x12, 0x34, 0x04, 0x00})));
  EXPECT_TRUE(Good(In(*d, read, 5 * 512)));
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x02, 0x00, 0x00, 0x04, 0x00})));  // back to the ROM
  EXPECT_EQ(SenseOf(In(*d, read, 5 * 512).reply), sim::sense::kCommandSequence);
  const auto jumps = d->WithState([](sim::DriveState& s) { return s.jumps; });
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
  EXPECT_TRUE(std::equal(framed.begin() + 512, framed.end(), back.data.begin()));
  // The same page in FS form.
  const Result fs = In(*d, FsCdb(0x16, 0, 0, 0, 0, 2), 2 * 512);
  ASSERT_TRUE(Good(fs));
  EXPECT_TRUE(std::equal(framed.begin() + 512, framed.end(), fs.data.begin()));
  // Framing 0x3: the sectors asked, nothing more, from the column given.
  const Result raw = In(*d, {0xE0, 0x15, 0x3C, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}, 512);
  ASSERT_TRUE(Good(raw));
  EXPECT_TRUE(std::equal(framed.begin() + 512, framed.end(), raw.data.begin()));
  EXPECT_FALSE(Good(In(*d, {0xE0, 0x15, 0x5C, 0, 0, 0, 0, 0, 0x02, 0, 0}, 2 * 512)));
}

TEST(K537ControllerTest, AVxEraseTakesEveryPlaneOfItsBlock) {
  // VX type 4: two planes a VX block, so VX block 3 is row 3 of both planes.
  TestDrive d(K537Config(TinyProfile(), 4));
  MakeFlashReady(*d);
  for (std::uint8_t plane = 0; plane < 2; ++plane)
    ASSERT_TRUE(Good(Out(*d, FsCdb(0x1B, 0, plane, 3, 1, 5), Filled(5 * 512, plane))));
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x11, 0x00, 0x00, 0x03, 0x00, 0x00, 0x08})));
  for (std::uint8_t plane = 0; plane < 2; ++plane) {
    const Result r = In(*d, FsCdb(0x16, 0, plane, 3, 1, 5), 5 * 512);
    ASSERT_TRUE(Good(r));
    EXPECT_TRUE(std::all_of(r.data.begin(), r.data.begin() + 4 * 512, [](std::uint8_t b) { return b == 0xFF; }));
  }
}

TEST(K537ControllerTest, FaultRulesKeyTheBlockAndThePageOfItsForms) {
  TestDrive d(K537Config());
  MakeFlashReady(*d);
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
  EXPECT_FALSE(Good(In(*d, FsCdb(0x16, 0, 1, 5, 0, 5), 5 * 512)));
  EXPECT_TRUE(Good(In(*d, FsCdb(0x16, 0, 1, 6, 0, 5), 5 * 512)));
  EXPECT_FALSE(Good(In(*d, {0xE0, 0x14, 0x00, 0x00, 0x01, 0x00, 0x02, 0x08, 0x05, 0x00}, 5 * 512)));
  EXPECT_TRUE(Good(In(*d, {0xE0, 0x14, 0x00, 0x00, 0x01, 0x00, 0x01, 0x08, 0x05, 0x00}, 5 * 512)));
}

}  // namespace
}  // namespace sim_test
