// The four engine tables stored behind the boot pages of each boot copy (FS
// bitmap, bad-block table, ECC level table, random dummy table): one page
// format, one walk over a copy's chain of blocks, and for each table a writer, a
// read-back verifier and a reader.
//
// A table starts at a chain position S (native pages counted over the chain):
// the rest of chain block S / P is its residual part, then whole spill blocks
// follow, up to the table's spill-block count. A page carries the tag 0x87, its
// page number in the block and the block's chain position in its header sector.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "buffers.h"
#include "dginit_k641/dginit_k641.h"

using dginit_k641::enBootTable;
using dginit_k641::BOOT_TABLE_BB;
using dginit_k641::BOOT_TABLE_BITMAP;
using dginit_k641::BOOT_TABLE_ECC_LEVEL;
using dginit_k641::BOOT_TABLE_RANDOM_DUMMY;

namespace {

constexpr std::uint8_t kTablePageTag = 0x87;
constexpr std::uint8_t kStepWriteTable = STEP_WRITE_BITMAP_BLOCK;          // 22
constexpr std::uint8_t kStepWriteTableDone = STEP_WRITE_BACKUP_BITMAP_BLOCK;  // 23
constexpr std::uint8_t kStepReadTable = 33;
constexpr std::size_t kBBTableBytes = 8192;
constexpr std::size_t kEccLevelImageBytes = 0x4000;
constexpr std::size_t kEccGroup1From = 0x2000;
constexpr std::size_t kEccGroup1To = 0x4000;
constexpr std::size_t kEccGroup1Bytes = 0x2000;
constexpr std::uint32_t kProgressEvery = 30;
constexpr float kProgressFraction = 0.95f;
constexpr platform::Millis kReReadPause{1000};

enum class Part { kResidual, kSpill };

// The trace texts of one method: a prefix for the memory failures and one for
// the page failures ("[WriteBitmap]", "STEP_WRITE_BBTABLE_BLOCK -").
struct Texts {
  std::u16string_view memory;
  std::u16string_view pages;
};

}  // namespace

struct CDgInitK641::BootTableWalk {
  // One page of a copy's table: chain block, page in the block and its share of
  // the image.
  struct Page {
    Part part;
    std::uint32_t block = 0;  // chain position
    std::uint32_t page = 0;   // page number in the block
    std::uint32_t first_sector = 0;
    std::uint32_t sectors = 0;  // image sectors on the page; the rest is zero
  };

  CDgInitK641& e;
  qv::BootInfo b;
  enBootTable table;
  Texts texts;
  std::uint32_t spp = 0;  // sectors per page
  std::uint32_t per_block = 0;  // P
  std::uint32_t start = 0, pages = 0, spill_blocks = 0, image_sectors = 0;
  std::uint8_t option = 0;  // the hidden-page-mode bit
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> page_buffer;
  std::vector<std::uint8_t> read_buffer;

  BootTableWalk(CDgInitK641& engine, enBootTable t, Texts x) : e(engine), b(engine.Boot()), table(t), texts(x) {}

  void Trace(std::u16string_view prefix, std::u16string_view ending) const {
    std::u16string line(prefix);
    line += u" ";
    line += ending;
    e.DbgTcharPrint(line);
  }

  bool Double() const { return e.Is3DClass() && e.In8LCMode(); }
  bool RandomDummy() const { return table == BOOT_TABLE_RANDOM_DUMMY; }
  bool DummyPageMode() const { return e.BootDummyPageMode(); }

  // The table's bytes in the engine, or empty when they are not allocated.
  std::vector<std::span<std::uint8_t>> Tables() const {
    switch (table) {
      case BOOT_TABLE_BITMAP: {
        if (e.m_pstBitTbl == nullptr || e.m_pstBitTbl->pbTbl == nullptr) return {};
        const std::size_t bytes = std::size_t{e.m_pstBitTbl->wTblSectorNum} * 512;
        std::vector<std::span<std::uint8_t>> t{{e.m_pstBitTbl->pbTbl, bytes}};
        if (Double()) {
          if (e.m_pstBitTbl->pbSLCTbl == nullptr) return {};
          t.emplace_back(e.m_pstBitTbl->pbSLCTbl, bytes);
        }
        return t;
      }
      case BOOT_TABLE_BB:
        if (e.m_pbHostBitmap == nullptr) return {};
        return {{e.m_pbHostBitmap, kBBTableBytes}};
      case BOOT_TABLE_ECC_LEVEL:
        if (e.m_pbEccLevelTbl == nullptr) return {};
        return {{e.m_pbEccLevelTbl, kEccLevelImageBytes}};
      case BOOT_TABLE_RANDOM_DUMMY:
        if (e.m_pbRandomDummyTbl == nullptr) return {};
        return {{e.m_pbRandomDummyTbl, e.GetRandomDummyTblSize()}};
    }
    return {};
  }

