// The first-production preparer on the boot data of two simulated drives: the
// geometry, FS and native bitmaps and boot layout it leaves, worked out by hand
// from the fixture sort-out's bad blocks.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "first_production.h"

namespace {

using dginit_k641::testing::EngineRig;
using Bytes = std::vector<std::uint8_t>;
namespace so = dginit_k641::sort_out;

struct Case {
  const char* name;
  sim::FlashProfile profile;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bad;  // (CE, 1-plane block of the CE)
  std::vector<std::pair<std::size_t, std::uint8_t>> fs_bytes;  // FS bitmap bytes that mark them
  std::vector<std::uint32_t> native_bad;
  std::uint8_t zones_1p, zones_per_die;
  Bytes ce_bad_counts;  // BootInfo 484..487
};

// What the controller's boot information says of a 2-plane MLC flash of the
// profile; the rest of the boot data stays as the drive has it.
void DescribeGeometry(const qv::BootInfo& b, const sim::FlashProfile& p, std::uint8_t zones_1p,
                      std::uint8_t zones_per_die) {
  b.bFS_Card_Mode()[0] = 0x10;
  b.bFS_Card_Mode()[2] = 0;
  b.bFS_Card_Mode()[3] = 0;
  b.bmECCMode(5);
  b.bOpt_Card_Mode()[0] = 0;
  b.bOpt_Card_Mode()[1] = 0;
  b.bVX_Card_Mode()[0] = 0;
  b.bVX_Card_Mode()[1] = 0x04;  // one native plane, stack mode
  b.bFS_SectorPerPlane(p.page_sectors);
  b.bFS_ZonePerCE(static_cast<std::uint8_t>(p.blocks_per_plane / 256));
  b.bFS_ZonePerCE_1P(zones_1p);
  b.bZonePerDie(zones_per_die);
  b.bPageBitNumber(8);
  b.wStrongPageNum(256);
  b.bSpecialCaseFlag(0);
  b.bFlashFlags(0);
  b.ED3_TYPE(0);
}

std::vector<std::uint8_t> SortOut(const Case& c, std::uint32_t per_ce) {
  std::vector<std::uint8_t> t(so::kTableBytes, 0);
  std::fill(t.begin(), t.begin() + 0x800, 0xFF);
  for (std::uint16_t i = 0; i < 256; ++i) t[2 * i] = 0, t[2 * i + 1] = static_cast<std::uint8_t>(i);
  t[so::kPagesPerBlock] = 0x01, t[so::kPagesPerBlock + 1] = 0x00;
  t[so::kSectorsPerPage] = 32;
  t[so::kEccMode] = 5;
  t[so::k8LCSize + 2] = 0x1F;  // 8,000 MB
  t[so::k8LCSize + 3] = 0x40;
  for (const auto& [ce, block] : c.bad) {
    const std::uint32_t k = ce * per_ce + block;
    t[so::kBlockBitmap + k / 8] = static_cast<std::uint8_t>(t[so::kBlockBitmap + k / 8] | (1u << (k % 8)));
  }
  std::fill(t.begin() + so::kEccLevels, t.begin() + so::kSlcEccLevels, 0x22);
  return t;
}

TEST(DgInitFirstProductionTest, TwoDrivesOfDifferentProfiles) {
  const std::vector<Case> cases = {
      // 2,048 blocks of one CE: block 5 is row 2 plane 1 (bit 4 of word 2),
      // block 100 row 50 plane 0; native n is block n.
      {"one CE", sim::StandardProfile(8, 1), {{0, 5}, {0, 100}}, {{4, 0x10}, {100, 0x01}}, {5, 100}, 8, 4,
       {0, 2, 0, 0}},
      // 1,024 blocks per CE: CE 1 block 3 is row 1 plane 1 of CE 1 (bit 5 of word
      // 1), native 4 x 256 + 3.
      {"two CEs", sim::StandardProfile(8, 2), {{0, 5}, {0, 100}, {1, 3}}, {{2, 0x20}, {4, 0x10}, {100, 0x01}},
       {5, 100, 1027}, 4, 2, {0, 2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig(3, c.profile);
    const qv::BootInfo b = rig.record->boot->Group0Info();
    DescribeGeometry(b, c.profile, c.zones_1p, c.zones_per_die);
    std::fill_n(rig.record->boot->group0[qv::kBootEntryZoneGap], 256, 0);
    std::uint8_t* strong = rig.record->boot->group0[qv::kBootEntryStrongPage];
    for (std::uint16_t i = 0; i < 1024; ++i)
      strong[2 * i] = i < 256 ? 0 : 0xFF, strong[2 * i + 1] = i < 256 ? static_cast<std::uint8_t>(i) : 0xFF;
    auto engine = rig.Make();
    const std::uint32_t per_ce = c.zones_1p * 256u;
    const auto status = dginit_k641::testing::PrepareFirstProduction(*engine, SortOut(c, per_ce));
    EXPECT_EQ(status.xResult, 1);
    EXPECT_EQ(engine->m_bCENum, c.profile.ce_count);
    EXPECT_EQ(engine->m_wOrgStrongPageNum, 256);

    // The geometry.
    const std::uint8_t* p = b.bytes().data();
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(b.wUserPageNum(), 256);
    EXPECT_EQ(b.wStrongPageNum(), 256);
    EXPECT_EQ(Bytes(p + 56, p + 61), (Bytes{1, 32, 32, c.zones_1p, static_cast<std::uint8_t>(2 * c.zones_per_die)}));
    EXPECT_EQ(b.bHalfSectorPerPage(), 16);
    // The host bitmap is the sort-out's.
    for (const auto& [ce, block] : c.bad) {
      const std::uint32_t k = ce * per_ce + block;
      EXPECT_EQ((engine->m_pbHostBitmap[k / 8] >> (k % 8)) & 1, 1) << k;
    }

    // The FS bitmap: a 16-bit word per row, bit 4 x plane + CE.
    const std::uint8_t* fs = engine->m_pstBitTbl->pbTbl;
    std::size_t marked = 0;
    for (std::size_t i = 0; i < engine->m_pstBitTbl->wTblSectorNum * 512u; ++i) marked += fs[i] != 0;
    EXPECT_EQ(marked, c.fs_bytes.size());
    for (const auto& [at, v] : c.fs_bytes) EXPECT_EQ(fs[at], v) << at;
    EXPECT_EQ(Bytes(p + 484, p + 488), c.ce_bad_counts);

    // The native bitmap of 2,048 native blocks.
    const _stVXBitTbl_K641& vx = *engine->m_pstVxBitTbl;
    std::vector<std::uint32_t> bad;
    for (std::uint32_t n = 0; n < 2048; ++n)
      if ((vx.pbTbl[n / 8] >> (n % 8)) & 1) bad.push_back(n);
    EXPECT_EQ(bad, c.native_bad);
    EXPECT_EQ(vx.wGoodVxBlkCnt, 2048 - c.native_bad.size());
    EXPECT_EQ(vx.wBadVxBlkCnt, c.native_bad.size());

    // The boot layout: 45 sectors of sections in 23 KB, two boot pages of 16 KB
    // in one block of 8 boot pages.
    EXPECT_EQ(b.TotalECCSectorNum(), 23);
    EXPECT_EQ(b.bBootDataBlkNum(), 1);
    EXPECT_EQ(b.bFirstStrongPageNum(), 8);
  }
}

}  // namespace
