// Controller state through the SCSI target: reset and re-enumeration, ROM and
// swap-code mode, init-code behaviours, the start-up of init main, set features, CIS.
#include <gtest/gtest.h>

#include <array>

#include "sim/controller_memory.h"
#include "test_util.h"

namespace sim_test {
namespace {

using DD = sim::DataDirection;
using sim::InitCodeKind;
namespace sense = sim::sense;
namespace behaviour = sim::behaviour;

// Byte 4 of operation 0x02 picks the action: 0x03 here resets, 0x04 in `kJumpToRom` returns to the
// ROM, and 0x09 in a later test switches the speed.
const Bytes kReset = {0xE0, 0x02, 0x00, 0x00, 0x03, 0x00, 0, 0, 0, 0};
const Bytes kJumpToRom = {0xE0, 0x02, 0x00, 0x00, 0x04, 0x08, 0, 0, 0, 0};
const Bytes kFlashId = {0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00};
const Bytes kInquiry = {0x12, 0, 0, 0, 0x30, 0};
// TEST UNIT READY is six zero bytes. The parentheses matter: `Bytes{6, 0}` would be a two-byte
// CDB.
const Bytes kTur = Bytes(6, 0);

// Reads `n` bytes at a 16-bit address of a memory space, sent high byte first. It hands back the
// buffer without the status, so callers judge by the bytes; one command takes at most 64 of them.
Bytes ReadMemory(sim::Drive& d, std::uint8_t space, std::uint16_t addr, std::uint8_t n) {
  return In(d, {0xE0, 0x00, space, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0x00, n,
                0, 0, 0}, n).data;
}

Result WriteMemory(sim::Drive& d, std::uint16_t addr, Bytes bytes) {
  // Taken before `bytes` is moved from below. The count is one byte in the CDB, so more than 255
  // bytes would wrap.
  const auto n = static_cast<std::uint8_t>(bytes.size());
  return Out(d, {0xE0, 0x01, 0x02, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0x00, n,
                 0, 0, 0}, std::move(bytes));
}

// The 13-byte form of operation 0x03: load address in bytes 2 and 3, mode in 5, `p7` in 7, sector
// count in 8. The last four bytes are fixed and reach a behaviour as `param_a` 0x1234 and
// `param_b` 0x5678. `sectors` should agree with the size of the upload that goes with it.
Bytes ExecCdb(std::uint16_t addr, std::uint8_t mode, std::uint8_t sectors, std::uint8_t p7 = 0) {
  return {0xE0, 0x03, static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), 0x00, mode, 0x00, p7,
          sectors, 0x12, 0x34, 0x56, 0x78};
}

// An upload recognisable by its leading tag, zero-filled to whole sectors; matchers with a code
// text look for that tag.
Bytes Code(const std::string& tag, std::size_t sectors = 1) {
  Bytes c = Text(tag);
  c.resize(sectors * 512, 0);
  return c;
}

// Controller memory addresses wrap at 16 bits within their space, whatever the
// length; a space past the last is refused.
TEST(ControllerMemory, AccessesWrapWithinTheirSpace) {
  sim::ControllerMemory m;
  const Bytes four = {1, 2, 3, 4};
  // Four bytes from 0xFFFE: 1 and 2 land at 0xFFFE and 0xFFFF, 3 and 4 at 0x0000 and 0x0001 of the
  // same space.
  ASSERT_TRUE(m.Write(1, 0xFFFE, four));
  EXPECT_EQ(m.Bytes(1, 0xFFFE, 2), Bytes({1, 2}));
  EXPECT_EQ(m.Bytes(1, 0x0000, 3), Bytes({3, 4, 0}));
  EXPECT_EQ(m.Byte(1, 0xFFFD), 0);
  EXPECT_EQ(m.Byte(2, 0x0000), 0);
  EXPECT_EQ(m.Byte(0, 0xFFFF), 0);
  Bytes back(4);
  ASSERT_TRUE(m.Read(1, 0xFFFE, back));
  EXPECT_EQ(back, four);
  // Three bytes more than a full turn. Indexes 65534 and 65535 are addresses 0xFFFC and 0xFFFD,
  // still zero; the last three begin again at 0xFFFE and read 1, 2, 3.
  Bytes round(65536 + 3);
  ASSERT_TRUE(m.Read(1, 0xFFFE, round));
  EXPECT_EQ(Bytes(round.end() - 5, round.end()), Bytes({0, 0, 1, 2, 3}));  // once round, then again
  EXPECT_FALSE(m.Write(sim::kMemorySpaces, 0, four));
  EXPECT_FALSE(m.Read(sim::kMemorySpaces, 0, back));
}

TEST(IdPage, EntriesFlagsAndTheSecondRead) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.ce_count = 3;
  cfg.profile.flash_id = {0x50, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  cfg.profile.second_read_id = std::array<std::uint8_t, 8>{0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04, 0x00, 0x00};
  // Bit 2 stands for CE 2; it comes back unchanged in byte 138 of the ID page.
  cfg.profile.defects.open_short_ce_mask = 0x04;
  cfg.model = 17;
  cfg.cell_flags = {0x80, 0x00, 0x95};
  TestDrive d(cfg);
  const Bytes first = In(*d, kFlashId, 512).data;
  // Each CE has a 16-byte entry with its ID in the first eight bytes: CE 2 starts at 32, and the
  // entry of the absent CE 3 at 48 stays zero.
  for (int ce = 0; ce < 3; ++ce)
    EXPECT_EQ(Bytes(first.begin() + 16 * ce, first.begin() + 16 * ce + 8), (Bytes{0x50, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Bytes(first.begin() + 48, first.begin() + 64), Bytes(16, 0x00));  // no CE 3
  EXPECT_EQ(first[136], 17);
  EXPECT_EQ(first[138], 0x04);
  EXPECT_EQ(first[139], 0x07);  // CEs 0-2 share the maker
  EXPECT_EQ(Bytes(first.begin() + 192, first.begin() + 195), (Bytes{0x80, 0x00, 0x95}));
  EXPECT_EQ(ReadMemory(*d, 0, 0x8FF0, 1), Bytes{17});
  Bytes second_cdb = kFlashId;
  // 0x30 in byte 4 asks for the second read, which answers `second_read_id` where the profile has
  // one.
  second_cdb[4] = 0x30;
  const Bytes second = In(*d, second_cdb, 512).data;
  EXPECT_EQ(Bytes(second.begin() + 32, second.begin() + 38), (Bytes{0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04}));
  EXPECT_EQ(second[139], 0x07);
}

TEST(Inquiry, TheRomAnswersItsMakerTagUpToTheAllocationLength) {
  sim::DriveConfig cfg;
  cfg.inquiry_maker_tag = {'D', 'O', 'L', 'V', 0x07};
  TestDrive d(cfg);
  // A 512-byte transfer: the ROM's 64 bytes for the largest allocation length,
  // as many as asked for a smaller one; the rest of the buffer is untouched.
  const Result all = In(*d, {0x12, 0, 0, 0, 0xFF, 0}, 512);
  ASSERT_TRUE(Good(all));
  EXPECT_EQ(all.reply.transferred, 64u);
  EXPECT_EQ(Bytes(all.data.begin() + 40, all.data.begin() + 45), (Bytes{'D', 'O', 'L', 'V', 0x07}));
  EXPECT_EQ(all.data[64], 0xEE);
  // 44 cuts through the five-byte tag at 40: 'V' at byte 43 still arrives, while byte 44, which
  // would be 0x07, keeps the 0xEE filler.
  const Result some = In(*d, {0x12, 0, 0, 0, 44, 0}, 512);
  ASSERT_TRUE(Good(some));
  EXPECT_EQ(some.reply.transferred, 44u);
  EXPECT_EQ(some.data[43], 'V');
  EXPECT_EQ(some.data[44], 0xEE);
  TestDrive plain;
  const Result usual = In(*plain, kInquiry, 48);
  ASSERT_TRUE(Good(usual));
  EXPECT_EQ(Bytes(usual.data.begin() + 40, usual.data.begin() + 45), Text("VXNT1"));
}

TEST(IdPage, ASecondDieAnswersItsOwnIdOnBothPages) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.ce_count = 4;
  cfg.profile.flash_id = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  // Overrides the ID for CE 2 alone. Its first byte is the same 0x98 as the others', so bits 0 to
  // 3 of byte 139 all stay set.
  cfg.profile.ce_flash_ids[2] = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x00};
  TestDrive d(cfg);
  Bytes second_cdb = kFlashId;
  second_cdb[4] = 0x30;
  for (const Bytes& cdb : {kFlashId, second_cdb}) {
    const Bytes page = In(*d, cdb, 512).data;
    for (int ce : {0, 1, 3})
      EXPECT_EQ(Bytes(page.begin() + 16 * ce, page.begin() + 16 * ce + 8),
                (Bytes{0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C}));
    EXPECT_EQ(Bytes(page.begin() + 32, page.begin() + 40), (Bytes{0x98, 0x3C, 0x98, 0xB3, 0x76, 0x72, 0x08, 0x00}));
    EXPECT_EQ(page[139], 0x0F);  // one maker on all four
  }
  sim::FlashProfile bad = cfg.profile;
  // Four CEs are numbered 0 to 3, so an entry for CE 4 is refused. The list is then cleared, so
  // that the entry for CE 0 has to be refused on its own account.
  bad.ce_flash_ids[4] = {};
  EXPECT_FALSE(sim::ValidateProfile(bad).empty());
  bad.ce_flash_ids.clear();
  bad.ce_flash_ids[0] = {};
  EXPECT_FALSE(sim::ValidateProfile(bad).empty());
}

TEST(IdPage, EachReadFormAnswersWhatARunLeftForIt) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.ce_count = 2;
  TestDrive d(cfg);
  const Bytes known = {0xAD, 0xDE, 0x14, 0xAB, 0x42, 0x4A, 0x01, 0x02};
  // The read-ID code leaves another answer for the third set without the
  // alternate bit, and for the plain read.
  d->RegisterInitBehaviour(InitCodeKind::kReadId, sim::ExecMatch{{}, 0x9000, {}, Text("RID")},
                           [&](sim::InitContext& ctx) {
                             std::array<std::uint8_t, 8> id;
                             std::copy(known.begin(), known.end(), id.begin());
                             // Two IDs for the third set cover CE 0 and CE 1; the single one for
                             // the plain read leaves CE 1 with its former answer, which the
                             // `kFlashId` case below checks.
                             ctx.state.id_by_form[sim::IdReadForm::k3] = {id, id};
                             ctx.state.id_by_form[sim::IdReadForm::kPlain] = {id};
                             return sim::ExecOutcome::Ok();
                           });
  const Bytes before = In(*d, kFlashId, 512).data;
  ASSERT_TRUE(Good(Out(*d, ExecCdb(0x9000, 0, 1), Code("RID"))));
  // Builds the 12-byte read for set 1, 2 or 3. Set 1 keeps byte 5 at 0x0E; the other two use 0x04
  // and differ in byte 7, 0x11 or 0x77. The alternate form sets bit 0 of byte 5, so 0x04 becomes
  // 0x05.
  auto variant = [](std::uint8_t set, bool alt) {
    Bytes c = {0xE0, 0x10, 0x08, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    if (set != 1) {
      c[5] = 0x04;
      c[6] = 0x44;
      c[7] = set == 2 ? 0x11 : 0x77;
      c[9] = c[10] = 0x01;
    }
    if (alt) c[5] |= 0x01;
    return c;
  };
  struct Case {
    Bytes cdb;
    bool shows_known_ce0, shows_known_ce1;
  };
  for (const Case& c : {Case{variant(1, false), false, false}, Case{variant(2, false), false, false},
                        Case{variant(3, false), true, true}, Case{variant(3, true), false, false},
                        Case{kFlashId, true, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.cdb));
    const Bytes page = In(*d, c.cdb, 512).data;
    // Compares two truth values, so the new ID showing up in a form it wasn't stored for fails as
    // well as its absence.
    EXPECT_EQ(Bytes(page.begin(), page.begin() + 8) == known, c.shows_known_ce0);
    EXPECT_EQ(Bytes(page.begin() + 16, page.begin() + 24) == known, c.shows_known_ce1);
    if (!c.shows_known_ce1) {
      EXPECT_EQ(Bytes(page.begin() + 16, page.begin() + 24), Bytes(before.begin() + 16, before.begin() + 24));
    }
    // From byte 128 on, the page must be the same for every form tried here: an override touches
    // just the CE entries.
    EXPECT_EQ(Bytes(page.begin() + 128, page.end()), Bytes(before.begin() + 128, before.end()));
  }
}

TEST(Reset, ReenumeratesThroughTheHostWithoutHoldingTheLock) {
  TestDrive d;
  int inquiries = 0;
  // The callback sends a command to the same drive from inside the reset. Were the drive to hold
  // its lock while calling the host, this nested command could not get through, so the lock has to
  // be released first.
  d.host.on_reenumerate = [&] {
    // The tree identifies the drive again while it delivers the arrival.
    if (Good(In(*d, kInquiry, 48))) ++inquiries;
  };
  ASSERT_TRUE(Good(Exec(*d, kReset)));
  EXPECT_EQ(d.host.reenumerations, 1);
  EXPECT_EQ(inquiries, 1);
  EXPECT_EQ(d->Counters().resets, 1u);
  EXPECT_EQ(d->Counters().reenumerations, 1u);
  // Jumping to ROM does not re-enumerate; the speed switch does.
  ASSERT_TRUE(Good(Exec(*d, kJumpToRom)));
  EXPECT_EQ(d.host.reenumerations, 1);
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x02, 0, 0, 0x09, 0x01, 0, 0, 0, 0})));
  EXPECT_EQ(d.host.reenumerations, 2);
  EXPECT_TRUE(d->WithState([](sim::DriveState& s) { return s.high_speed_only; }));
}

