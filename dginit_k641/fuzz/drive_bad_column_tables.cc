// The bad-column and sort-out tables the engine reads from a drive: the boot
// area's copy of the bad-column table that the root and boot assignment builds
// from the sort-out (a ReMP's sort-out comes from the drive), and a ZOT sorting
// table read from the drive, its bad-column table rebuilt for the boot area and
// turned into the sort-out. Whatever the drive holds, nothing is read or written
// outside the tables, a refused table is left as it was, and what is taken lands
// where it belongs.
//
// Input: a selector byte (0 the boot copy, 1 the ZOT table), a byte of engine
// switches (bit 0 the boot area's max ECC, bit 1 sector indexes), the 1,024
// bytes of the drive's BootInfo, then the selected table's bytes.
#include <algorithm>
#include <memory>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "engine_fixture.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "shared/byte_order.h"

namespace {

using qv_fuzz::FuzzInput;
using Bytes = std::vector<std::uint8_t>;

// The sort-out's bad-column part: the plane map and per-plane first entries and
// counts (0x820..0x85F), the option byte 0x81C, the entries and their type bits
// (0x1700..0x1F7F).
constexpr std::size_t kOptionAt = 0x81C;
constexpr std::size_t kHeaderAt = 0x820, kHeaderBytes = 0x40;
constexpr std::size_t kColumnsAt = 0x1700, kColumnsBytes = 0x880;
constexpr std::size_t kCountsAt = 0x850;
// BootInfo: the boot table of 224 entries and its 56 bytes of type bits.
constexpr std::size_t kBootColumnsAt = 512, kBootColumnBytes = 448;
constexpr std::size_t kBootBitsAt = 960, kBootBitBytes = 56;
// The ZOT table: what the drive's bad-column pages hold, from 0x12000 to the end.
constexpr std::size_t kZotColumnsAt = 0x12000;
constexpr std::size_t kZotCountsAt = 0x12850;
constexpr std::size_t kZotPlaneMapAt = 0x12820;
constexpr std::size_t kZotPlanes = 8;
constexpr std::size_t kZotEntries = 1024;

// One engine over a host record of a drive's boot data, made once.
struct Rig {
  Rig() {
    const sim::FlashProfile profile = sim::StandardProfile(8, 1);
    record = dginit_k641::testing::BuildHostRecord(
        3, dginit_k641::testing::BuildBootBuffers(dginit_k641::testing::LayoutBootData(profile)), 0xC0FFEE03u);
    dginit_k641::Environment env;
    env.program_folder = u"Z:\\fuzz\\";
    env.clock = &clock;
    static const int kNoFailures[2] = {0, 0};
    engine = std::make_unique<CDgInitK641>(record->info.get(), u"Bin\\", u"SCode.bin", u"MCode.bin", u"MP.bin", 0,
                                           kNoFailures, u"QV520 MP 1.0.0", env);
    engine->EnableLog = 0;
  }
  // The drive's BootInfo and the engine's switches of one input.
  void Take(FuzzInput& in) {
    const std::uint8_t switches = in.Byte();
    in.Fill(std::span<std::uint8_t>(engine->m_pstBoot, qv::kBootInfoBytes));
    engine->m_bUseMaxEccBoot = switches & 0x01;
    engine->Enable_Sector_Index = (switches & 0x02) != 0 ? 1 : 0;
    std::fill(std::begin(engine->m_bSortOutBuf), std::end(engine->m_bSortOutBuf), 0);
  }
  platform::FakeClock clock;
  std::unique_ptr<dginit_k641::testing::HostRecord> record;
  std::unique_ptr<CDgInitK641> engine;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

bool Same(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) { return std::equal(a, a + n, b); }

// The boot copy: the BootInfo's table from the sort-out's entries of the boot
// plane, rebuilt for the boot area's ECC where the switches ask for it.
void BootCopy(Rig& rig, FuzzInput& in) {
  CDgInitK641& e = *rig.engine;
  e.m_bSortOutBuf[kOptionAt] = in.Byte();
  in.Fill(std::span<std::uint8_t>(e.m_bSortOutBuf + kHeaderAt, kHeaderBytes));
  in.Fill(std::span<std::uint8_t>(e.m_bSortOutBuf + kColumnsAt, kColumnsBytes));
  const Bytes sort_out(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf));
  const Bytes boot(e.m_pstBoot, e.m_pstBoot + qv::kBootInfoBytes);
  const bool rebuild = e.Enable_Sector_Index == 1 && e.m_bUseMaxEccBoot != 0;
  const bool taken = e.BuildBootBadColumnCopy();
  // The sort-out is only read.
  QV_FUZZ_CHECK(Same(sort_out.data(), e.m_bSortOutBuf, sort_out.size()));
  // The BootInfo changes in its table and type bits only.
  QV_FUZZ_CHECK(Same(boot.data(), e.m_pstBoot, kBootColumnsAt));
  QV_FUZZ_CHECK(Same(boot.data() + kBootColumnsAt + kBootColumnBytes, e.m_pstBoot + kBootColumnsAt + kBootColumnBytes,
                     kBootBitsAt - kBootColumnsAt - kBootColumnBytes));
  QV_FUZZ_CHECK(Same(boot.data() + kBootBitsAt + kBootBitBytes, e.m_pstBoot + kBootBitsAt + kBootBitBytes,
                     qv::kBootInfoBytes - kBootBitsAt - kBootBitBytes));
  // Only the rebuild for the boot area's ECC refuses a table; without it the
  // copy for the DDR format is the BootInfo's table.
  if (!taken) QV_FUZZ_CHECK(rebuild);
  if (!rebuild) {
    QV_FUZZ_CHECK(Same(e.m_pstBoot + kBootColumnsAt, e.m_bTwoByteBCBuf, kBootColumnBytes));
    QV_FUZZ_CHECK(Same(e.m_pstBoot + kBootBitsAt, e.m_bTwoByteBCBuf + kBootColumnBytes, kBootBitBytes));
  }
}

// The ZOT table: its bad-column table rebuilt, then the sort-out made from it.
void ZotTable(Rig& rig, FuzzInput& in) {
  CDgInitK641& e = *rig.engine;
  Bytes table(CDgInitK641::kZotTableBytes, 0);
  in.Fill(std::span<std::uint8_t>(table.data() + kZotColumnsAt, table.size() - kZotColumnsAt));
  const Bytes read = table;
  const int rebuilt = e.DoChangeBCTBySortingTbl(table.data());
  QV_FUZZ_CHECK(rebuilt == 0 || rebuilt == 1);
  // Only the bad-column part changes, and a refused table not at all.
  QV_FUZZ_CHECK(Same(read.data(), table.data(), kZotColumnsAt));
  if (rebuilt == 0) {
    QV_FUZZ_CHECK(table == read);
    return;
  }
  std::fill(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf), 0x5A);
  const Bytes before(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf));
  const int made = e.DoReconstructSortOutDataBySortingTbl(table.data());
  std::size_t entries = 0;
  for (std::size_t j = 0; j < kZotPlanes; ++j) entries += qv::Be16(table.data() + kZotCountsAt + 2 * j);
  if (made == 0) {
    QV_FUZZ_CHECK(before == Bytes(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf)));
    return;
  }
  QV_FUZZ_CHECK(made == 1);
  QV_FUZZ_CHECK(entries <= kZotEntries);
  QV_FUZZ_CHECK(Same(table.data() + kZotColumnsAt, e.m_bSortOutBuf + kColumnsAt, 2 * entries));
  QV_FUZZ_CHECK(Same(table.data() + kZotPlaneMapAt, e.m_bSortOutBuf + kHeaderAt, 16));
  QV_FUZZ_CHECK(Same(table.data() + kZotCountsAt, e.m_bSortOutBuf + kCountsAt, 16));
}

}  // namespace

QV_FUZZ_TARGET(drive_bad_column_tables) {
  FuzzInput in(data, size);
  const std::uint8_t selector = in.Byte();
  Rig& rig = TheRig();
  rig.Take(in);
  if (selector % 2 == 0)
    BootCopy(rig, in);
  else
    ZotTable(rig, in);
  return 0;
}
