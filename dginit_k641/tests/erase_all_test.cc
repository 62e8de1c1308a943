// The erase of all blocks and of the free-queue blocks on a simulated drive of
// two CEs, read back from the command log and the flash's erase counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace {

using dginit_k641::testing::EngineRig;
using dginit_k641::testing::LoggedCommand;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kCes = 2;
constexpr std::uint16_t kRows = 512;  // FS rows (blocks per plane) of a CE
// The value goes to BootInfo and to byte 0x810 of the sort-out buffer; the page reads of the
// checks ask for one sector more.
constexpr std::uint8_t kPageSectors = 32;

sim::FlashProfile EraseProfile(std::uint8_t planes) {
  auto p = sim::StandardProfile(8, kCes);
  p.planes = planes;
  p.blocks_per_plane = kRows;
  p.pages_per_block = 16;
  return p;
}

// (CE, plane, row) of an FS erase.
using Erase = std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>;

// 2 CEs of `planes` FS planes and 512 rows each: 2 x 256 rows per die (zones
// per die 1), native mode one plane; 3D flash when asked.
struct EraseRig : EngineRig {
  // The settings and BootInfo are written before Make, because the constructor reads them. The
  // engine's own members follow after it, as the constructor would overwrite them.
  EraseRig(std::uint8_t planes, bool is3d, bool pseudo = false) : EngineRig(3, EraseProfile(planes)) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    const qv::BootInfo b = Info();
    // The high nibble is the flash type: 4 makes the engine treat the flash as 3D, 1 does not. The
    // low bits are the same in both.
    b.bFS_Card_Mode()[0] = is3d ? 0x42 : 0x12;
    b.bFS_Card_Mode()[1] = 0;
    b.FSPlane(planes);
    b.VXPlane(1);
    b.bFS_ZonePerCE(2);
    // Zones are counted here per plane: four planes with 2 zones each give 8.
    b.bFS_ZonePerCE_1P(static_cast<std::uint8_t>(2 * planes));
    b.bZonePerDie(1);
    b.bSectorPerPage(kPageSectors);
    b.bVX_Card_Mode()[0] = 0;
    std::fill_n(record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    // User pages 0, 1, 2, 3 lead the user page table.
    std::uint8_t* users = record->boot->group0[qv::kBootEntryUserPage];
    for (int i = 0; i < 4; ++i) users[2 * i] = 0, users[2 * i + 1] = static_cast<std::uint8_t>(i);
    engine = Make();
    // The constructor leaves m_bCENum at 1, so without this line the second CE would not be
    // erased.
    engine->m_bCENum = kCes;
    engine->m_bED3PseudoPlane = pseudo ? 1 : 0;
    engine->m_bSortOutBuf[0x810] = kPageSectors;
    RegisterTestCode();
    RunTestCode(*engine);
    // Taken last, so that the commands of the test code stay out of Sent and FsErases.
    mark = host->Commands().size();
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
  std::vector<LoggedCommand> Sent(std::uint8_t op) const {
    std::vector<LoggedCommand> out;
    const auto all = host->Commands();
    // Only commands after the mark count. The size is checked first because the log also accepts
    // short CDBs.
    for (std::size_t i = mark; i < all.size(); ++i)
      if (all[i].cdb.size() > 2 && all[i].cdb[0] == 0xE0 && all[i].cdb[1] == op) out.push_back(all[i]);
    return out;
  }
  // Every FS erase sent, with its flag bits (CDB byte 2 bits 5-7).
  std::map<Erase, std::uint8_t> FsErases() const {
    std::map<Erase, std::uint8_t> out;
    for (const LoggedCommand& c : Sent(0x13)) {
      // Byte 2 holds the CE in bits 0-2 and the plane in bits 3-4; bytes 3 and 4 hold the row,
      // high byte first. A CDB with 0x49, 0x01, 0x2C there is CE 1, plane 1, row 300 with the
      // special-erase bit 0x40.
      const Erase e{c.cdb[2] & 0x07, (c.cdb[2] >> 3) & 0x03, c.cdb[3] * 256 + c.cdb[4]};
      // The map would hide a repeated erase, so a duplicate is reported before it is stored.
      EXPECT_EQ(out.count(e), 0u) << "erased twice";
      out[e] = c.cdb[2] & 0xE0;
    }
    return out;
  }
  // The table lies inside the first sort-out area, at 2793 - 585 = 2208. It has 64 bytes, eight
  // dies for each of eight CEs, and the tag follows directly at 2857.
  std::uint8_t* DieSkip() { return reinterpret_cast<std::uint8_t*>(record->info.get()) + 2793; }
  void TagDieSkip() { std::memcpy(reinterpret_cast<std::uint8_t*>(record->info.get()) + 2857, "MCEDIE", 6); }
  std::unique_ptr<CDgInitK641> engine;
  std::size_t mark = 0;
};

// Every (CE, plane, row) of the flash but those in `spared`, with `flags`.
std::map<Erase, std::uint8_t> AllBut(std::uint8_t planes, const std::set<Erase>& spared, std::uint8_t flags) {
  std::map<Erase, std::uint8_t> out;
  for (std::uint8_t c = 0; c < kCes; ++c)
    for (std::uint8_t p = 0; p < planes; ++p)
      for (std::uint16_t r = 0; r < kRows; ++r)
        if (spared.count(Erase{c, p, r}) == 0) out[Erase{c, p, r}] = flags;
  return out;
}

// --- Erase of all blocks ------------------------------------------------------------------

TEST(DgInitEraseAllTest, EveryBlockButTheSystemBlocksOnceByGeometry) {
  // Erases flash of several geometries in state 3 and checks that the listed system blocks, and no
  // others, are left out. The expected set is worked out from the record's addresses,
  // independently of the engine.
  struct Case {
    const char* name;
    std::uint8_t planes;
    bool is3d, pseudo;
    enEraseType_K641 type;
    int result;
    std::uint8_t flags;
  };
  // Flag 0x40 marks a special erase and 0x20 an SLC erase on 3D flash; the special type on 3D
  // flash carries 0x40 alone. The pseudo-plane setting needs at least two planes on 3D flash and
  // has no effect on other flash.
  const Case cases[] = {
      {"1 plane", 1, false, false, ERASE_TYPE_NORMAL, 1, 0x00},
      {"2 planes", 2, false, false, ERASE_TYPE_NORMAL, 1, 0x00},
      {"4 planes, special erase", 4, false, false, ERASE_TYPE_SPECIAL, 1, 0x40},
      {"3D, 2 planes: SLC", 2, true, false, ERASE_TYPE_NORMAL, 1, 0x20},
      {"3D pseudo plane, 2 planes", 2, true, true, ERASE_TYPE_NORMAL, 1, 0x20},
      {"3D pseudo plane, 4 planes, special", 4, true, true, ERASE_TYPE_SPECIAL, 1, 0x40},
      {"3D pseudo plane, 1 plane: no erase", 1, true, true, ERASE_TYPE_NORMAL, 0, 0x00},
      {"pseudo plane on flash that is not 3D", 2, false, true, ERASE_TYPE_NORMAL, 1, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EraseRig rig(c.planes, c.is3d, c.pseudo);
    // A ReMP whose record lists a root at FS row 5, plane 1, a chain block at FS
    // address 0x0102 and a CIS block at native block (= FS address) 0x00F3.
    rig.engine->m_enMPInitialState = 3;
    SystemBlkInfo& r = rig.engine->m_stSysBlkInfo[0];
    // On one-plane flash a root in plane 1 would not exist, so the plane falls back to 0.
    const std::uint8_t plane = c.planes > 1 ? 1 : 0;
    r.bRootCnt = 1;
    r.stRoot[0][9] = 0;
    r.stRoot[0][10] = 5;
    r.stRoot[0][11] = plane;
    r.wChainBlk[0] = 0x0102;
    r.wCISBlk[0] = 0x00F3;
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoEraseAllBlock(c.type, CHECK_VALUE_NONE), c.result);
    // The special mode must be off again after each run, including the one that fails.
    EXPECT_EQ(rig.engine->m_bSpecialEraseMode, 0);
    if (c.result == 0) {
      EXPECT_TRUE(rig.FsErases().empty());
      continue;
    }
    const unsigned shift = c.planes == 4 ? 2 : c.planes == 2 ? 1 : 0;
    // An FS address is the row times the plane count plus the plane: row 5, plane 1 gives 11 on
    // two planes and 21 on four.
    const std::uint32_t root = (5u << shift) + plane;
    std::set<Erase> spared;
    // The blocks are listed once, in entry 0 of the record, yet they are spared on both CEs.
    for (std::uint8_t ce = 0; ce < kCes; ++ce) {
      if (c.pseudo && c.is3d) {
        // The loop counts FS rows (row pairs on four planes); the record's FS
        // addresses and chain blocks are compared halved.
        for (const std::uint32_t n : {root / 2, 0x0102u / 2, 0x00F3u})
          for (std::uint8_t k = 0; k < 2; ++k) {
            // On two planes n is the row, and both planes are spared. On four planes a row holds
            // two pairs: root 21 / 2 = 10 gives planes 0 and 1 of row 5, and chain 0x81 = 129
            // gives planes 2 and 3 of row 64.
            if (c.planes == 2) spared.insert(Erase{ce, k, static_cast<std::uint16_t>(n)});
            else spared.insert(Erase{ce, static_cast<std::uint8_t>(2 * (n % 2) + k), static_cast<std::uint16_t>(n / 2)});
          }
      } else {
        // The low bits are the plane and the rest is the row. On two planes 0x0102 is plane 0 of
        // row 129 and 0x00F3 is plane 1 of row 121.
        for (const std::uint32_t fs : {root, 0x0102u, 0x00F3u})
          spared.insert(Erase{ce, static_cast<std::uint8_t>(fs & (c.planes - 1)), static_cast<std::uint16_t>(fs >> shift)});
      }
    }
    EXPECT_EQ(rig.FsErases(), AllBut(c.planes, spared, c.flags));
    EXPECT_TRUE(capture.Contains(u"[3]: [Skip Root Block] bMixIdx=0x00, FsZone=0x00, FsBlock=0x05, FsPlane=0x0" +
                                 platform::Format(u"%d", plane) + u"\n"));
    EXPECT_TRUE(capture.Contains(u"[3]: [Skip CIS Block] bMixIdx=0x00, VxZone=0x00, VxBlock=0xF3\n"));
    // The flash agrees with the log.
    const auto first_spared = *spared.begin();
    // Row 300 of CE 1 is not spared in any case, so it must show one erase, and the first spared
    // block none.
    rig.drive->WithState([&](sim::DriveState& s) {
      const auto [ce0, p0, r0] = first_spared;
      EXPECT_EQ(s.nand.EraseCount(sim::PhysBlock{ce0, p0, r0}), 0u);
      EXPECT_EQ(s.nand.EraseCount(sim::PhysBlock{1, 0, 300}), 1u);
    });
  }
}

// With the default record there is nothing to protect, so all blocks of both CEs are erased.
TEST(DgInitEraseAllTest, AFirstProductionSparesNothing) {
  EraseRig rig(2, false);
  rig.engine->DoSetDefaultSystemBlkInfo();
  // Defaults of the record: a root entry with FS zone, block and plane 0xFF.
  EXPECT_EQ(rig.engine->m_stSysBlkInfo[1].stRoot[3],
            (std::array<std::uint8_t, 21>{0, 0, 0, 0, 0, 0, 0, 0, 70, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0}));
  // 0x03FF is the last FS address of a CE here: 512 rows on two planes give addresses 0 to 1023.
  for (const std::uint16_t a : {0, 5, 0x0102, 0x03FF}) EXPECT_EQ(rig.engine->DoCheckSysBlkInfoBlkByFsAddr(0, a), 0);
  EXPECT_EQ(rig.engine->DoEraseAllBlock(ERASE_TYPE_NORMAL, CHECK_VALUE_NONE), 1);
  EXPECT_EQ(rig.FsErases(), AllBut(2, {}, 0x00));
}

// Which list protects the sorting table depends on the state: a first production with an imported
// table uses the engine's record, a ReMP uses BootInfo, and neither falls back to the other.
TEST(DgInitEraseAllTest, SortingTableBlocksOfTheRecordOrOfBootInfo) {
  struct Case {
    const char* name;
    int state;
    int sorting_table;
    bool listed_in_boot;  // BootInfo byte 478 bit 3 with the entry at 372
    int expected;
  };
  const Case cases[] = {
      {"first production with an imported table: the record's entry", 0, 1, false, 1},
      {"first production without a table", 0, 0, false, 0},
      {"ReMP: the entry BootInfo lists", 3, 0, true, 1},
      {"ReMP without the BootInfo bit: the record's entry is not looked at", 3, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EraseRig rig(2, false);
    rig.engine->m_enMPInitialState = c.state;
    rig.engine->m_enSortingTableExist = c.sorting_table;
    // FS zone 0, block 3, plane 1: FS address 7.
    auto& entry = rig.engine->m_stSysBlkInfo[0].bSortTbl[1];
    // Bytes 1, 2 and 6 are zone, block and plane, so the address is 3 x 2 + 1 = 7.
    entry[0] = 0x20, entry[1] = 0, entry[2] = 3, entry[6] = 1;
    const qv::BootInfo b = rig.Info();
    b.bmSortTblListed(c.listed_in_boot);
    // The list has three groups of four bytes. The middle one names zone 0, plane 1 and block 3,
    // the same block as the record's entry.
    const std::uint8_t listed[12] = {0x20, 0xFF, 0xFF, 0xFF, 0x21, 0x00, 0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(listed), std::end(listed), b.SortTblBlk().begin());
    if (!c.listed_in_boot) std::fill_n(b.SortTblBlk().begin() + 4, 4, 0xFF);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoCheckSysBlkInfoBlkByFsAddr(0, 7), c.expected);
    // Address 6 is the same row in plane 0, which shows that the plane takes part in the
    // comparison.
    EXPECT_EQ(rig.engine->DoCheckSysBlkInfoBlkByFsAddr(0, 6), 0);
    EXPECT_EQ(capture.Contains(u"[3]: [Skip Sorting Table Block] bMixIdx=0x00, FSZone=0x00, FSBlock=0x03, FSPlane=0x01\r\n"),
              c.expected == 1);
  }
}

// A set byte in the table excludes a whole die, but only if the tag after the table is present.
TEST(DgInitEraseAllTest, DieSkipTable) {
  struct Case {
    const char* name;
    std::uint8_t planes;
    std::uint8_t zones_per_die;
    bool tagged;
    std::size_t skip_byte;  // CE x 8 + die
    bool skips;
  };
  const Case cases[] = {
      {"CE 1 die 1 skipped", 2, 1, true, 1 * 8 + 1, true},
      {"without the tag the table is cleared", 2, 1, false, 1 * 8 + 1, false},
      {"64 zones per die on 4 planes: one die, die 1 absent", 4, 64, true, 0 * 8 + 1, false},
      {"64 zones per die on 4 planes: die 0 skipped", 4, 64, true, 0 * 8 + 0, true},
      {"no zone count: the CE is one die", 2, 0, true, 1 * 8 + 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EraseRig rig(c.planes, false);
    rig.Info().bZonePerDie(c.zones_per_die);
    // The byte is written to the host's record after construction, so the erase reads the table
    // there and not from a copy made earlier.
    rig.DieSkip()[c.skip_byte] = 1;
    if (c.tagged) rig.TagDieSkip();
    EXPECT_EQ(rig.engine->DoEraseAllBlock(ERASE_TYPE_NORMAL, CHECK_VALUE_NONE), 1);
    std::set<Erase> spared;
    if (c.skips) {
      const std::uint8_t ce = static_cast<std::uint8_t>(c.skip_byte / 8);
      // A die spans zones x planes x 256 addresses. One zone on two planes gives 512, so die 1
      // covers addresses 512 to 1023, rows 256 to 511. With 64 zones on four planes the span is
      // 65536, more than the 2048 addresses of the CE, so everything belongs to die 0.
      const std::uint32_t span = c.zones_per_die == 0 ? 0x10000 : c.zones_per_die * c.planes * 256u;
      const unsigned shift = c.planes == 4 ? 2 : 1;
      for (std::uint32_t n = 0; n < kRows * c.planes; ++n)
        if (n / span == c.skip_byte % 8)
          spared.insert(Erase{ce, static_cast<std::uint8_t>(n & (c.planes - 1)), static_cast<std::uint16_t>(n >> shift)});
    }
    EXPECT_EQ(rig.FsErases(), AllBut(c.planes, spared, 0x00));
    // Without the tag the erase clears the table in the host's record; with it the byte stays.
    EXPECT_EQ(rig.DieSkip()[c.skip_byte], c.tagged ? 1 : 0);
  }
}

// A stop has to end the loop and still switch the special mode off, or later erases would carry
// its flag.
TEST(DgInitEraseAllTest, AStopEndsTheRunAndTheSpecialErase) {
  EraseRig rig(2, false);
  rig.host->StopAtProgressCall(3);  // the reports come at blocks 0, 64 and 128
  platform::DebugCapture capture;
  EXPECT_EQ(rig.engine->DoEraseAllBlock(ERASE_TYPE_SPECIAL, CHECK_VALUE_NONE), 0);
  EXPECT_TRUE(capture.Contains(u"[3]: [DoEraseAllBlock] User stop!\n"));
  const auto erases = rig.FsErases();
  // The third report comes before block 128 is erased, so blocks 0 to 127 are done.
  EXPECT_EQ(erases.size(), 128u);
  for (const auto& [e, flags] : erases) EXPECT_EQ(flags, 0x40);
  EXPECT_EQ(rig.engine->m_bSpecialEraseMode, 0);
  // A later erase of the same engine carries no special-erase bit.
  rig.host->StopAtProgressCall(0);
  // The mark moves forward because the second run erases the same blocks again, which FsErases
  // would report as duplicates.
  rig.mark = rig.host->Commands().size();
  EXPECT_EQ(rig.engine->DoEraseAllBlock(ERASE_TYPE_NORMAL, CHECK_VALUE_NONE), 1);
  EXPECT_EQ(rig.FsErases(), AllBut(2, {}, 0x00));
}

// The checks read pages back after the erase. A failed check is traced but leaves the return value
// at 1.
TEST(DgInitEraseAllTest, ChecksAfterTheErase) {
  // Block (CE 0, plane 0, row 7) keeps a programmed page 2 that reads back
  // uncorrectable: status byte 29 is 0x10.
  const auto damage = [](EraseRig& rig) {
    // The hook outlives this lambda, so the flag is shared and held by value. It makes the damage
    // happen once only.
    auto done = std::make_shared<bool>(false);
    sim::Drive* drive = rig.drive.get();
    rig.host->BeforeCommand([=](const Bytes& cdb) {
      // Waits for the first read (0x16) of row 7, page 2. Programming the page any earlier would
      // be undone by the erase.
      if (*done || cdb.size() < 7 || cdb[1] != 0x16 || cdb[3] != 0 || cdb[4] != 7 || cdb[6] != 2) return;
      *done = true;
      drive->WithState([](sim::DriveState& s) {
        const sim::PhysPage page{sim::PhysBlock{0, 0, 7}, 2};
        const std::vector<std::uint8_t> data(s.config.profile.PageBytes(), 0x00), header(16, 0x11);
        s.nand.Program(page, 0, data, header);
        s.nand.SetBitErrors(page, std::vector<std::uint8_t>(16, 200));
      });
    });
  };
  struct Case {
    const char* name;
    enCheckValueType_K641 check;
    bool damaged;
    std::size_t reads;
    const char16_t* failure;
  };
  // The all-0xFF check reads pages 0 to 3 of a block, while the UECC check stops at its first
  // failing page.
  const Case cases[] = {
      {"all 0xFF: the damaged page fails", CHECK_VALUE_ALL_FF, true, 4, u"[3]: [DoEraseAllBlock] Check All 0xFF Failed(0x10).\n"},
      // An erased page comes as the flash holds it: its status byte reads 0xFF.
      {"UECC: an erased page fails", CHECK_VALUE_UECC, false, 1, u"[3]: [DoEraseAllBlock] Check UECC Failed(0xFF).\n"},
      {"check type 2 checks nothing", static_cast<enCheckValueType_K641>(2), true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EraseRig rig(2, false);
    rig.Info().bZonePerDie(1);
    // One CE only, to keep the reads few.
    rig.engine->m_bCENum = 1;
    if (c.damaged) damage(rig);
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoEraseAllBlock(ERASE_TYPE_NORMAL, c.check), 1);
    // One CE with two planes of 512 rows gives 1024 blocks, and the erase covers all of them
    // whatever the check finds.
    EXPECT_EQ(rig.FsErases().size(), 1024u);
    const auto reads = rig.Sent(0x16);
    if (c.failure == nullptr) {
      EXPECT_TRUE(reads.empty());
      continue;
    }
    EXPECT_TRUE(capture.Contains(c.failure));
    EXPECT_TRUE(capture.Contains(u"[3]: [DoEraseAllBlock] Fail!!-- Check all-FF block failed after Erase all cmd!!\n"));
    if (c.check == CHECK_VALUE_ALL_FF) {
      // Pages 0-3 of every block, mode 0x80, 33 sectors; one failure logged.
      EXPECT_EQ(reads.size(), 1024u * c.reads - 1);  // page 3 of the failed block is not read
      EXPECT_EQ(capture.Count(u"Check All 0xFF Failed"), 1u);
      EXPECT_EQ(reads[0].cdb[8], kPageSectors + 1);
    } else {
      // On erased flash every block fails at its first page, which makes one read and one line per
      // block.
      EXPECT_EQ(capture.Count(u"Check UECC Failed"), 1024u);  // each block at its first page
      EXPECT_EQ(reads.size(), 1024u);
    }
  }
}

// The sector count is checked before the first erase, so a bad value leaves the flash as it was.
TEST(DgInitEraseAllTest, AnUndefinedSectorCountErasesNothing) {
  for (const std::uint8_t s : {0, 255}) {
    EraseRig rig(2, false);
    // Only the sort-out byte is changed. BootInfo still says 32, so the engine must be going by
    // the sort-out buffer.
    rig.engine->m_bSortOutBuf[0x810] = s;
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoEraseAllBlock(ERASE_TYPE_SPECIAL, CHECK_VALUE_NONE), 0);
    EXPECT_TRUE(capture.Contains(u"[3]: [DoEraseAllBlock] Sector size(" + platform::Format(u"%d", s) + u") undefined!!\n"));
    EXPECT_TRUE(rig.FsErases().empty());
    EXPECT_EQ(rig.engine->m_bSpecialEraseMode, 0);
  }
}

// --- Free-queue erase ---------------------------------------------------------------------

struct FreeQueueRig : EraseRig {
  // Lays a free-queue list of (zone, block) pairs into its boot entry. `length` tells how many of
  // them count, and `system_part` how many at the front belong to the system.
  FreeQueueRig(bool is3d, std::vector<std::pair<std::uint8_t, std::uint8_t>> list, std::uint16_t length,
               std::uint16_t system_part)
      : EraseRig(2, is3d) {
    std::uint8_t* entry = record->boot->group0[qv::kBootEntryFreeQueue];
    for (std::size_t i = 0; i < list.size(); ++i) entry[2 * i] = list[i].first, entry[2 * i + 1] = list[i].second;
    Info().wSysBlkListEnd(length);
    Info().wFirstFreeRunEnd(system_part);
  }
  // (zone, block, SLC bit) of every native erase.
  std::vector<std::tuple<int, int, int>> VxErases() const {
    // A vector keeps the order and any repeats, both of which the tests below compare.
    std::vector<std::tuple<int, int, int>> out;
    for (const LoggedCommand& c : Sent(0x11)) out.emplace_back(c.cdb[3], c.cdb[4], c.cdb[7] & 0x01);
    return out;
  }
};

TEST(DgInitFreeQueueEraseTest, ThreeBlocksInSlcForTheSystemPartOn3DFlash) {
  struct Case {
    const char* name;
    bool is3d;
    std::uint8_t vx_card_mode;
    std::vector<std::tuple<int, int, int>> expected;
  };
  const Case cases[] = {
      {"3D: SLC for the first two", true, 0x00, {{0, 5, 1}, {0, 9, 1}, {1, 2, 0}}},
      {"3D with bit 3: SLC for all", true, 0x08, {{0, 5, 1}, {0, 9, 1}, {1, 2, 1}}},
      {"not 3D: no SLC request", false, 0x08, {{0, 5, 0}, {0, 9, 0}, {1, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fourth pair lies beyond the length of 3 and must not be erased. The first two form the
    // system part.
    FreeQueueRig rig(c.is3d, {{0, 5}, {0, 9}, {1, 2}, {3, 3}}, 3, 2);
    rig.Info().bVX_Card_Mode()[0] = c.vx_card_mode;
    EXPECT_EQ(rig.engine->DoEraseFreeQBlock(), 1);
    EXPECT_EQ(rig.VxErases(), c.expected);
    EXPECT_TRUE(rig.Sent(0x19).empty());
    // Three blocks produce a single report, the one at block 0.
    EXPECT_EQ(rig.host->ProgressCalls(), 1u);
  }
}

// The work-around programs one page of 0x55 before or besides the erases, and needs a first block
// to do so.
TEST(DgInitFreeQueueEraseTest, TheWorkAroundPage) {
  {
    SCOPED_TRACE("a list: page 0 of its first block holds 0x55");
    FreeQueueRig rig(false, {{0, 5}, {0, 9}}, 2, 0);
    rig.engine->m_bWorkAroundEraseFlag = 1;
    rig.Info().bmHiddenPageMode(1);
    EXPECT_EQ(rig.engine->DoEraseFreeQBlock(), 1);
    const auto writes = rig.Sent(0x19);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].cdb[3], 0);
    EXPECT_EQ(writes[0].cdb[4], 5);
    // The page is sent with one sector more than its 32: 33 x 512 = 16896 bytes.
    EXPECT_EQ(writes[0].data, Bytes((kPageSectors + 1) * 512u, 0x55));
    // The programmed block is erased like the other one, so the work-around does not shorten the
    // list.
    EXPECT_EQ(rig.VxErases().size(), 2u);
  }
  {
    SCOPED_TRACE("an empty list: nothing programmed, nothing erased");
    FreeQueueRig rig(false, {{0, 5}}, 0, 0);
    rig.engine->m_bWorkAroundEraseFlag = 1;
    EXPECT_EQ(rig.engine->DoEraseFreeQBlock(), 1);
    EXPECT_TRUE(rig.Sent(0x19).empty());
    EXPECT_TRUE(rig.VxErases().empty());
  }
}

TEST(DgInitFreeQueueEraseTest, AStopAtBlockFiveAndALengthAboveTheList) {
  {
    // Twelve equal pairs are enough here, since repeats are not filtered and each one sends its
    // own erase.
    FreeQueueRig rig(false, std::vector<std::pair<std::uint8_t, std::uint8_t>>(12, {0, 1}), 12, 0);
    rig.host->StopAtProgressCall(2);  // reports at blocks 0 and 5
    platform::DebugCapture capture;
    EXPECT_EQ(rig.engine->DoEraseFreeQBlock(), 0);
    // The second report comes before block 5 is erased, so blocks 0 to 4 are done.
    EXPECT_EQ(rig.VxErases().size(), 5u);
    EXPECT_TRUE(capture.Contains(u"[3]: User stop!\n"));
  }
  {
    FreeQueueRig rig(false, {}, 0xFFFF, 0);
    EXPECT_EQ(rig.engine->DoEraseFreeQBlock(), 1);
    // A length of 0xFFFF is cut to 384 entries, which keeps the loop from running past the list.
    EXPECT_EQ(rig.VxErases().size(), 384u);
  }
}

}  // namespace