  std::uint32_t ImageSectors() const {
    switch (table) {
      case BOOT_TABLE_BITMAP:
        return e.m_pstBitTbl == nullptr ? 0 : e.m_pstBitTbl->wTblSectorNum * (Double() ? 2u : 1u);
      case BOOT_TABLE_BB: return kBBTableBytes / 512;
      case BOOT_TABLE_ECC_LEVEL: return kEccLevelImageBytes / 512;
      case BOOT_TABLE_RANDOM_DUMMY:
        return (std::uint32_t{e.GetPhysicalBlkCntPerCE()} * e.m_bCENum + 7) / 8;
    }
    return 0;
  }

  // Geometry of the copies and the table's place; false when BootInfo holds a
  // count the walk divides by that is 0 or a page too large for one transfer.
  bool Layout() {
    spp = b.bSectorPerPage();
    const std::uint32_t half = b.bHalfSectorPerPage();
    const bool hidden = b.bmHiddenPageMode() != 0;
    option = hidden ? 1 : 0;
    // A page and its status sector go in one transfer whose count is a byte.
    if (spp == 0 || spp >= 0xFF || half == 0 || e.m_bVXExtIntMode == 0 || b.VXPlane() == 0) return false;
    per_block = e.BootChainPagesPerBlock();
    if (per_block == 0) return false;
    const std::uint32_t boot = (b.TotalECCSectorNum() + half - 1) / half;
    const std::uint32_t bitmap = b.bBitmapPageNum(), bb = b.bBBTblPageNum(), ecc = b.wEccLvlTblPageNum();
    switch (table) {
      case BOOT_TABLE_BITMAP:
        start = boot, pages = bitmap, spill_blocks = b.bBitmapBlkNum();
        break;
      case BOOT_TABLE_BB:
        start = boot + bitmap, pages = bb, spill_blocks = b.bBBTblBlkNum();
        break;
      case BOOT_TABLE_ECC_LEVEL:
        start = boot + bitmap + bb, pages = ecc, spill_blocks = b.bEccLvlTblBlkNum();
        break;
      case BOOT_TABLE_RANDOM_DUMMY:
        start = boot + bitmap + bb + ecc, pages = b.wRandomDummyPageNum(), spill_blocks = b.bRandomDummyBlkNum();
        break;
    }
    image_sectors = ImageSectors();
    return true;
  }

  bool Allocate(std::vector<std::uint8_t>& v, std::size_t bytes) { return dginit_k641::AllocateZeroed(v, bytes); }

  // The residual part's pages, then the spill blocks' pages; `visit` returns
  // false to end the walk. The residual part alone when `spill` is false.
  template <typename Visit>
  bool Walk(Part which, Visit&& visit) const {
    const std::uint32_t blk = start / per_block, pg = start % per_block;
    std::uint32_t pages_left = pages, sectors_left = image_sectors, sector = 0;
    const auto take = [&](Page& p) {
      p.first_sector = sector;
      p.sectors = std::min(spp, sectors_left);
      sector += p.sectors;
      sectors_left -= p.sectors;
    };
    if (pg != 0) {
      const std::uint32_t count = std::min(per_block - pg, pages);
      std::uint32_t budget = std::min((per_block - pg) * spp, image_sectors);
      for (std::uint32_t i = pg; i < pg + count; ++i) {
        Page p{Part::kResidual, blk, i};
        p.first_sector = sector;
        p.sectors = std::min(spp, budget);
        budget -= p.sectors;
        sector += p.sectors;
        sectors_left -= p.sectors;
        if (which == Part::kResidual && !visit(p)) return false;
      }
      pages_left -= count;
    }
    if (which == Part::kResidual) return true;
    const std::uint32_t first = pg != 0 ? blk + 1 : blk;
    for (std::uint32_t k = 0; k < spill_blocks; ++k) {
      const std::uint32_t n = std::min(per_block, pages_left);
      for (std::uint32_t j = 0; j < n; ++j) {
        Page p{Part::kSpill, first + k, j};
        take(p);
        if (!visit(p)) return false;
      }
      pages_left -= n;
    }
    return true;
  }

