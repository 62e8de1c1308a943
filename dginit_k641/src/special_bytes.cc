// The special-case flags, the flash operation counts, the H2 optimise settings
// and the two MP debug bytes that the sort-out, the settings and the flash type
// set in BootInfo, the CIS image and the host record.
#include <algorithm>
#include <array>

#include "dginit_k641/dginit_k641.h"

namespace so = dginit_k641::sort_out;

namespace {

// The leading six flash ID bytes are compared with these. On a match, DoSetFlashOperationParam
// takes the host record's operation count from CIS byte 0x3F instead of the sort-out table and
// leaves m_bEraseCnt as it was.
constexpr std::array<std::uint8_t, 6> kEraseFromCisFlash = {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80};
constexpr std::uint8_t kMaxOperationB = 5;
// BootInfo byte 0x10B, the size of the card-mode record section, cleared on a
// ReMP in one-group mode.
constexpr std::size_t kReMPClearByte = 0x10B;

void SetBits(std::uint8_t& byte, std::uint8_t mask, bool on) {
  byte = static_cast<std::uint8_t>(on ? byte | mask : byte & ~mask);
}

}  // namespace

// Collects the bits in a local that starts at 0, so bits stored by an earlier run do not survive.
// The special-case byte is settled before the flash flags, because flash flag 0x08 depends on its
// final value.
void CDgInitK641::DoSetSpecialCaseFlag() {
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) return;
  const qv::BootInfo b = Boot();
  std::uint8_t flag = 0;
  b.bFlashFlags(0);
  // The mask keeps bits 2 to 4, so this asks for a field value of 2 or more: 0x08 passes, while
  // 0x07 masks to 0x04 and does not.
  if ((b.bVX_Card_Mode()[1] & 0x1C) >= 8) flag |= 0x08;
  const std::uint8_t a = SortOut().Byte(so::kSpecialCase);
  const bool single_t = m_pstSortInfo->nLoadSingleT != 0;
  const bool two_groups = (a & 0x04) != 0;
  const bool group1 = m_pstBootG1 != nullptr;
  if (two_groups) {
    flag |= 0x10;
    DbgTcharPrint(u"[DoSetSpecialCaseFlag] Two Group mode.\n");
    if (single_t && !Is3DClass()) {
      flag |= 0x04;
      DbgTcharPrint(u"[DoSetSpecialCaseFlag] Twin Log Flash!\n");
    }
    if (group1) BootG1().bSpecialCaseFlag(flag);
  } else {
    if ((b.bFS_Card_Mode()[0] & 0x07) == 1 && (a & 0x08) != 0) flag |= 0x01;
    // With one group, bit 6 of bCisOption64 is enough even without single T; the two-group branch
    // does not accept it.
    if ((single_t || (m_pstSortInfo->bCisOption64 & 0x40) != 0) && !Is3DClass()) {
      flag |= 0x04;
      DbgTcharPrint(u"[DoSetSpecialCaseFlag] Twin Log Flash!\n");
    }
  }
  // The two bits exclude each other and 0x40 wins: a table byte of 0x60 yields 0x40 alone.
  if ((a & 0x40) != 0)
    flag |= 0x40;
  else if ((a & 0x20) != 0)
    flag |= 0x20;
  b.bSpecialCaseFlag(flag);
  if (two_groups && group1) {
    BootG1().bSpecialCaseFlag(flag);
    BootG1().bFlashFlags(b.bFlashFlags());
  }
  std::uint8_t flags = b.bFlashFlags();
  if (SortOut().Flag(so::kExtraFlags, 3) && (flag & 0x40) == 0) flags |= 0x08;
  if (m_pstSortInfo->nIgnoreRB == 1) flags |= 0x10;
  b.bFlashFlags(flags);
}

