// An engine over a drive laid out for the boot block: 2 FS planes over one
// native plane (chain entry e is native block e and FS block e / 2, plane e mod
// 2), 32-sector pages, identity page tables, the four tables and the boot data
// of a working table filled with known bytes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "boot_reader.h"
#include "engine_fixture.h"
#include "platform/debug_output.h"

namespace dginit_k641::testing {

struct BootBlockLayout {
  std::uint8_t half = 8;            // bHalfSectorPerPage: KB per boot page
  std::uint8_t boot_kb = 23;        // TotalECCSectorNum
  std::uint8_t boot_blocks = 1;     // bBootDataBlkNum
  std::uint8_t boot_pages = 3;      // bFirstStrongPageNum (pages 0, 1, 2, ...)
  std::uint16_t user_pages = 64;    // wUserPageNum
  std::uint16_t strong_pages = 21;  // wStrongPageNum
  std::uint16_t dummy_pages = 0;    // wRandomDummyPageNum; nonzero sets random dummy mode
  std::uint8_t ext_int = 1;         // m_bVXExtIntMode
  std::uint8_t flash_type = 0x10;   // bFS_Card_Mode [0]
  const char16_t* mp_bin = u"MP_58201XYZ.bin";
};

inline constexpr std::uint16_t kCopy0Chain = 40;  // chain entries of copy 0: 40, 41, ...
inline constexpr std::uint16_t kCopy1Chain = 80;  // of copy 1: 80, 81, ...
inline constexpr std::uint32_t kRigSpp = 32;

inline std::vector<std::uint8_t> RigPattern(std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> v(bytes);
  for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 251);
  return v;
}

