// The ROM's candidate rows worked out by hand, and its boot from a root page and
// the boot pages of a chain copy.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "sim/controller_memory.h"
#include "sim/rom_boot.h"
#include "test_util.h"

namespace sim_test {
namespace {

TEST(RomCandidates, StandardTableRowsByHand) {
  struct Case {
    std::uint32_t c, d, row;
  };
  const Case cases[] = {
      {0, 0, 0x000000},  {0, 1, 0x00F706},   // T1[1] 06, T2[1] F7, T3[0] 00
      {5, 7, 0x021022},  {8, 19, 0x10FF2F},  // T3[5] 02 with T1[7] 22, T2[7] 10; T3[8] 10
      {9, 0, 0x000400},  {9, 3, 0x0007FF},   // R2 = 4 << d / 2, less 1 and R1 = FF for odd d
      {9, 19, 0x00FFFF},                     // 0x800 - 1 modulo 256
      {10, 0, 0x01F000}, {11, 12, 0x077404}, {13, 19, 0x0ED0F7},  // T4[d mod 10], T5[i], T5[8 + i]
  };
  for (const Case& c : cases) EXPECT_EQ(sim::RomStandardRow(c.c, c.d), c.row) << c.c << "," << c.d;
}

TEST(RomCandidates, BaListRowsByHand) {
  struct Case {
    std::uint32_t l;
    int pass;
    std::uint8_t maker;
    std::uint32_t row;
  };
  const Case cases[] = {
      {0, 0, 0, 0x000000},
      // l = 5: step 13, f = 65 = 0x41, g = P[5] = 05; pass 0 clears bit 0, pass 1 bit 2 (clear already).
      {5, 0, 0, 0x004000},
      {5, 1, 0, 0x004105},
      // l = 17: h = 1, step 25, f = 25 + 0x100 + 1 = 0x11A, g = 0x20.
      {17, 0, 0, 0x011A00},
      {17, 1, 0, 0x011A20},
      // l = 18: f = 0x133, g = 0x3F; pass 1 clears bit 1 unless the maker is 4.
      {18, 1, 2, 0x01313F},
      {18, 1, 4, 0x01333F},
      // l = 100: h = 6, step 0x301, f = 4 x 0x301 + 0x2006 = 0x2C0A less bit 3; g = 0xC4 mod 192.
      {100, 1, 0, 0x2C0204},
      // l = 113: f = 0x601 + 0x4007 = 0x4608, bit 11 of the row cleared.
      {113, 0, 0, 0x460000},
      // l = 128: f = 0x608; OR 0x300000 and bit 11 cleared.
      {128, 0, 0, 0x360000},
      // l = 144: f = 0xC09 (pass 1: less bit 3), g = 9; OR 0xC00000.
      {144, 0, 0, 0xCC0900},
      {144, 1, 0, 0xCC0109},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::RomBaRow(c.l, c.pass, c.maker), c.row) << c.l << "/" << c.pass;
}

TEST(RomCandidates, EachRomCodeVersionWalksItsOwnList) {
  const std::vector<std::uint32_t> standard = sim::RomCandidateRows(0x10, 4);
  ASSERT_EQ(standard.size(), 280u);
  EXPECT_EQ(standard[1], 0x00F706u);
  EXPECT_EQ(standard[9 * 20 + 3], 0x0007FFu);
  for (std::uint8_t version : {0x11, 0x12, 0x13}) {
    const std::vector<std::uint32_t> ba = sim::RomCandidateRows(version, 0);
    ASSERT_EQ(ba.size(), 300u);
    EXPECT_EQ(ba[17], 0x011A00u);        // pass 0
    EXPECT_EQ(ba[150 + 17], 0x011A20u);  // pass 1
  }
  EXPECT_EQ(sim::RomCandidateRows(0x12, 4)[150 + 18], 0x01333Fu);
  EXPECT_TRUE(sim::RomCandidateRows(0x0F, 0).empty());
  EXPECT_TRUE(sim::RomCandidateRows(0x14, 0).empty());
  sim::FlashProfile p = sim::StandardProfile();
  EXPECT_EQ(sim::RomFlashMaker(p), 4);  // 0x98
  p.flash_id[0] = 0x2C;
  EXPECT_EQ(sim::RomFlashMaker(p), 2);
  p.flash_id[0] = 0xEC;
  EXPECT_EQ(sim::RomFlashMaker(p), 0);
}

// A drive of 1,024 blocks of 256 pages a plane, 2 planes, 16 KiB pages. The
// boot information of its root pages lays 23 KB of boot data over two boot
// pages (0 and 1) a block, 8 KB a page: copy 0 in block addresses 0x0012 (FS
// block 9, plane 0) and 0x0013 (block 9, plane 1), copy 1 in 0x0014 and 0x0017;
// none of their pages is a candidate row of either list.
constexpr std::uint32_t kRootRow = 0x00F706;  // standard (0, 1): block address 0xF7, page 6
const sim::PhysPage kRootPage{{0, 1, 123}, 6};
const std::array<sim::PhysBlock, 2> kCopy0 = {sim::PhysBlock{0, 0, 9}, sim::PhysBlock{0, 1, 9}};
const std::array<sim::PhysBlock, 2> kCopy1 = {sim::PhysBlock{0, 0, 10}, sim::PhysBlock{0, 1, 11}};

Bytes Header(std::uint8_t tag) {
  Bytes h(512, 0);
  h[0] = tag;
  const char* text = "VXK641";
  std::copy(text, text + 6, h.begin() + 1);
  return h;
}

struct RomRig {
  RomRig() : drive(Config()) {
    info.assign(1024, 0);
    info[0] = 4;
    const Bytes name = Text("VXK641");
    std::copy(name.begin(), name.end(), info.begin() + 17);
    info[33] = 0x02;  // two FS planes
    info[195] = 1;    // boot pages 0 and 1
    info[252] = 2, info[253] = 8, info[254] = 2, info[256] = 23;
    std::fill(info.begin() + 272, info.begin() + 336, 0xFF);
    const Bytes chains = {0x00, 0x12, 0x00, 0x13};
    std::copy(chains.begin(), chains.end(), info.begin() + 304);
    const Bytes backup = {0x00, 0x14, 0x00, 0x17};
    std::copy(backup.begin(), backup.end(), info.begin() + 320);
    for (std::size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
    // The boot pages carry the boot information as the boot block has it.
    std::copy(info.begin(), info.end(), boot.begin());
    std::copy_n(Text("BOOTDG").begin(), 6, boot.begin() + 17);
    kept.assign(sim::kBootDataBytes, 0x5A);
    drive->WithState([&](sim::DriveState& s) { s.boot_data = kept; });
  }
  static sim::DriveConfig Config() {
    sim::DriveConfig c;
    c.profile = sim::StandardProfile(8, 1);
    return c;
  }
  void Program(const sim::PhysPage& page, std::uint32_t offset, const Bytes& data, const Bytes& header) {
    drive->WithState([&](sim::DriveState& s) { ASSERT_EQ(s.nand.Program(page, offset, data, header), sim::NandResult::kOk); });
  }
  void WriteRoot(const sim::PhysPage& page, std::uint32_t column, std::uint8_t tag = 0xF0) {
    Program(page, column, info, Header(tag));
  }
  // The boot data, 8 KB a page, on the pages of a copy.
  void WriteCopy(const std::array<sim::PhysBlock, 2>& blocks) {
    const std::uint32_t total = std::min<std::uint32_t>(std::uint32_t{info[256]} * 1024, sim::kBootDataBytes);
    for (std::uint32_t n = 0, at = 0; at < total; ++n, at += 8192) {
      const Bytes slice(boot.begin() + at, boot.begin() + std::min(at + 8192, total));
      Program(sim::PhysPage{blocks[n / 2], static_cast<std::uint16_t>(n % 2)}, 0, slice, Header(0xF0));
    }
  }
  // What the ROM boots with: the boot pages' data, their boot information
  // ("BOOTDG") first, as the root page's boot information lays it out.
  Bytes Expected() const {
    Bytes out(sim::kBootDataBytes, 0xFF);
    const std::size_t total = std::min<std::size_t>(std::size_t{info[256]} * 1024, sim::kBootDataBytes);
    std::copy(boot.begin(), boot.begin() + static_cast<std::ptrdiff_t>(total), out.begin());
    return out;
  }
  Bytes BootData() {
    return drive->WithState([](sim::DriveState& s) { return s.boot_data; });
  }

  TestDrive drive;
  Bytes info;
  Bytes boot = Bytes(sim::kBootDataBytes);
  Bytes kept;
};

TEST(RomBoot, BootDataFromCopy0ElseCopy1AsTheRootPageLaysItOut) {
  struct Case {
    const char* name;
    std::function<void(RomRig&)> info;    // changes of the root page's boot information
    std::function<void(RomRig&)> damage;  // after the pages were written
    int copy;                             // -1: the boot data stays
  };
  const auto none = [](RomRig&) {};
  const auto erase = [](sim::PhysBlock a, sim::PhysBlock b) {
    return [a, b](RomRig& r) {
      r.drive->WithState([&](sim::DriveState& s) {
        s.nand.Erase(a);
        s.nand.Erase(b);
      });
    };
  };
  const std::vector<Case> cases = {
      {"both copies good", none, none, 0},
      {"a page of copy 0 uncorrectable", none,
       [](RomRig& r) { r.drive->WithState([](sim::DriveState& s) { s.nand.SetBitErrors({kCopy0[1], 0}, {0, 99}); }); },
       1},
      {"copy 0's second block erased", none, erase(kCopy0[1], kCopy0[1]), 1},
      {"a boot page of copy 0 with another tag", none,
       [](RomRig& r) {
         r.drive->WithState([](sim::DriveState& s) { s.nand.Erase(kCopy0[0]); });
         r.Program({kCopy0[0], 0}, 0, Bytes(8192, 0x00), Header(0x87));
         r.Program({kCopy0[0], 1}, 0, Bytes(8192, 0x00), Header(0xF0));
       },
       1},
      {"copy 0 without a chain block", [](RomRig& r) { r.info[306] = r.info[307] = 0xFF; }, none, 1},
      {"neither copy", none, erase(kCopy0[0], kCopy1[1]), -1},
      {"a boot length past the boot data", [](RomRig& r) { r.info[256] = 24; }, none, -1},
      // The boot information's counts are the ROM's bounds: a chain of at most
      // twelve blocks, a boot page within its page, at most eight boot pages a block.
      {"boot pages of 17 KB on 16 KB pages", [](RomRig& r) { r.info[253] = 17; }, none, -1},
      {"nine boot pages a block", [](RomRig& r) { r.info[254] = 9; }, none, -1},
      {"a chain of thirteen blocks", [](RomRig& r) { r.info[252] = 13; }, none, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RomRig rig;
    c.info(rig);
    rig.WriteRoot(kRootPage, 0x800);
    rig.WriteCopy(kCopy0);
    rig.WriteCopy(kCopy1);
    c.damage(rig);
    rig.drive->ResetCounters();
    rig.drive->PowerCycle();
    const Bytes got = rig.BootData();
    EXPECT_EQ(got, c.copy < 0 ? rig.kept : rig.Expected());
    // A drive the station produced reads as one: the boot pages' string, not the root page's.
    if (c.copy >= 0) EXPECT_EQ(Bytes(got.begin() + 17, got.begin() + 23), Text("BOOTDG"));
    EXPECT_EQ(rig.drive->Counters().page_reads, 0u);  // the ROM's reads are not host work
    const auto booted = rig.drive->WithState([](sim::DriveState& s) { return sim::BootFromRootBlock(s); });
    ASSERT_EQ(booted.has_value(), c.copy >= 0);
    if (!booted) continue;
    EXPECT_EQ(booted->row, kRootRow);
    EXPECT_EQ(booted->column, 0x800);
    EXPECT_EQ(booted->copy, c.copy);
  }
}

TEST(RomBoot, ShorterBootDataLeavesTheRestErased) {
  RomRig rig;
  rig.info[256] = 20;  // 8 + 8 + 4 KB
  rig.WriteRoot(kRootPage, 0);
  rig.WriteCopy(kCopy0);
  rig.drive->PowerCycle();
  const Bytes data = rig.BootData();
  EXPECT_EQ(data, rig.Expected());
  EXPECT_EQ(Bytes(data.begin() + 20 * 1024, data.end()), Bytes(3 * 1024, 0xFF));
}

TEST(RomBoot, TheFirstCleanRootPageOfTheWalk) {
  struct Case {
    const char* name;
    std::function<void(RomRig&)> earlier;  // at the first candidate, row 0 (block 0, plane 0, page 0)
    std::uint32_t row;
    std::uint16_t column;
  };
  const sim::PhysPage first{{0, 0, 0}, 0};
  const std::vector<Case> cases = {
      {"nothing earlier", [](RomRig&) {}, kRootRow, 0x800},
      {"an earlier root page", [&](RomRig& r) { r.WriteRoot(first, 0xC00); }, 0, 0xC00},
      {"an earlier page with the extra-code tag", [&](RomRig& r) { r.WriteRoot(first, 0, 0xF2); }, kRootRow, 0x800},
      {"an earlier root page that does not decode",
       [&](RomRig& r) {
         r.WriteRoot(first, 0x400);
         r.drive->WithState([&](sim::DriveState& s) { s.nand.SetBitErrors(first, {0, 99}); });
       },
       kRootRow, 0x800},
      {"an earlier root page whose boot pages are not there",
       [&](RomRig& r) {
         Bytes other = r.info;
         other[305] = 0x30;  // copy 0 in block address 0x0030: never written
         other[320] = other[321] = 0xFF;
         r.Program(first, 0, other, Header(0xF0));
       },
       kRootRow, 0x800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RomRig rig;
    // Columns 0 and 0x400 of the root page's own page are written but blank.
    rig.WriteRoot(kRootPage, 0x800);
    rig.WriteCopy(kCopy0);
    c.earlier(rig);
    const auto booted = rig.drive->WithState([](sim::DriveState& s) { return sim::BootFromRootBlock(s); });
    ASSERT_TRUE(booted);
    EXPECT_EQ(booted->row, c.row);
    EXPECT_EQ(booted->column, c.column);
    EXPECT_EQ(rig.BootData(), rig.Expected());
  }
}

TEST(RomBoot, TheRomCodeVersionPicksTheCandidateList) {
  // BA candidate l = 17 of pass 1 for maker 4 (0x98): row 0x011A20, block
  // address 0x11A (block 141, plane 0), page 0x20; no row of the standard table.
  const sim::PhysPage ba_page{{0, 0, 141}, 0x20};
  for (std::uint8_t version : {0x10, 0x11, 0x13, 0x14}) {
    SCOPED_TRACE(static_cast<int>(version));
    RomRig rig;
    rig.WriteRoot(ba_page, 0x400);
    rig.WriteCopy(kCopy0);
    rig.drive->WithState([&](sim::DriveState& s) { s.memory.SetByte(0, sim::mem::kModel, version); });
    const bool ba = version >= 0x11 && version <= 0x13;
    const auto booted = rig.drive->WithState([](sim::DriveState& s) { return sim::BootFromRootBlock(s); });
    ASSERT_EQ(booted.has_value(), ba);
    EXPECT_EQ(rig.BootData(), ba ? rig.Expected() : rig.kept);
    if (ba) EXPECT_EQ(booted->row, 0x011A20u);
  }
}

TEST(RomBoot, AResetBootsTheSwapCodeTheRootPageNames) {
  RomRig rig;
  MakeFlashReady(*rig.drive);
  // The swap-code table names native block 6 (card mode 4: 1 way, 2 planes),
  // in the root page's boot information and in the boot pages'.
  for (Bytes* info : {&rig.info, &rig.boot}) (*info)[294] = 0, (*info)[340] = 0x00, (*info)[341] = 0x06;
  // The root page by the 5-cycle write: mode 0xA0, row 00 F7 06, 3 sectors, column 0x0800.
  const Bytes phys = {0xE0, 0x1A, 0xA0, 0x00, 0x00, 0xF7, 0x06, 0x17, 0x03, 0x08, 0x00, 0x01};
  ASSERT_TRUE(Good(Out(*rig.drive, phys, Concat(Header(0xF0), rig.info))));
  // The boot pages by FS writes: mode 0xA0 with the plane in bits 3-4, 17 sectors of 8 KB.
  const std::uint32_t total = 23 * 1024;
  for (std::uint32_t n = 0, at = 0; at < total; ++n, at += 8192) {
    Bytes data(8192, 0x00);
    std::copy(rig.boot.begin() + at, rig.boot.begin() + std::min(at + 8192, total), data.begin());
    const sim::PhysBlock b = kCopy0[n / 2];
    const Bytes fs = {0xE0, 0x1B, static_cast<std::uint8_t>(0xA0 | b.plane << 3), 0x00,
                      static_cast<std::uint8_t>(b.block), 0x00, static_cast<std::uint8_t>(n % 2), 0x13, 17};
    ASSERT_TRUE(Good(Out(*rig.drive, fs, Concat(Header(0xF0), data))));
  }
  Bytes swap(512, 0);
  const Bytes tag = {0xD2, 'S', 'W', 'A', 'P'};
  std::copy(tag.begin(), tag.end(), swap.begin());
  rig.drive->WithState([&](sim::DriveState& s) { sim::ProgramNativePage(s, 6, 0, 0, swap, Bytes(4096, 0x21)); });
  ASSERT_EQ(rig.drive->Mode(), sim::ControllerMode::kInitCode);
  rig.drive->ResetCounters();
  ASSERT_TRUE(Good(Exec(*rig.drive, {0xE0, 0x02, 0x00, 0x00, 0x03, 0x00, 0, 0, 0, 0})));
  EXPECT_EQ(rig.drive->Mode(), sim::ControllerMode::kSwapCode);
  EXPECT_EQ(rig.drive->Counters().page_reads, 0u);
  const Bytes got = In(*rig.drive, {0xE0, 0x22, 0, 0, 0, 0, 0, 0, 46, 0}, sim::kBootDataBytes).data;
  EXPECT_EQ(got, rig.Expected());
}

TEST(RomBoot, WithoutARootPageTheBootDataStays) {
  RomRig rig;
  rig.WriteCopy(kCopy0);  // boot pages alone are not looked at
  rig.drive->PowerCycle();
  EXPECT_EQ(rig.BootData(), rig.kept);
  ASSERT_TRUE(Good(Exec(*rig.drive, {0xE0, 0x02, 0x00, 0x00, 0x03, 0x00, 0, 0, 0, 0})));
  EXPECT_EQ(rig.BootData(), rig.kept);
  EXPECT_EQ(rig.drive->Mode(), sim::ControllerMode::kRom);
}

}  // namespace
}  // namespace sim_test