TEST(Reset, BootsTheSwapCodeWhenAValidCopyExists) {
  struct Case {
    bool first, second, force_rom, damage_first;
    bool swap;
  };
  for (const Case c : {Case{true, true, false, false, true}, Case{false, true, false, false, true},
                       Case{true, false, false, true, false}, Case{false, false, false, false, false},
                       Case{true, true, true, false, false}}) {
    sim::DriveConfig cfg;
    cfg.profile = TinyProfile();
    cfg.force_rom = c.force_rom;
    TestDrive d(cfg);
    d->WithState([&](sim::DriveState& s) {
      InstallSwapCode(s, c.first, c.second);
      // 99 bit errors spoil page 0 of block 6, in the first copy. The one case that uses this has
      // no second copy, so the drive stays in ROM.
      if (c.damage_first) s.nand.SetBitErrors(sim::PhysPage{{0, 0, 6}, 0}, {99});
    });
    d->ResetCounters();
    ASSERT_TRUE(Good(Exec(*d, kReset)));
    EXPECT_EQ(d->Mode() == sim::ControllerMode::kSwapCode, c.swap);
    EXPECT_EQ(d->Counters().page_reads, 0u);  // the firmware's own reads are not host work
    const Bytes id = In(*d, kFlashId, 512).data;
    // Byte 143 tells a ROM forced by configuration from one entered for lack of a valid copy; both
    // end in the same mode.
    EXPECT_EQ(id[143], c.force_rom ? 1 : 0);
    if (c.swap) {
      EXPECT_EQ(id[144], 0x55);
      EXPECT_EQ(Bytes(id.begin() + 145, id.begin() + 153), Text("641-2.01"));
      EXPECT_TRUE(Good(In(*d, {0xE0, 0x14, 0, 0, 6, 0, 0, 0x08, 0x09, 0}, 9 * 512)));  // firmware knows the flash
    } else {
      EXPECT_NE(id[144], 0x55);
      EXPECT_EQ(Bytes(id.begin() + 145, id.begin() + 158), Text("K641 ROM 1.00"));
    }
  }
}

