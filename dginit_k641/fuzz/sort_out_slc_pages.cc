// The engine's take of the sorting library's sort-out: the SLC page list at
// 0x0F00 turned into the page bitmap the strong page tables come from. Whatever
// the library wrote:
// - only the SLC page table, the special-case byte and the list-form byte change;
// - a list the engine turns into a bitmap holds exactly the listed pages, and the
//   take fails when a listed page lies beyond the block's strong pages (the boot
//   pages and the root would lack it), so no table silently loses a page.
//
// Input: a byte picking the flash type (modulo the table below), a byte of
// switches (bit 0: the sort-out came from a host file), the strong pages a block
// (16 bits), the sort-out's header 0x800..0x8FF, then its SLC page table.
#include <algorithm>
#include <memory>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "shared/byte_order.h"
#include "sort_out_fixture.h"

namespace {

namespace so = dginit_k641::sort_out;
using qv_fuzz::FuzzInput;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kFlashTypes[] = {0x40, 0x41, 0x44, 0x50, 0x80, 0x11, 0x10, 0x60};
constexpr std::size_t kHeaderAt = 0x800, kHeaderBytes = 0x100;
constexpr std::size_t kSlcTableBytes = 2048;
constexpr std::uint8_t kSortOutFileFlag = 0x08;

struct Rig {
  Rig() {
    engine = rig.MakeFor(0x40);
    engine->EnableLog = 0;
  }
  dginit_k641::testing::SortOutRig rig;
  std::unique_ptr<CDgInitK641> engine;
};

Rig& TheRig() {
  static Rig r;
  return r;
}

bool Changeable(std::size_t at) {
  return (at >= so::kSlcPageTable && at < so::kSlcPageTable + kSlcTableBytes) || at == so::kSpecialCase ||
         at == so::kPageListForm;
}

}  // namespace

QV_FUZZ_TARGET(sort_out_slc_pages) {
  FuzzInput in(data, size);
  Rig& rig = TheRig();
  CDgInitK641& e = *rig.engine;
  const qv::BootInfo b = rig.rig.Info();
  b.bFS_Card_Mode()[0] = kFlashTypes[in.Byte() % std::size(kFlashTypes)];
  const std::uint8_t switches = in.Byte();
  rig.rig.record->info->bFlags = (switches & 1) != 0 ? kSortOutFileFlag : 0;
  const std::uint32_t strong = in.U16();
  b.wStrongPageNum(static_cast<std::uint16_t>(strong));
  std::fill(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf), 0);
  in.Fill(std::span<std::uint8_t>(e.m_bSortOutBuf + kHeaderAt, kHeaderBytes));
  in.Fill(std::span<std::uint8_t>(e.m_bSortOutBuf + so::kSlcPageTable, kSlcTableBytes));
  const Bytes before(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf));

  const int whole = e.DoAdjustSortOutFormat();
  const Bytes after(std::begin(e.m_bSortOutBuf), std::end(e.m_bSortOutBuf));
  QV_FUZZ_CHECK(whole == 0 || whole == 1);
  for (std::size_t i = 0; i < before.size(); ++i)
    if (!Changeable(i)) QV_FUZZ_CHECK(before[i] == after[i]);

  // The list as the library wrote it, and the bitmap it stands for.
  Bytes bitmap(kSlcTableBytes, 0);
  bool all_kept = true;
  const std::uint32_t listed = std::min<std::uint32_t>(qv::Be16(before.data() + so::kSlcPageCount), 1024);
  for (std::uint32_t j = 0; j < listed; ++j) {
    const std::uint16_t page = qv::Be16(before.data() + so::kSlcPageTable + 2 * j);
    if (page == 0xFFFF) continue;
    if (page < strong && page < kSlcTableBytes * 8)
      bitmap[page / 8] |= static_cast<std::uint8_t>(1u << (page % 8));
    else
      all_kept = false;
  }
  const bool table_changed = !std::equal(before.begin() + so::kSlcPageTable,
                                         before.begin() + so::kSlcPageTable + kSlcTableBytes,
                                         after.begin() + so::kSlcPageTable);
  // Only a list that lost a page is refused, and only a list taken is rewritten.
  if (whole == 0) QV_FUZZ_CHECK(!all_kept);
  if (whole == 0 || table_changed) {
    QV_FUZZ_CHECK(std::equal(bitmap.begin(), bitmap.end(), after.begin() + so::kSlcPageTable));
    QV_FUZZ_CHECK((after[so::kPageListForm] & 0x01) != 0);
    QV_FUZZ_CHECK(whole == (all_kept ? 1 : 0));
  }
  return 0;
}
