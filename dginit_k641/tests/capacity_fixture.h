// Engines for the capacity and plane-mode planning: a hand-set geometry, a
// sort-out filled in the test and a swap code of a fixed block count.
#pragma once

#include <charconv>
#include <string>

#include "block_table_fixture.h"
#include "platform/debug_output.h"

namespace dginit_k641::testing {

namespace so = dginit_k641::sort_out;

// The swap code takes `isp` blocks, whatever the image folder holds.
class FixedIspEngine : public CDgInitK641 {
 public:
  using CDgInitK641::CDgInitK641;
  int DoCalculateISPUseBlkCnt() override { return isp; }
  int DoCalculateISPUseBlkCntG1() override { return isp_g1 < 0 ? CDgInitK641::DoCalculateISPUseBlkCntG1() : isp_g1; }
  int isp = 6;
  int isp_g1 = -1;  // the second group's count; -1: from the image folder
};

// One CE of 512 1P blocks (two FS planes of 256-block zones), no zone gaps, one
// valid die, 256 pages of 16 sectors per native block, a link-table factor of
// 1; the flash family comes from the MP bin name.
struct CapacityRig : TableRig {
  std::unique_ptr<FixedIspEngine> Build(Geometry g = {}, const char16_t* mp_bin = u"MP_58201XYZ.bin") {
    const qv::BootInfo b = Info();
    MakeFor(g);  // writes the geometry; that engine is dropped
    b.wUserPageNum(256);
    b.wStrongPageNum(128);
    b.wPagePerBlock(256);
    b.wVX_PlanePageNum(256);
    b.bVX_SectorPerPage(16);
    b.bSectorPerPage(16);
    b.bFS_SectorPerPlane(16);
    b.bCapSectorPerPage(16);
    b.bLinkPagePerBlk(1);
    b.wOnlySLCModeGoodBlkCnt1P(0);
    b.wOnlySLCModeGoodBlkCnt2P(0);
    b.wOnlySLCModeGoodBlkCnt4P(0);
    b.bFlashFlags(0);
    b.bmMultiPlaneAllowed(1);
    b.bFlashOpParamB(1);
    for (std::size_t i = 0; i < 7; ++i) b.wBadColumnSectStart(i, 0);
    b.bCardMode(1);
    b.bVX_Card_Mode()[1] = 0;
    b.VXPlane(g.vx_planes);
    Environment env;
    env.program_folder = folder.windows();
    env.clock = &clock;
    env.random_seed = port;
    static const int kNoFailures[2] = {0, 0};
    auto e = std::make_unique<FixedIspEngine>(record->info.get(), u"C:\\FW\\", u"SCode.bin", u"MCode.bin", mp_bin, 0,
                                              kNoFailures, u"QV520 MP 1.0.0", env);
    e->m_bCENum = g.ces;
    e->m_bVXExtIntMode = g.ext_int;
    e->m_bValidDieNum = 1;
    e->m_bSortOutAttr = 0;
    e->m_bAllowEcc = 0;
    std::fill(std::begin(e->m_bSortOutBuf), std::end(e->m_bSortOutBuf), 0);
    const so::SortOutTable t = e->SortOut();
    t.SetBe16(so::kPagesPerBlock, 256);
    t.SetByte(so::kSectorsPerPage, 16);
    return e;
  }
};

// Marks 1P blocks [first, first + n) bad in a bitmap.
inline void MarkBad(std::uint8_t* bitmap, std::uint32_t first, std::uint32_t n) {
  for (std::uint32_t k = first; k < first + n; ++k) bitmap[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
}

// The first number after `key` in the captured trace line that holds it; -1 when
// no line does.
inline long long TracedNumber(const platform::DebugCapture& capture, std::u16string_view key) {
  for (const std::u16string& line : capture.Lines()) {
    const std::size_t at = line.find(key);
    if (at == std::u16string::npos) continue;
    std::string digits;
    for (std::size_t i = at + key.size(); i < line.size(); ++i) {
      const char16_t c = line[i];
      if (c >= u'0' && c <= u'9') digits.push_back(static_cast<char>(c));
      else if (!digits.empty()) break;
    }
    long long v = -1;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return v;
  }
  return -1;
}

}  // namespace dginit_k641::testing