TEST(Reset, JumpToRomLeavesTheSwapCode) {
  TestDrive d;
  d->WithState([](sim::DriveState& s) { InstallSwapCode(s); });
  // The installed copy is picked up at boot, so the drive needs a power cycle, or a reset as
  // above, before it runs.
  d->PowerCycle();
  ASSERT_EQ(d->Mode(), sim::ControllerMode::kSwapCode);
  ASSERT_TRUE(Good(Exec(*d, kJumpToRom)));
  EXPECT_EQ(d->Mode(), sim::ControllerMode::kRom);
  EXPECT_EQ(In(*d, kFlashId, 512).data[144], 0x00);
  EXPECT_EQ(SenseOf(In(*d, {0xE0, 0x14, 0, 0, 6, 0, 0, 0x08, 0x09, 0}, 9 * 512).reply), sense::kCommandSequence);
}

// Blocks 2 and 5 must be missing from the queue: the setup programs a page in block 2 and marks
// half of block 5 bad. The power cycle comes after both, so the swap code starts with them in
// place.
TEST(Reset, TheSwapCodeKeepsAHiddenFreeQueueOfItsFreeBlocks) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.profile.defects.factory_bad = {{0, 1, 5}};  // native block 5 has a bad half
  TestDrive d(cfg);
  d->WithState([](sim::DriveState& s) {
    InstallSwapCode(s);
    return sim::ProgramNativePage(s, 2, 0, 0, Bytes(512, 0), Bytes(4096, 0x33));  // in use
  });
  d->PowerCycle();
  ASSERT_EQ(d->Mode(), sim::ControllerMode::kSwapCode);
  Bytes queue(1024);
  ASSERT_TRUE(d->WithState([&](sim::DriveState& s) { return s.memory.Read(2, 0xF80, queue); }));
  // Length 4 (big-endian word 0), write position 0 (word 3); zones from byte
  // 16, blocks from byte 349: the erased good blocks 4, 3, 1, 0, highest first.
  EXPECT_EQ(Bytes(queue.begin(), queue.begin() + 8), (Bytes{0, 4, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(queue.begin() + 16, queue.begin() + 21), (Bytes{0, 0, 0, 0, 0}));
  // The queue length is 4, so the fifth byte lies past its end; the zero before it is block 0
  // itself.
  EXPECT_EQ(Bytes(queue.begin() + 349, queue.begin() + 354), (Bytes{4, 3, 1, 0, 0}));
}

TEST(PortTag, SurvivesResetUnlessTheDriveIsToldToClobberIt) {
  Bytes tag = Text("520_07_I_1-3-2");
  tag.resize(32, 0);
  {
    TestDrive d;
    ASSERT_TRUE(Good(WriteMemory(*d, 0x07E0, tag)));
    ASSERT_TRUE(Good(Exec(*d, kReset)));
    EXPECT_EQ(ReadMemory(*d, 2, 0x07E0, 32), tag);
  }
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.clobber_port_tag = true;
  TestDrive d(cfg);
  d->RegisterInitBehaviour(InitCodeKind::kInitI, {std::nullopt, 0xA000, std::nullopt, {}}, behaviour::Succeed());
  // Both a reset and a code run wipe the tag, so it is written afresh on each pass; 0xCC is the
  // pattern the drive leaves.
  for (const Bytes& clobbering : {kReset, ExecCdb(0xA000, 3, 1)}) {
    ASSERT_TRUE(Good(WriteMemory(*d, 0x07E0, tag)));
    const Result r = clobbering[1] == 0x03 ? Out(*d, clobbering, Code("INIT1")) : Exec(*d, clobbering);
    ASSERT_TRUE(Good(r));
    EXPECT_EQ(ReadMemory(*d, 2, 0x07E0, 32), Bytes(32, 0xCC));
  }
}

TEST(InitCode, BehavioursAreChosenByCodeThenModeThenAddress) {
  TestDrive d;
  // Each behaviour leaves its own number at 0x1000, which shows afterwards which of them ran.
  auto mark = [](std::uint8_t v) { return behaviour::WriteMemory(2, 0x1000, {v}); };
  d->RegisterInitBehaviour(InitCodeKind::kOther, {std::nullopt, 0x9000, std::nullopt, {}}, mark(1));
  // Same address as the one before, but with a code text: it wins for the upload starting with
  // RDID, while the upload `other` falls back to the plain address match.
  d->RegisterInitBehaviour(InitCodeKind::kReadId, {std::nullopt, 0x9000, std::nullopt, Text("RDID")}, mark(2));
  d->RegisterInitBehaviour(InitCodeKind::kInitI, {std::nullopt, 0xA000, std::uint8_t{6}, {}}, mark(3));

  ASSERT_TRUE(Good(Out(*d, ExecCdb(0x9000, 0, 1), Code("RDID-code"))));
  EXPECT_EQ(ReadMemory(*d, 2, 0x1000, 1), Bytes{2});
  EXPECT_EQ(d->WithState([](sim::DriveState& s) { return s.running_code; }), InitCodeKind::kReadId);
  ASSERT_TRUE(Good(Out(*d, ExecCdb(0x9000, 0, 1), Code("other"))));
  EXPECT_EQ(ReadMemory(*d, 2, 0x1000, 1), Bytes{1});
  ASSERT_TRUE(Good(Out(*d, ExecCdb(0xA000, 6, 16), Code("init-I", 16))));
  EXPECT_EQ(ReadMemory(*d, 2, 0x1000, 1), Bytes{3});
  EXPECT_EQ(d->Counters().init_runs, 3u);

  // Mode 3 at 0xA000 is a code the drive does not know: the run fails, ROM again.
  EXPECT_EQ(SenseOf(Out(*d, ExecCdb(0xA000, 3, 16), Code("init-I", 16)).reply), sense::kInvalidParameterList);
  EXPECT_EQ(d->Mode(), sim::ControllerMode::kRom);
  EXPECT_FALSE(Good(Exec(*d, {0xE0, 0x11, 0, 0, 1, 0, 0, 0x08, 0, 0})));
}

TEST(InitCode, ContextCarriesTheCommandAndTheUpload) {
  TestDrive d;
  sim::ExecRequest seen;
  d->RegisterInitBehaviour(InitCodeKind::kInit0, {std::nullopt, 0x9000, std::nullopt, Text("INIT0")},
                           [&](sim::InitContext& ctx) {
                             seen = ctx.request;
                             // The whole page takes the value of `p7`, 3 here, so the read at
                             // 0x1600 proves both that the parameter arrived and where
                             // `kInit0Result` lies.
                             Bytes page(512, ctx.request.p7);
                             ctx.state.memory.Write(2, sim::mem::kInit0Result, page);
                             return sim::ExecOutcome::Ok();
                           });
  ASSERT_TRUE(Good(Out(*d, ExecCdb(0x9000, 0, 2, 3), Code("INIT0", 2))));
  EXPECT_EQ(seen.op, 0x03);
  EXPECT_EQ(seen.p7, 3);
  EXPECT_EQ(seen.param_a, 0x1234);
  EXPECT_EQ(seen.param_b, 0x5678);
  EXPECT_EQ(seen.code.size(), 1024u);
  EXPECT_EQ(ReadMemory(*d, 2, 0x1600, 4), Bytes(4, 3));

  // Init I: the boot buffer goes up first, the run turns it into the boot data.
  d->RegisterInitBehaviour(InitCodeKind::kInitI, {std::nullopt, 0xA000, std::nullopt, {}},
                           behaviour::EchoUploadToBootData({{256, {0x10}}, {258, {0x02}}}));
  // Two sectors go up. After the run, bytes 256 and 258 hold the patches, 1023 is the last
  // uploaded byte, and 1024 still reads 0xFF because nothing was uploaded there.
  Bytes boot(1024, 0x00);
  boot[0] = 4;
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x23, 0, 0, 0, 0, 0, 0, 0x02, 0}, boot)));
  ASSERT_TRUE(Good(Out(*d, ExecCdb(0xA000, 6, 16), Code("init-I", 16))));
  const Bytes got = In(*d, {0xE0, 0x22, 0, 0, 0, 0, 0, 0, 0x2E, 0}, 23552).data;
  EXPECT_EQ(got[0], 4);
  EXPECT_EQ(got[256], 0x10);
  EXPECT_EQ(got[258], 0x02);
  EXPECT_EQ(got[1023], 0x00);
  EXPECT_EQ(got[1024], 0xFF);
}

