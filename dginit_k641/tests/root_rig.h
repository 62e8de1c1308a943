// Simulated drives for the root searches: one root location to test, the
// first candidates of the standard table on a clean flash, and slot 9 with a
// boot layout small enough for the boot block reservation.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "block_table_fixture.h"
#include "sim/drive_state.h"

namespace dginit_k641::testing {

// Scripted quality of candidate locations for the root searches, by row
// address (5-cycle addressing, CE 0). The drive's own map turns a row into its
// physical page, so what a test expects follows from the map alone.
class QualityMap {
 public:
  explicit QualityMap(sim::Drive& drive) : drive_(drive) {}
  // Every read of the row's page sees `errors` bit errors in each frame; the
  // errors come from wear, so the erases of a test do not take them away.
  QualityMap& Noisy(std::uint32_t row, std::uint8_t errors) {
    const std::uint32_t frames =
        drive_.WithState([](sim::DriveState& s) { return s.config.profile.PageBytes() / 1024; });
    return Frames(row, std::vector<std::uint8_t>(frames, errors));
  }
  // The same with a count per frame from frame 0; frame k is the one a test at
  // column k x 0x400 reads.
  QualityMap& Frames(std::uint32_t row, std::vector<std::uint8_t> per_frame) {
    drive_.WithState([&](sim::DriveState& s) {
      const std::optional<sim::PhysPage> page = sim::CurrentMap(s).RowPage(0, row);
      if (!page) {
        ADD_FAILURE() << "row 0x" << std::hex << row << " names no page of the flash";
        return;
      }
      s.nand.SetWornBitErrors(*page, per_frame);
    });
    return *this;
  }
  // Every physical read of the row fails: each test of it fails.
  QualityMap& Failing(std::uint32_t row) {
    sim::FaultRule rule;
    rule.op = cdb::kReadPhysical;
    rule.address = row;
    rule.times = 0;
    drive_.AddFault(rule);
    return *this;
  }

 private:
  sim::Drive& drive_;
};

// Physical block 5, plane 1 of the simulated flash (2 planes, 256 pages): FS
// block 5, block address 11; the root page is page 2 of a 4-page user table.
constexpr std::uint32_t kRootRow = 11u << 8 | 2;
const sim::PhysBlock kRootBlock{0, 1, 5};

struct RootTestRig : TableRig {
  RootTestRig() {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    engine = MakeFor({.fs_planes = 2, .vx_planes = 1, .zones_1p = 8, .vx_zones = 8});
    const qv::BootInfo b = Info();
    b.wPagePerBlock(256);
    b.wUserPageNum(4);
    std::uint8_t* user = record->boot->group0[qv::kBootEntryUserPage];
    for (std::uint8_t i = 0; i < 4; ++i) user[2 * i] = 0, user[2 * i + 1] = i;
    engine->bPageBitNumber = 8;
    auto* t = new _stBitTbl_K641{};
    t->wTblSectorNum = 4;
    t->pbTbl = new std::uint8_t[4 * 512]();
    engine->m_pstBitTbl = t;
    RegisterTestCode();
    std::vector<std::uint8_t> code(512, 0);
    std::copy(kTestCode.begin(), kTestCode.end(), code.begin());
    engine->DoExcuteInitCode(code.data(), 0x9000, 1);
    location = engine->ChangeBlockType(kRootRow);
    location.bColumn[0] = 0x08;  // column 0x800: frame 2
    location.bColumn[1] = 0x00;
  }
  std::uint32_t Erases() {
    return drive->WithState([](sim::DriveState& s) { return s.nand.EraseCount(kRootBlock); });
  }
  std::uint64_t Op(std::uint8_t op) { return drive->Counters().vendor_ops[op]; }
  std::unique_ptr<CDgInitK641> engine;
  _RootBlkStatus_K641 location{};
};

// A flash of 1,024 FS blocks per plane; the first candidates of the standard
// table (c = 0, column 0): d = 0 row 0x000000 (FS block 0, plane 0, page 0),
// d = 1 0x00F706 (block 123, plane 1, page 6), d = 2 0x003F00 (block 0 plane 0
// again), d = 3 0x007380 (block 57, plane 1, page 0x80), d = 4 0x00FFC0 (block
// 127, plane 1, page 0xC0), d = 5 0x003140 (block 24, plane 1, page 0x40).
struct SearchRig : RootTestRig {
  SearchRig() {
    const qv::BootInfo b = Info();
    b.bmIgnoreRB(0);
    b.bFS_Card_Mode()[3] &= static_cast<std::uint8_t>(~0x02);  // unlisted pages count too
  }
  std::vector<std::uint32_t> Rows() const {
    std::vector<std::uint32_t> rows;
    // Copies: the record is packed.
    for (const auto& r : engine->m_stRootBlk) rows.push_back(std::uint32_t{r.dwRow});
    return rows;
  }
};

// The boot layout of slot 9 on a root rig: ROM code version 0x10, the standard
// search, no chain yet.
inline void PrepareSlot9(RootTestRig& rig) {
  CDgInitK641* engine = rig.engine.get();
  engine->m_bCtrlRevision = 0x10;
  const qv::BootInfo b = rig.Info();
  b.bSectorPerPage(32);
  b.bHalfSectorPerPage(16);
  b.bFirstStrongPageNum(2);
  b.wFirstStrongPage(0, 0);
  b.wFirstStrongPage(1, 1);
  b.TotalECCSectorNum(32);
  b.bBitmapPageNum(1);  // 2 boot pages + 4 table pages over 4 user pages: 2 blocks a chain
  b.wStrongPageNum(4);  // as few strong pages as pages: no stored sort-out behind the tables
  b.bBBTblPageNum(1);
  b.wEccLvlTblPageNum(2);
  b.wRandomDummyPageNum(0);
  b.bBadColumnSectPerCE(0);
  b.bmECCMode(3);
  for (std::size_t i = 0; i < 16; ++i) b.wChainBlk(i, 0xFFFF);
  for (std::size_t i = 0; i < 8; ++i) b.wChainBlkHigh(i, 0xFFFF);
  rig.record->info->bCisOption64 = 0;
  engine->DoInitializeVXBitMapAndEccLevelTbl();
  if (engine->m_pstVxBitTbl != nullptr)
    std::fill_n(engine->m_stVxEccLevelTbl[0][1].pbLevel, engine->m_nVxEccTblBytes, 0x00);
}

// Slot 9 on the search rig.
struct SlotRig : SearchRig {
  SlotRig() { PrepareSlot9(*this); }
  std::vector<std::uint16_t> RootWords() {
    const std::uint8_t* raw = Info().bytes().data();
    std::vector<std::uint16_t> words;
    for (int i = 0; i < 4; ++i) words.push_back(static_cast<std::uint16_t>(raw[464 + 2 * i] | raw[465 + 2 * i] << 8));
    return words;
  }
};

}  // namespace dginit_k641::testing