  bool HasResidual() const { return start % per_block != 0; }
  // Whether pages or image sectors remain after the residual part.
  bool SpillNeeded() const {
    if (!HasResidual()) return pages != 0 || image_sectors != 0;
    const std::uint32_t pg = start % per_block;
    const std::uint32_t count = std::min(per_block - pg, pages);
    const std::uint32_t used = std::min(std::min((per_block - pg) * spp, image_sectors), count * spp);
    return pages > count || image_sectors > used;
  }

  // The native address of page `page` of chain block `block` of copy `copy`.
  bool Address(std::uint8_t copy, std::uint32_t block, std::uint32_t page, _VX_MODE_ADDRESS_K641& a) const {
    return e.BootChainVXAddress(copy, block, page, a);
  }

  void Build(const Page& p) {
    std::fill(page_buffer.begin(), page_buffer.end(), 0);
    page_buffer[0] = kTablePageTag;
    page_buffer[1] = static_cast<std::uint8_t>(p.page);
    page_buffer[6] = static_cast<std::uint8_t>(p.block);
    std::memcpy(page_buffer.data() + 512, image.data() + std::size_t{p.first_sector} * 512,
                std::size_t{p.sectors} * 512);
  }

  std::uint8_t Sectors() const { return static_cast<std::uint8_t>(spp + 1); }

  // False when the host asked to stop (random dummy table only): status 0/22/2.
  bool KeepGoing(const Page& p) {
    if (!RandomDummy() || p.page % kProgressEvery != 0 || e.m_pfnDgProgressCallback == nullptr) return true;
    std::uint8_t status = 0;
    e.m_pfnDgProgressCallback(e.m_bPort, 0, &status, kProgressFraction);
    if (status != kStopStatus) return true;
    e.m_stStatus = {0, kStepWriteTable, DG_USER_STOP};
    return false;
  }