// Two kinds of failure reach the host differently: `Fail` completes the command with the given
// sense, `TransportFailure` leaves it uncompleted, so there is no status to look at.
TEST(InitCode, FailingBehavioursFailTheCommand) {
  TestDrive d;
  d->RegisterInitBehaviour(InitCodeKind::kInitII, {std::uint8_t{0x04}, std::nullopt, std::nullopt, {}},
                           behaviour::Fail(sim::Sense{0x03, 0x11, 0x01}));
  d->RegisterInitBehaviour(InitCodeKind::kInitMain, {std::nullopt, 0x9000, std::nullopt, {}},
                           [](sim::InitContext&) { return sim::ExecOutcome::TransportFailure(); });
  const Result r = Out(*d, {0xE0, 0x04, 0xA0, 0, 0, 0, 0, 0, 0x02, 0}, Code("init-II", 2));
  EXPECT_EQ(SenseOf(r.reply), (sim::Sense{0x03, 0x11, 0x01}));
  EXPECT_FALSE(Out(*d, ExecCdb(0x9000, 0, 1), Code("main")).reply.completed);
}

TEST(InitCode, InitIIIsServedByItsOwnCommand) {
  TestDrive d;
  // The matcher's first field ties the behaviour to operation 0x04, so the same bytes at the same
  // address find no behaviour under 0x03.
  d->RegisterInitBehaviour(InitCodeKind::kInitII, {std::uint8_t{0x04}, 0xA000, std::nullopt, {}}, behaviour::Succeed());
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x04, 0xA0, 0, 0, 0, 0, 0, 0x10, 0}, Code("init-II", 16))));
  EXPECT_EQ(d->WithState([](sim::DriveState& s) { return s.running_code; }), InitCodeKind::kInitII);
  // The same code sent with 0x03 is not init II.
  EXPECT_FALSE(Good(Out(*d, ExecCdb(0xA000, 0, 16), Code("init-II", 16))));
}