struct BootBlockRig : EngineRig {
  explicit BootBlockRig(const BootBlockLayout& l = {}) : EngineRig(3), layout(l) {
    folder.WriteSettings(u"[Other]\r\nEnableLog=1\r\n");
    DescribeTwoFsPlanesOverOne();
    const qv::BootInfo b = Info();
    b.bFS_Card_Mode()[0] = l.flash_type;
    b.bmHiddenPageMode(0);
    b.bmDummyWritePage(0);
    b.bmRandomDummy(l.dummy_pages != 0 ? 1 : 0);
    b.bHalfSectorPerPage(l.half);
    b.TotalECCSectorNum(l.boot_kb);
    b.bBootDataBlkNum(l.boot_blocks);
    b.bFirstStrongPageNum(l.boot_pages);
    for (std::uint16_t j = 0; j < 8; ++j) b.wFirstStrongPage(j, j);
    b.wUserPageNum(l.user_pages);
    b.wStrongPageNum(l.strong_pages);
    b.bBitmapPageNum(1), b.bBitmapBlkNum(0);
    b.bBBTblPageNum(1), b.bBBTblBlkNum(0);
    b.wEccLvlTblPageNum(1), b.bEccLvlTblBlkNum(0);
    b.wRandomDummyPageNum(l.dummy_pages), b.bRandomDummyBlkNum(0);
    for (std::uint16_t k = 0; k < 8; ++k) {
      b.wChainBlk(k, kCopy0Chain + k);
      b.wChainBlk(8 + k, kCopy1Chain + k);
    }
    for (std::uint16_t k = 0; k < 4; ++k) {
      b.wChainBlkHigh(k, kCopy0Chain + 8 + k);
      b.wChainBlkHigh(4 + k, kCopy1Chain + 8 + k);
    }
    // Identity page tables: entry i is page i.
    for (std::size_t e : {qv::kBootEntryUserPage, qv::kBootEntryStrongPage})
      for (std::uint16_t i = 0; i < 256; ++i) {
        record->boot->group0[e][2 * i] = static_cast<std::uint8_t>(i >> 8);
        record->boot->group0[e][2 * i + 1] = static_cast<std::uint8_t>(i);
      }
    RegisterTestCode();
    engine = Make(l.mp_bin);
    engine->m_bVXExtIntMode = l.ext_int;
    engine->m_stStatus = {1, 1, 0};
    RunTestCode(*engine);
    std::copy_n(RigPattern(8192, 0x11).begin(), 8192, engine->m_pbHostBitmap);
    std::copy_n(RigPattern(0x4000, 0x22).begin(), 0x4000, engine->m_pbEccLevelTbl);
    // The engine owns and frees its tables.
    auto* bitmap = new _stBitTbl_K641{};
    bitmap->wTblSectorNum = 4;
    bitmap->pbTbl = new std::uint8_t[4 * 512];
    std::copy_n(RigPattern(4 * 512, 0x33).begin(), 4 * 512, bitmap->pbTbl);
    engine->m_pstBitTbl = bitmap;
    if (l.dummy_pages != 0) {
      const std::uint32_t bytes = engine->GetRandomDummyTblSize();
      engine->m_pbRandomDummyTbl = new std::uint8_t[bytes];
      std::copy_n(RigPattern(bytes, 0x55).begin(), bytes, engine->m_pbRandomDummyTbl);
    }
    // The sort-out as sorted, the live one (different) and the root candidates.
    std::copy_n(RigPattern(kSortOutBytes, 0x66).begin(), kSortOutBytes, engine->m_bSortOutOrg);
    std::copy_n(RigPattern(kSortOutBytes, 0x77).begin(), kSortOutBytes, engine->m_bSortOutBuf);
    // Every block usable in both block bitmaps, the first of them consulted.
    std::fill_n(engine->m_bSortOutBuf + 0x2000, 0x1000, 0);
    engine->m_bSortOutBuf[0x811] = 0;
    for (std::size_t i = 0; i < kRootLocations; ++i) {
      engine->m_stRootBlk[i].bBlockHigh = 0;
      engine->m_stRootBlk[i].bBlockLow = static_cast<std::uint8_t>(200 + i);
      engine->m_stRootBlk[i].wPage = static_cast<std::uint16_t>(i);
      engine->m_stRootBlk[i].dwRow = 0x1000u + static_cast<std::uint32_t>(i);
    }
    table = std::make_unique<_WorkingTbl_K641>();
    const std::vector<std::uint8_t> data = RigPattern(link::kBootDataBytes, 0x99);
    std::copy(data.begin(), data.end(), table->bBootData);
    std::copy_n(engine->m_pstBoot, qv::kBootInfoBytes, table->bBootData);
    decoder = StoredTableDecoder::Load();
  }
  qv::BootInfo Info() { return record->boot->Group0Info(); }
  qv::ConstBootInfo Boot() {
    return qv::ConstBootInfo(std::span<const std::uint8_t, qv::kBootInfoBytes>(engine->m_pstBoot, qv::kBootInfoBytes));
  }
  std::vector<std::uint8_t> BootData() const {
    return std::vector<std::uint8_t>(table->bBootData, table->bBootData + layout.boot_kb * 1024u);
  }
  // The stamped image every stored sort-out copy carries.
  std::vector<std::uint8_t> Stamped() const {
    std::vector<std::uint8_t> v(engine->m_bSortOutOrg, engine->m_bSortOutOrg + kSortOutBytes);
    const std::uint8_t mark[5] = {'V', 'U', 'D', 'A', 0};
    std::copy_n(mark, 5, v.begin() + 0x8F0);
    std::memcpy(v.data() + 0x930, engine->m_stRootBlk, 84);
    std::copy_n(engine->m_pstBoot, 1024, v.begin() + 0x400);
    return v;
  }
  std::vector<std::uint8_t> LiveSortOut() const {
    return std::vector<std::uint8_t>(engine->m_bSortOutBuf, engine->m_bSortOutBuf + kSortOutBytes);
  }
  std::uint64_t Op(std::uint8_t op) { return drive->Counters().vendor_ops[op]; }
  std::uint64_t Reprograms() { return drive->Counters().reprograms; }
  std::uint8_t Memory(std::uint8_t space, std::uint16_t address) {
    return drive->WithState([&](sim::DriveState& s) { return s.memory.Byte(space, address); });
  }
  void SetMemory(std::uint8_t space, std::uint16_t address, std::uint8_t v) {
    drive->WithState([&](sim::DriveState& s) { s.memory.SetByte(space, address, v); });
  }
  // The physical page of FS page `page` of chain block k of a copy.
  sim::PhysPage ChainPage(int copy, int k, std::uint16_t page) {
    return BootFsPage(Boot(), BootChainEntry(Boot(), copy, k), page);
  }
  // Zeroes the first 4 KB of a page just before a raw whole-page FS read of it
  // (FS block `fs` when set, page `page` when set), more than the code corrects.
  void DamageBeforeRawReads(std::optional<std::uint32_t> fs, std::optional<std::uint16_t> page = std::nullopt) {
    host->BeforeCommand([this, fs, page](const std::vector<std::uint8_t>& cdb) {
      if (cdb.size() < 9 || cdb[1] != 0x16 || (cdb[2] & 0xE0) != 0x60 || cdb[8] != kRigSpp) return;
      const std::uint32_t block = cdb[3] * 256u + cdb[4];
      const auto at = static_cast<std::uint16_t>(cdb[5] << 8 | cdb[6]);
      if ((fs && block != *fs) || (page && at != *page)) return;
      const sim::PhysPage p{
          sim::PhysBlock{0, static_cast<std::uint8_t>((cdb[2] >> 3) & 3), static_cast<std::uint16_t>(block)}, at};
      drive->WithState([&](sim::DriveState& s) { s.nand.Program(p, 0, std::vector<std::uint8_t>(4096, 0), {}); });
    });
  }
  // Sort-out pages per copy and slice bytes for the first (half) and second (quarter) forms.
  static constexpr std::uint32_t kFirstN = 256 * kRigSpp, kSecondN = 128 * kRigSpp;
  static constexpr std::uint32_t kFirstPages = kSortOutBytes / kFirstN, kSecondPages = kSortOutBytes / kSecondN;

  BootBlockLayout layout;
  std::unique_ptr<CDgInitK641> engine;
  std::unique_ptr<_WorkingTbl_K641> table;
  std::unique_ptr<StoredTableDecoder> decoder;
};

inline void ExpectStatus(const _stDll_Status_K641& s, int result, int step, int error) {
  EXPECT_EQ(s.xResult, result);
  EXPECT_EQ(s.bStep, step);
  EXPECT_EQ(s.bErrorCode, error);
}

}  // namespace dginit_k641::testing