  enum class Check { kGood, kReadFailed, kDiffers };
  // Reads the page back and compares its data sectors, once more after a pause
  // when they differ.
  Check ReadBack(const _VX_MODE_ADDRESS_K641& a) {
    const std::size_t bytes = std::size_t{spp} * 512;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) e.m_pClock->Sleep(kReReadPause);
      if (e.ReadVXPageData(&a, option, read_buffer.data(), Sectors()) == 0) return Check::kReadFailed;
      if (std::memcmp(read_buffer.data(), page_buffer.data() + 512, bytes) == 0) return Check::kGood;
    }
    return Check::kDiffers;
  }

  // Copies the image of the engine's table into the private buffer.
  bool TakeImage() {
    const auto tables = Tables();
    if (tables.empty()) return false;
    if (!Allocate(image, std::size_t{image_sectors} * 512)) return false;
    std::size_t at = 0;
    for (const auto& t : tables) {
      const std::size_t n = std::min(t.size(), image.size() - at);
      std::memcpy(image.data() + at, t.data(), n);
      at += n;
    }
    return true;
  }

  // The random pages a dummy-page mode flash needs below table page i.
  void WriteDummyPages(std::uint8_t copy, const Page& p, std::vector<std::uint8_t>& dummy) {
    if (!DummyPageMode()) return;
    const std::uint16_t hi = e.DoCalculateDummyPageIndex(static_cast<std::uint16_t>(p.page), 1);
    const std::uint16_t lo =
        p.page == 0 ? 0 : static_cast<std::uint16_t>(e.DoCalculateDummyPageIndex(static_cast<std::uint16_t>(p.page - 1), 1) + 1);
    for (std::uint32_t q = lo; q < hi; ++q) {
      _VX_MODE_ADDRESS_K641 a{};
      if (!Address(copy, p.block, q, a)) return;
      for (auto& byte : dummy) byte = static_cast<std::uint8_t>(e.m_Random());
      e.WriteVXPageData(&a, 0, dummy.data(), Sectors());
    }
  }

  // The page buffers (and the dummy-page buffer of a writer), the layout and
  // the image of the writers and verifiers; false with the status 0/22/11.
  bool Prepare(std::vector<std::uint8_t>* dummy) {
    const std::size_t page_bytes = (std::size_t{b.bSectorPerPage()} + 1) * 512;
    const _stDll_Status_K641 saved = e.m_stStatus;
    e.m_stStatus = {0, kStepWriteTable, DG_LOAD_MEMORY_ERROR};
    if (!Allocate(page_buffer, page_bytes) || (dummy != nullptr && !Allocate(*dummy, page_bytes))) {
      Trace(texts.memory, u"Load memory pbFullPage FAIL!!!\n");
      return false;
    }
    if (!Allocate(read_buffer, page_bytes)) {
      Trace(texts.memory, u"Load memory pbRdBuf FAIL!!!\n");
      return false;
    }
    if (!Layout() || !TakeImage()) return false;
    e.m_stStatus = saved;
    return true;
  }

  _stDll_Status_K641 Write(int deferred, std::uint8_t copy) {
    e.m_stStatus.xResult = 1;
    std::vector<std::uint8_t> dummy;
    if (!Prepare(&dummy)) return e.m_stStatus;
    std::uint8_t& verified = e.m_bBootTableCopyGood[table][copy];
    verified = 1;
    bool stopped = false;
    Walk(Part::kResidual, [&](const Page& p) {
      if (!KeepGoing(p)) return !(stopped = true);
      _VX_MODE_ADDRESS_K641 a{};
      if (!Address(copy, p.block, p.page, a)) return true;
      Build(p);
      WriteDummyPages(copy, p, dummy);
      e.WriteVXPageData(&a, option, page_buffer.data(), Sectors());
      return true;
    });
    if (stopped) return e.m_stStatus;
    e.m_stStatus.bStep = kStepWriteTableDone;
    if (!SpillNeeded()) return e.m_stStatus;
    bool good = true;
    Walk(Part::kSpill, [&](const Page& p) {
      if (!KeepGoing(p)) return !(stopped = true);
      _VX_MODE_ADDRESS_K641 a{};
      if (!Address(copy, p.block, p.page, a)) return true;
      Build(p);
      e.WriteVXPageData(&a, option, page_buffer.data(), Sectors());
      if (deferred != 0) return true;
      const Check c = ReadBack(a);
      if (c == Check::kGood) return true;
      if (c == Check::kDiffers) {
        e.m_stStatus.bErrorCode = DG_READ_WRITE_COMPARE_FAIL;
        Trace(texts.pages, u"Compare FAIL!!!\n");
      } else {
        e.m_stStatus.bErrorCode = DG_CMD_PHY_READ_FAIL;
        Trace(texts.pages, u"Phy Read FAIL!!!\n");
      }
      verified = 0;
      if (copy == 0) good = false;
      return true;
    });
    if (stopped) return e.m_stStatus;
    e.m_stStatus.xResult = 1;
    e.m_stStatus.bStep = good ? kStepWriteTableDone : kStepWriteTable;
    return e.m_stStatus;
  }

  _stDll_Status_K641 Verify(std::uint8_t copy) {
    if (!Prepare(nullptr)) return e.m_stStatus;
    std::uint8_t& verified = e.m_bBootTableCopyGood[table][copy];
    bool stopped = false;
    for (Part part : {Part::kResidual, Part::kSpill}) {
      std::uint8_t copy_good[2] = {1, 1};
      const bool residual = part == Part::kResidual;
      Walk(part, [&](const Page& p) {
        if (p.part != part) return true;
        if (!KeepGoing(p)) return !(stopped = true);
        _VX_MODE_ADDRESS_K641 a{};
        if (!Address(copy, p.block, p.page, a)) return true;
        Build(p);
        const Check c = ReadBack(a);
        if (c == Check::kGood) return true;
        if (c == Check::kDiffers) {
          e.m_stStatus.bErrorCode = DG_READ_WRITE_COMPARE_FAIL;
          Trace(texts.pages, residual ? u"Residual part Compare FAIL!!!\n" : u"Compare FAIL!!!\n");
        } else {
          e.m_stStatus.bErrorCode = DG_CMD_PHY_READ_FAIL;
          Trace(texts.pages, residual ? u"Residual part VX Read FAIL!!!\n" : u"Phy Read FAIL!!!\n");
        }
        copy_good[copy] = 0;
        verified = 0;
        return true;
      });
      if (stopped) return e.m_stStatus;
      // One call checks one copy: the result stays 1, the step shows copy 0.
      e.m_stStatus.xResult = (copy_good[0] | copy_good[1]) != 0 ? 1 : 0;
      e.m_stStatus.bStep = copy_good[0] != 0 ? kStepWriteTableDone : kStepWriteTable;
      if (residual && !SpillNeeded()) break;
    }
    return e.m_stStatus;
  }

  // Reads every page of `part` of copy `copy` into the image; a failed read or
  // a status sector that shows an uncorrectable or erased page fails it.
  bool ReadPart(Part part, std::uint8_t copy) {
    bool ok = true;
    Walk(part, [&](const Page& p) {
      if (p.part != part) return true;
      _VX_MODE_ADDRESS_K641 a{};
      const bool read = Address(copy, p.block, p.page, a) &&
                        e.ReadVXPageData(&a, option, read_buffer.data(), Sectors()) != 0;
      const std::uint8_t* status = read_buffer.data() + std::size_t{spp} * 512;
      if (!read || (status[160] & 1) != 0 || (status[161] & 1) != 0) {
        const bool residual = part == Part::kResidual;
        e.m_stStatus.bErrorCode = residual ? DG_CMD_VX_READ_FAIL : DG_CMD_PHY_READ_FAIL;
        if (!read) Trace(texts.pages, residual ? u"Residual part VX Read FAIL!!!\n" : u"Phy Read FAIL!!!\n");
        return ok = false;
      }
      std::memcpy(image.data() + std::size_t{p.first_sector} * 512, read_buffer.data(), std::size_t{p.sectors} * 512);
      return true;
    });
    return ok;
  }

  _stDll_Status_K641 Read() {
    e.m_stStatus.xResult = 1;
    const auto tables = Tables();
    const bool laid_out = Layout();
    if (tables.empty() || !laid_out || !Allocate(image, std::size_t{image_sectors} * 512)) {
      Trace(texts.memory, u"Load memory pbData FAIL!!!\n");
      e.m_stStatus = {0, kStepReadTable, DG_LOAD_MEMORY_ERROR};
      return e.m_stStatus;
    }
    if (!Allocate(read_buffer, (std::size_t{spp} + 1) * 512)) {
      Trace(texts.memory, u"Load memory pbRdBuf FAIL!!!\n");
      e.m_stStatus = {0, kStepReadTable, DG_LOAD_MEMORY_ERROR};
      return e.m_stStatus;
    }
    for (Part part : {Part::kResidual, Part::kSpill}) {
      bool read = false;
      for (std::uint8_t copy = 0; copy < 2 && !read; ++copy) {
        read = ReadPart(part, copy);
        if (read) break;
        Trace(texts.pages, copy == 0 ? u"Read Normal block FAIL!!!\n" : u"Read backup block FAIL!!!\n");
      }
      if (!read) {  // neither copy: the table stays as it was
        e.m_stStatus.xResult = 0;
        return e.m_stStatus;
      }
    }
    std::size_t at = 0;
    for (const auto& t : tables) {
      const std::size_t n = std::min(t.size(), image.size() - at);
      std::memcpy(t.data(), image.data() + at, n);
      at += n;
    }
    if (table == BOOT_TABLE_ECC_LEVEL)  // the group-1 half follows the group-0 half
      std::memcpy(e.m_pbEccLevelTbl + kEccGroup1To, e.m_pbEccLevelTbl + kEccGroup1From, kEccGroup1Bytes);
    return e.m_stStatus;
  }
};