TEST(InitMain, TheDriveIsNotReadyForFiveSecondsAfterTheStart) {
  TestDrive d;
  d->RegisterInitBehaviour(InitCodeKind::kInitMain, {std::nullopt, 0x9000, std::nullopt, Text("MAIN")},
                           behaviour::Succeed());
  // What the started init main does: here it finds a second CE.
  d->RegisterInitBehaviour(InitCodeKind::kInitMain, {std::uint8_t{0x09}, std::nullopt, std::nullopt, {}},
                           [](sim::InitContext& ctx) {
                             // Operation 0x09 carries no data, so the code seen here is what the
                             // run at 0x9000 uploaded, all 32 sectors.
                             EXPECT_EQ(ctx.request.code.size(), 32u * 512);
                             std::copy_n(ctx.state.id_page.begin(), 8, ctx.state.id_page.begin() + 16);
                             return sim::ExecOutcome::Ok();
                           });
  ASSERT_TRUE(Good(Out(*d, ExecCdb(0x9000, 0, 32), Code("MAIN", 32))));
  ASSERT_TRUE(Good(Exec(*d, Bytes{0xE0, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));

  EXPECT_EQ(SenseOf(In(*d, kFlashId, 512).reply), sense::kBecomingReady);
  EXPECT_EQ(SenseOf(Exec(*d, kTur).reply), sense::kBecomingReady);
  // INQUIRY is answered even while the drive is not ready, as SCSI expects of it.
  EXPECT_TRUE(Good(In(*d, kInquiry, 48)));
  // Steps the test's own clock to either side of the limit: still not ready at 4999 ms, ready at
  // exactly 5000.
  d.clock.Advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(SenseOf(In(*d, kFlashId, 512).reply), sense::kBecomingReady);
  d.clock.Advance(std::chrono::milliseconds(1));
  const Result id = In(*d, kFlashId, 512);
  ASSERT_TRUE(Good(id));
  EXPECT_EQ(Bytes(id.data.begin() + 16, id.data.begin() + 22), Bytes(id.data.begin(), id.data.begin() + 6));
}

TEST(InitCode, DmaLoadedCodeStartsWithInitDg) {
  TestDrive d;
  // Matches on operation 0xEE, which has no data phase; address and code text therefore have to
  // come from the earlier upload to 0xC000.
  d->RegisterInitBehaviour(InitCodeKind::kFourthStage, {std::uint8_t{0xEE}, 0xC000, std::nullopt, Text("4TH")},
                           behaviour::Succeed());
  Bytes code = Code("4TH", 32);
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x27, 0xC0, 0x00, 0, 0, 0, 0, 0x20, 0, 0}, code)));
  const Result r = Exec(*d, Bytes{0xE0, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.reply.transferred, 0u);
  EXPECT_EQ(d->WithState([](sim::DriveState& s) { return s.running_code; }), InitCodeKind::kFourthStage);
}