// Count A feeds the host record and m_bEraseCnt; count B feeds BootInfo and m_bProgramCnt. Only
// the BootInfo copy of B is capped: a table value of 7 gives 5 there and 7 in m_bProgramCnt.
void CDgInitK641::DoSetFlashOperationParam() {
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) return;
  const qv::BootInfo b = Boot();
  const so::SortOutTable table = SortOut();
  std::uint8_t* cis = CIS();
  // An operation count of 0 is one send.
  if (table.Byte(so::kOperationA) == 0) table.SetByte(so::kOperationA, 1);
  if (table.Byte(so::kOperationB) == 0) table.SetByte(so::kOperationB, 1);
  const std::uint8_t a = table.Byte(so::kOperationA);
  const std::uint8_t op_b = table.Byte(so::kOperationB);
  const auto id = b.FlashID();
  if (!std::equal(kEraseFromCisFlash.begin(), kEraseFromCisFlash.end(), id.begin())) {
    m_pstSortInfo->bFlashOperation = a;
    m_bEraseCnt = a;
    // These two flashes get a host record and CIS count of 1 whatever the table asked for, while
    // m_bEraseCnt keeps the table's value.
    if (DoCheckB27AFlash() || DoCheckB27BFlash()) {
      m_pstSortInfo->bFlashOperation = 1;
      if (cis != nullptr) {
        cis[0x3F] = 1;
        cis[0x04] = 0x1F;
        cis[0x0B] = 0x1F;
      }
    }
  } else if (cis != nullptr) {
    m_pstSortInfo->bFlashOperation = cis[0x3F];
  }
  b.bFlashOpParamB(std::min(op_b, kMaxOperationB));
  m_bProgramCnt = op_b;
  // A count of 1 leaves whatever the CIS image already holds in this byte.
  if (op_b > 1 && cis != nullptr) cis[0x1E] = op_b;
  // Reads the value back from BootInfo, so group 1 receives the capped count.
  if (b.bmTwoGroup() && m_pstBootG1 != nullptr) BootG1().bFlashOpParamB(b.bFlashOpParamB());
  SetExtraLogPages();
}

// BootInfo 0x1FA: [DIDero] ExtraLog, at most the page count of the page mode in use.
void CDgInitK641::SetExtraLogPages() {
  // Dereferences m_pstSortInfo unchecked, so a caller must have tested it and m_pstBoot first.
  const qv::BootInfo b = Boot();
  const std::uint8_t limit = m_pstSortInfo->bExtraLog;
  if (limit == 0) {
    b.bExtraLogPageNum(1);
    return;
  }
  const std::uint16_t pages = (b.bVX_Card_Mode()[0] & 0x02) != 0 ? b.wStrongPageNum() : b.wUserPageNum();
  // The cast cannot lose bits, because pages is below an 8-bit limit here: 4 pages with a limit of
  // 8 store 4, and 256 pages store 8.
  b.bExtraLogPageNum(pages < limit ? static_cast<std::uint8_t>(pages) : limit);
}

void CDgInitK641::DoReMPSetFlashOperationParam() {
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) return;
  const qv::BootInfo b = Boot();
  std::fill(b.bScanClear().begin(), b.bScanClear().end(), 0);
  // Here the count comes from the BootInfo already present, not from the sort-out table; 0 and
  // 0xFF both count as unset and become one program.
  if (b.bFlashOpParamB() == 0 || b.bFlashOpParamB() == 0xFF) b.bFlashOpParamB(1);
  m_bProgramCnt = b.bFlashOpParamB();
  if (!b.bmTwoGroup()) m_pstBoot[kReMPClearByte] = 0;
  m_bEraseCnt = m_pstSortInfo->bFlashOperation;
  SetExtraLogPages();
}