namespace {

constexpr Texts kWriteBitmap{u"[WriteBitmap]", u"[WriteBitmap]"};
constexpr Texts kWriteBB{u"[WriteBBTable]", u"STEP_WRITE_BBTABLE_BLOCK -"};
constexpr Texts kWriteEcc{u"[WriteECCLevelTable]", u"[WriteECCLevelTable]"};
constexpr Texts kWriteDummy{u"[WriteRandomDummyTable]", u"[WriteRandomDummyTable]"};
constexpr Texts kVerifyBitmap{u"[ReadBitmapForVerify]", u"[ReadBitmapForVerify]"};
constexpr Texts kVerifyBB{u"[ReadBBTableForVerify]", u"[ReadBBTableForVerify]"};
constexpr Texts kVerifyEcc{u"[ReadECCLevelTableForVerify]", u"[ReadECCLevelTableForVerify]"};
constexpr Texts kVerifyDummy{u"[ReadRandomDummyTableForVerify]", u"[ReadRandomDummyTableForVerify]"};
constexpr Texts kReadBitmap{u"[ReadBitmap]", u"[ReadBitmap]"};
constexpr Texts kReadBB{u"STEP_READ_BBTABLE_BLOCK -", u"STEP_READ_BITMAP_BLOCK -"};
constexpr Texts kReadEcc{u"[ReadECCLevelTable]", u"[ReadECCLevelTable]"};
constexpr Texts kReadDummy{u"[ReadRandomDummyTable]", u"[ReadRandomDummyTable]"};

std::uint8_t CopyIndex(std::uint8_t copy) { return copy == 0 ? 0 : 1; }

}  // namespace