TEST(InitCode, DmaAreaIsApartFromTheRegisters) {
  TestDrive d;
  const Bytes registers = {0x11, 0x22, 0x33, 0x44};
  // Both addresses lie in the range the upload covers: 32 * 512 = 0x4000 bytes from 0xC000 reach
  // 0xFFFF. The registers have to survive it, and reading back through 0x26 must give the code
  // without them.
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x01, 0x02, 0xC0, 0x09, 0x00, 0x04}, registers)));
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x01, 0x02, 0xC9, 0x55, 0x00, 0x04}, registers)));
  Bytes code = Code("4TH", 32);
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x27, 0xC0, 0x00, 0, 0, 0, 0, 0x20, 0, 0}, code)));
  EXPECT_EQ(ReadMemory(*d, 2, 0xC009, 4), registers);
  EXPECT_EQ(ReadMemory(*d, 2, 0xC955, 4), registers);
  const Result back = In(*d, {0xE0, 0x26, 0xC0, 0x00, 0, 0, 0, 0, 0x20, 0, 0}, 32 * 512);
  ASSERT_TRUE(Good(back));
  EXPECT_EQ(back.data, code);
}

TEST(InitCode, CompareCommandMergesThreeSlcBlocksIntoTheBlockItNames) {
  sim::DriveConfig cfg;
  // Block 6 is made to refuse the merge, for the 0x02 case further down.
  cfg.failing_merge_blocks = {6};
  TestDrive d(cfg);
  // The merge needs init code running; without it the command ends in a sequence error, as the
  // command table checks.
  MakeFlashReady(*d);
  // SLC blocks 1, 2 and 3 programmed by the multi-plane write (4 pages each).
  for (std::uint8_t b = 1; b <= 3; ++b) ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x79, 0, 0x00, b, 0x00, 0x00, 0x90, 0x00, 0x04})));
  // Byte 7 names the target; bytes 9 to 14 hold the three source blocks, high byte first: 1, 2 and
  // `third`. Byte 5 is 0x83, as in the compare case of the command table, and the 0x10 sectors
  // sent along are zeros here.
  const auto merge = [&](std::uint8_t target, std::uint8_t third) {
    const Bytes cdb = {0xE0, 0x03, 0xA0, 0x00, 0x00, 0x83, 0x00, target, 0x10, 0x00, 0x01, 0x00, 0x02, 0x00, third};
    return Out(*d, cdb, Bytes(16 * 512, 0));
  };
  const Bytes cache_read = {0xE0, 0x74, 0x00, 0x00, 0x05, 0x00, 0x00, 0x80, 0x00, 0x04};
  EXPECT_FALSE(Good(Exec(*d, cache_read)));  // block 5 holds nothing yet
  ASSERT_TRUE(Good(merge(5, 3)));
  EXPECT_EQ(ReadMemory(*d, 2, 0x069D, 4), (Bytes{0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(ReadMemory(*d, 2, 0x06A9, 1), Bytes{0x00});
  EXPECT_TRUE(Good(Exec(*d, cache_read)));  // every page of block 5 verifies
  // An SLC block without data (block 4 was never programmed) fails the merge: 0x01.
  const Result empty = merge(7, 4);
  EXPECT_EQ(SenseOf(empty.reply), sense::kWriteError);
  EXPECT_EQ(ReadMemory(*d, 2, 0x06A9, 1), Bytes{0x01});
  EXPECT_EQ(ReadMemory(*d, 2, 0x069D, 1), Bytes{0x01});
  // A block that does not take the merge: 0x02, nothing programmed.
  EXPECT_EQ(SenseOf(merge(6, 3).reply), sense::kWriteError);
  EXPECT_EQ(ReadMemory(*d, 2, 0x06A9, 1), Bytes{0x02});
  EXPECT_FALSE(Good(Exec(*d, {0xE0, 0x74, 0x00, 0x00, 0x06, 0x00, 0x00, 0x80, 0x00, 0x01})));
  // A registered compare behaviour takes over; the init main keeps running.
  d->RegisterInitBehaviour(InitCodeKind::kCompare, {}, behaviour::WriteMemory(2, 0x06A9, {0x5A}));
  ASSERT_TRUE(Good(merge(7, 4)));
  EXPECT_EQ(ReadMemory(*d, 2, 0x06A9, 1), Bytes{0x5A});
  // A merge is a command to the running init main and must not replace it as the running code.
  EXPECT_EQ(d->WithState([](sim::DriveState& s) { return s.running_code; }), InitCodeKind::kInitMain);
}

TEST(SetFeature, DdrSwitchFillsTheDqsTable) {
  TestDrive d;
  // Zero beforehand, so the rising values below, 0x08 to 0x10 in steps of 2, are the work of the
  // switch.
  EXPECT_EQ(ReadMemory(*d, 2, 0x0F90, 8), Bytes(8, 0));
  const Bytes ddr = {0xE0, 0x39, 0xEF, 0x01, 0x25, 0x00, 0x00, 0x00, 0x01, 0x23, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(Good(Exec(*d, ddr)));
  EXPECT_EQ(ReadMemory(*d, 2, 0x0F90, 6), (Bytes{0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x00}));
  EXPECT_TRUE(d->WithState([](sim::DriveState& s) { return s.ddr; }));
  const Bytes sdr = {0xE0, 0x39, 0xEF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(Good(Exec(*d, sdr)));
  EXPECT_FALSE(d->WithState([](sim::DriveState& s) { return s.ddr; }));
  const auto log = d->WithState([](sim::DriveState& s) { return s.set_features; });
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], ddr);
}

// With the profile's maker set, only that maker's lines switch the interface.
TEST(SetFeature, OnlyTheMakersLinesSwitchTheInterface) {
  struct Case {
    const char* name;
    std::uint8_t maker;
    std::uint8_t p1, address, param0, mode;
    bool ddr_after;  // starting from SDR, or from DDR when `from_ddr`
    bool from_ddr;
  };
  const Case cases[] = {
      {"Samsung to DDR", 0, 0xEF, 0x02, 0x00, 0x21, true, false},
      {"Hynix to DDR", 1, 0xEF, 0x01, 0x20, 0x21, true, false},
      {"Micron to DDR", 2, 0xEF, 0x01, 0x25, 0x21, true, false},
      {"Toshiba 4 to DDR", 4, 0xEF, 0x80, 0x00, 0x21, true, false},
      {"Toshiba 5 to DDR", 5, 0xEF, 0x80, 0x00, 0x21, true, false},
      {"DQS calibration only", 3, 0xFF, 0x00, 0x00, 0x20, true, false},
      {"Micron's line on Hynix flash", 1, 0xEF, 0x01, 0x25, 0x21, false, false},
      {"Toshiba's line on Micron flash", 2, 0xEF, 0x80, 0x00, 0x21, false, false},
      {"a maker without lines", 3, 0xEF, 0x01, 0x25, 0x21, false, false},
      {"Hynix to SDR", 1, 0xEF, 0x01, 0x00, 0x01, false, true},
      {"Toshiba to SDR", 4, 0xEF, 0x80, 0x01, 0x02, false, true},
      {"the SDR form on Samsung flash keeps DDR", 0, 0xEF, 0x01, 0x00, 0x01, true, true},
      {"clock calibration only", 0, 0xFF, 0x00, 0x00, 0x01, false, true},
      {"another feature address keeps DDR", 2, 0xEF, 0x10, 0x00, 0x01, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DriveConfig cfg;
    cfg.profile = TinyProfile();
    cfg.profile.interface_maker = c.maker;
    TestDrive d(cfg);
    // Sets the flag directly, so the DQS table stays empty; the last check of the loop depends on
    // that.
    if (c.from_ddr) d->WithState([](sim::DriveState& s) { s.ddr = true; });
    const Bytes cdb = {0xE0, 0x39, c.p1, c.address, c.param0, 0x00, 0x00, 0x00, 0x01, c.mode, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(Good(Exec(*d, cdb)));
    EXPECT_EQ(d->WithState([](sim::DriveState& s) { return s.ddr; }), c.ddr_after);
    const auto log = d->WithState([](sim::DriveState& s) { return s.set_features; });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], cdb);
    // The table is filled by the change from SDR to DDR. A drive that was in DDR from the start
    // keeps zeros here, even where DDR remains on.
    const bool filled = c.ddr_after && !c.from_ddr;
    EXPECT_EQ(ReadMemory(*d, 2, 0x0F90, 2), filled ? (Bytes{0x08, 0x0A}) : (Bytes{0x00, 0x00}));
  }
}

// Names block 3 as the only CIS block (boot data 336-338) and gives the header
// of its CIS pages.
Bytes NameCisBlock(sim::DriveState& s) {
  // The block number is stored high byte first: 0x00, 0x03 is block 3.
  s.boot_data[336] = 0x00;
  s.boot_data[337] = 0x03;
  s.boot_data[338] = 0xFF;
  Bytes cis_header(512, 0xFF);
  const Bytes tag = {0x97, 0x00, 'C', 'I', 'S', 0x00, 0x00, 0x00};
  std::copy(tag.begin(), tag.end(), cis_header.begin());
  return cis_header;
}

// A CIS block with a bad-information page and two CIS copies.
void InstallCis(sim::DriveState& s) {
  InstallSwapCode(s);
  const Bytes cis_header = NameCisBlock(s);
  // Starts with 0x97, 0x00 like a CIS page but lacks the letters CIS, so page 0 isn't taken for a
  // copy.
  Bytes bad_header(512, 0xFF);
  bad_header[0] = 0x97;
  bad_header[1] = 0x00;
  sim::ProgramNativePage(s, 3, 0, 0, bad_header, Bytes(4096, 0x00));
  // Writes three copies to pages 1 to 3, of which the last is spoiled below, leaving two readable.
  // Byte i holds copy + i, so the first byte of a reply names the copy it came from.
  for (std::uint8_t copy = 1; copy <= 3; ++copy) {
    Bytes page(4096, 0xFF);
    for (std::size_t i = 0; i < 1024; ++i) page[i] = static_cast<std::uint8_t>(copy + i);
    sim::ProgramNativePage(s, 3, copy, 0, cis_header, page);
  }
  // The newest copy does not read: the one before it is in use.
  s.nand.SetBitErrors(sim::PhysPage{{0, 0, 3}, 3}, {200});
}

TEST(Cis, TheLastGoodCopyIsReadAndGivesTheInquiryData) {
  TestDrive d;
  d->WithState(InstallCis);
  ASSERT_TRUE(Good(Exec(*d, kReset)));
  const Result r = In(*d, {0xE0, 0x38, 0, 0, 0, 0, 0, 0, 0x02, 0}, 1024);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.data[0], 2);
  // Values wrap at a byte: 2 + 1023 = 1025 reads as 1.
  EXPECT_EQ(r.data[1023], static_cast<std::uint8_t>(2 + 1023));
  const Result inq = In(*d, kInquiry, 48);
  // INQUIRY data begins at byte 64 of the CIS, so reply byte 0 is 2 + 64 = 66 and byte 47 is 113.
  EXPECT_EQ(inq.data[0], static_cast<std::uint8_t>(2 + 64));
  EXPECT_EQ(inq.data[47], static_cast<std::uint8_t>(2 + 64 + 47));
}

// A swap code that names its own line answers its maker tag in bytes 40-44;
// the rest of the INQUIRY data is the CIS's.
TEST(Cis, ASwapCodeWithItsOwnMakerTagAnswersItOverTheCis) {
  sim::DriveConfig cfg;
  cfg.swap_code_maker_tag = std::array<std::uint8_t, 5>{'V', 'X', 'N', 'T', '1'};
  TestDrive d(cfg);
  d->WithState(InstallCis);
  ASSERT_TRUE(Good(Exec(*d, kReset)));
  const Result inq = In(*d, kInquiry, 48);
  // Bytes 39 and 45 sit right outside the tag and still hold the CIS values 105 and 111.
  EXPECT_EQ(inq.data[39], static_cast<std::uint8_t>(2 + 64 + 39));
  EXPECT_EQ(Bytes(inq.data.begin() + 40, inq.data.begin() + 45), (Bytes{'V', 'X', 'N', 'T', '1'}));
  EXPECT_EQ(inq.data[45], static_cast<std::uint8_t>(2 + 64 + 45));
}

TEST(Medium, EjectAndLoad) {
  sim::DriveConfig cfg;
  cfg.user_sectors = 64;
  TestDrive d(cfg);
  d->WithState([](sim::DriveState& s) { InstallSwapCode(s); });
  d->PowerCycle();
  // START STOP UNIT: byte 4 is 0x02 to eject, 0x03 to load. TEST UNIT READY shows the difference.
  ASSERT_TRUE(Good(Exec(*d, {0x1B, 0, 0, 0, 0x02, 0})));
  EXPECT_EQ(SenseOf(Exec(*d, kTur).reply), sense::kMediumNotPresent);
  // The controller still answers its vendor commands, the LBA ones too: the
  // station ejects the medium from the system and then writes it through them.
  EXPECT_TRUE(Good(In(*d, {0xE0, 0x17, 0, 0, 0, 0, 0, 0, 0x01, 0}, 512)));
  EXPECT_TRUE(Good(In(*d, kFlashId, 512)));
  ASSERT_TRUE(Good(Exec(*d, {0x1B, 0, 0, 0, 0x03, 0})));
  EXPECT_TRUE(Good(Exec(*d, kTur)));
}

TEST(UserSpace, LbaWritesAndReadsInSwapCodeMode) {
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.user_sectors = 100;
  TestDrive d(cfg);
  d->WithState([](sim::DriveState& s) { InstallSwapCode(s); });
  d->PowerCycle();
  Bytes two(1024);
  for (std::size_t i = 0; i < two.size(); ++i) two[i] = static_cast<std::uint8_t>(i);
  // 0x62 is sector 98, so two sectors fill 98 and 99, the last of the 100.
  ASSERT_TRUE(Good(Out(*d, {0xE0, 0x1C, 0x00, 0x00, 0x00, 0x62, 0, 0, 0x02, 0}, two)));
  const Result r = In(*d, {0xE0, 0x17, 0x00, 0x00, 0x00, 0x61, 0, 0, 0x03, 0}, 1536);
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 512), Bytes(512, 0));  // never written
  EXPECT_EQ(Bytes(r.data.begin() + 512, r.data.end()), two);
  // Sector 99 exists but 99 + 2 passes 100; the whole request is refused.
  EXPECT_EQ(SenseOf(In(*d, {0xE0, 0x17, 0, 0, 0, 0x63, 0, 0, 0x02, 0}, 1024).reply), sense::kLbaOutOfRange);
  Bytes direct(512);
  EXPECT_TRUE(d->ReadUserSectors(0x62, direct));
  EXPECT_EQ(direct, Bytes(two.begin(), two.begin() + 512));
  // The three sectors read are those of the one good command: neither the refused request nor
  // `ReadUserSectors` is counted.
  const sim::DriveCounters c = d->Counters();
  EXPECT_EQ(c.lba_sectors_written, 2u);
  EXPECT_EQ(c.lba_sectors_read, 3u);
}

TEST(Registry, OneRegistryServesABoard) {
  auto registry = std::make_shared<sim::BehaviourRegistry>();
  registry->Register(InitCodeKind::kInitEntry, {std::nullopt, 0x9000, std::nullopt, Text("ENTRY")},
                     behaviour::Succeed());
  sim::DriveConfig cfg;
  cfg.profile = TinyProfile();
  cfg.behaviours = registry;
  TestDrive a(cfg), b(cfg);
  EXPECT_TRUE(Good(Out(*a, ExecCdb(0x9000, 0, 6), Code("ENTRY", 6))));
  EXPECT_TRUE(Good(Out(*b, ExecCdb(0x9000, 0, 6), Code("ENTRY", 6))));
  // The drives must share the one object, not copies: a behaviour registered once then reaches
  // both.
  EXPECT_EQ(&a->Behaviours(), &b->Behaviours());
}

}  // namespace
}  // namespace sim_test