void CDgInitK641::DoSetH2OptimizeModeSetting() {
  if (!Is3DClass()) return;
  DbgTcharPrint(u"[DoSetH2OptimizeModeSetting] ED3 H2 Otimize mode!\n");
  const qv::BootInfo b = Boot();
  std::uint8_t* cis = CIS();
  if (!Force_InternalCopy) {
    b.bmInternalCB(0);
    if (cis != nullptr) {
      SetBits(cis[0x03], 0x08, true);
      SetBits(cis[0x0C], 0x04, true);
      SetBits(cis[0x0D], 0x06, false);
    }
    m_bBinLevelMask &= ~0x03u;
  }
  // Has to follow the block above, whose settings it partly reverses. It also applies when
  // Force_InternalCopy skipped that block. The bits cleared in CIS byte 0x0D stay cleared.
  if (DoCheckB27BFlash() && m_bCENum >= 2) {
    b.bmInternalCB(1);
    if (cis != nullptr) {
      SetBits(cis[0x03], 0x08, false);
      SetBits(cis[0x0C], 0x04, false);
    }
    TurnOnOffCISInternalCB(1);
    DbgTcharPrint(u"[DoSetH2OptimizeModeSetting] B27Bx2 Force internal CB");
  }
}

// Bits 2-5 of debug byte 0 from the settings: the plane request 1 or 2, the
// change-optimise switch and the relaxed change-optimise setting.
void CDgInitK641::SetDebugPlaneBits(std::uint8_t& info) const {
  const _stSort_Info_K641& r = *m_pstSortInfo;
  if (r.bPlaneRequest == 1) info |= 0x04;
  if (r.bPlaneRequest == 2) info |= 0x08;
  if (m_bChangeOptMode) info |= 0x10;
  if (r.nRelaxativeChangeOptMode != 0) info |= 0x20;
}

// Initial state 0 with an optimise type other than 2 rebuilds both bytes from scratch. Otherwise
// byte 1 is untouched and only bits 2-5 of byte 0 are replaced.
void CDgInitK641::DoSaveMPDbgInfo() {
  if (m_pstBoot == nullptr || m_pstSortInfo == nullptr) return;
  const qv::BootInfo b = Boot();
  const _stSort_Info_K641& r = *m_pstSortInfo;
  if (m_enMPInitialState == 0 && r.bOptimizeType != 2) {
    std::uint8_t info0 = 0;
    if (m_xQuickSort) info0 |= 0x01;
    SetDebugPlaneBits(info0);
    if (r.bRModeMaxCnt != 0) info0 |= 0x40;
    if ((r.bSortOption & 0x01) != 0) info0 |= 0x80;
    std::uint8_t info1 = r.bScanOption;
    if (m_enSortingTableExist == 1) info1 |= 0x08;
    if (m_enSortingTableExist == 4) info1 |= 0x10;
    if (m_enSortingTableExist == 3) info1 |= 0x20;
    if (m_en2MixVXMode != 0 && m_bCENum >= 2) info1 |= 0x80;
    b.bDgDebugInfo0(info0);
    b.bDgDebugInfo1(info1);
    return;
  }
  // Drops bits 2-5 and keeps the rest, so 0xC5 becomes 0xC1 before the new plane bits are merged
  // in.
  std::uint8_t info0 = static_cast<std::uint8_t>(b.bDgDebugInfo0() & ~0x3C);
  if (r.bOptimizeType == 2 && m_enMPInitialState != 3) {
    // The value the drive kept, in the sort-out's copy of its BootInfo.
    const std::uint8_t kept = SortOut().Byte(so::kStoredBootInfo + qv::boot_info_offset::bDgDebugInfo0);
    // The two plane bits stay exclusive, as in SetDebugPlaneBits, with 0x08 preferred: a kept
    // value of 0x3C contributes 0x38.
    if ((kept & 0x08) != 0)
      info0 |= 0x08;
    else if ((kept & 0x04) != 0)
      info0 |= 0x04;
    info0 |= kept & 0x30;
  } else {
    SetDebugPlaneBits(info0);
  }
  b.bDgDebugInfo0(info0);
}