_stDll_Status_K641 CDgInitK641::WriteBitmap(int deferred, std::uint8_t copy) {
  return BootTableWalk(*this, BOOT_TABLE_BITMAP, kWriteBitmap).Write(deferred, CopyIndex(copy));
}
_stDll_Status_K641 CDgInitK641::WriteBBTable(int deferred, std::uint8_t copy) {
  return BootTableWalk(*this, BOOT_TABLE_BB, kWriteBB).Write(deferred, CopyIndex(copy));
}
_stDll_Status_K641 CDgInitK641::WriteECCLevelTable(int deferred, std::uint8_t copy) {
  return BootTableWalk(*this, BOOT_TABLE_ECC_LEVEL, kWriteEcc).Write(deferred, CopyIndex(copy));
}
_stDll_Status_K641 CDgInitK641::WriteRandomDummyTable(int deferred, std::uint8_t copy) {
  return BootTableWalk(*this, BOOT_TABLE_RANDOM_DUMMY, kWriteDummy).Write(deferred, CopyIndex(copy));
}
_stDll_Status_K641 CDgInitK641::ReadBitmapForVerify(std::uint8_t copy) {
  return BootTableWalk(*this, BOOT_TABLE_BITMAP, kVerifyBitmap).Verify(CopyIndex(copy));
}
_stDll_Status_K641 CDgInitK641::ReadBBTableForVerify(std::uint8_t copy) {
  return BootTableWalk(*this, BOOT_TABLE_BB, kVerifyBB).Verify(CopyIndex(copy));
}
_stDll_Status_K641 CDgInitK641::ReadECCLevelTableForVerify(std::uint8_t copy) {
  return BootTableWalk(*this, BOOT_TABLE_ECC_LEVEL, kVerifyEcc).Verify(CopyIndex(copy));
}
_stDll_Status_K641 CDgInitK641::ReadRandomDummyTableForVerify(std::uint8_t copy) {
  return BootTableWalk(*this, BOOT_TABLE_RANDOM_DUMMY, kVerifyDummy).Verify(CopyIndex(copy));
}
_stDll_Status_K641 CDgInitK641::ReadBitmap() { return BootTableWalk(*this, BOOT_TABLE_BITMAP, kReadBitmap).Read(); }
_stDll_Status_K641 CDgInitK641::ReadBBTable() { return BootTableWalk(*this, BOOT_TABLE_BB, kReadBB).Read(); }
_stDll_Status_K641 CDgInitK641::ReadECCLevelTable() {
  return BootTableWalk(*this, BOOT_TABLE_ECC_LEVEL, kReadEcc).Read();
}
_stDll_Status_K641 CDgInitK641::ReadRandomDummyTable() {
  return BootTableWalk(*this, BOOT_TABLE_RANDOM_DUMMY, kReadDummy).Read();
}
