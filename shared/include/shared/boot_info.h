// The 1024-byte boot information record of a flash group, as the controller's ROM
// and firmware read it from the boot data, and the entries of the host's boot
// buffer that carry it to the flash initialisation engine.
//
// `BootInfo` is an accessor over the record's bytes: a named getter and setter for
// every field at its offset, width and byte order, no allocation, no trace. Multi-
// byte fields are big-endian except the little-endian root words (0x1D0), the count
// at 0x1E0 and the seven bad-column section starts (0x1B0), which the controller
// takes little-endian. Bytes without a field are never touched, so a record passes
// through exactly as the host delivered it. Every access goes byte by byte: fields
// at odd offsets (0x1F1) are never read unaligned.
//
// Getters have the field's name; setters the same name with the value as the last
// argument; array fields take the index first. Byte-block fields give a span.
// `BootInfo` edits the bytes, `ConstBootInfo` only reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/byte_order.h"
#include "shared/record_view.h"

namespace qv {

inline constexpr std::size_t kBootInfoBytes = 1024;

// Fields as X(name, offset).
#define QV_BOOT_INFO_U8(X)                                                                       \
  X(bCardMode, 0x000)             /* native type: plane factor by value */                     \
  X(bCisByte15Copy, 0x00B)        /* CIS byte 15 when DDR is turned on */                      \
  X(bCEMask, 0x010)               /* one bit per chip enable fitted */                         \
  X(bBootPageMark, 0x02A)         /* 0x62 or 0x6A from the boot page writer */                 \
  X(bVX_Plane, 0x038)             /* planes in native mode */                                  \
  X(bVX_SectorPerPage, 0x039)     /* sectors per native page */                                \
  X(bSectorPerPage, 0x03A)        /* good sectors per page */                                  \
  X(bVX_ZonePerCEGrp, 0x03B)      /* native zones per CE group */                              \
  X(bVX_ZonePerCE, 0x03C)                                                                      \
  X(ModeScramble, 0x03D)                                                                       \
  X(bBadColumnSectPerCE, 0x046)   /* bad-column sections (planes) per chip enable */           \
  X(bCapSectorPerPage, 0x047)     /* sectors per page of the capacity computations */          \
  X(bFS_SectorPerPlane, 0x048)    /* physical sectors per page and plane */                    \
  X(bFS_ZonePerCE, 0x049)         /* FS zones per chip enable */                               \
  X(bFS_ZonePerCE_1P, 0x04A)      /* zones per chip enable counted per plane */                \
  X(bZonePerDie, 0x04B)                                                                        \
  X(bVXSectorPerPageCopy, 0x04C)  /* written by the ISP block counter */                       \
  X(bExtraCodeMark, 0x04E)        /* 0x90 after the extra-code-page search */                  \
  X(bDataFreeQueueBlkNum, 0x054)                                                               \
  X(bLinkTblBlkNum, 0x055)        /* link-table blocks at the head of the system list */       \
  X(bLinkPagePerBlk, 0x056)                                                                    \
  X(bLinkPageCopyNum, 0x057)                                                                   \
  X(PlaneBitLocation, 0x05D)                                                                   \
  X(bCisByte29Copy, 0x05E)        /* CIS byte 29 when DDR is turned on */                      \
  X(bExtraCodeType, 0x05F)        /* 3 or 1 after the extra-code-page search */                \
  X(bSwapRetryStage, 0x067)                                                                    \
  X(bDDRDummyCycle, 0x068)        /* DDR dummy-cycle and interface byte */                     \
  X(bU2_PLL_DIV, 0x06A)                                                                        \
  X(bU2_PLL_PI_Lo, 0x06B)                                                                      \
  X(bU2_PLL_PI_Hi, 0x06C)                                                                      \
  X(bU3_PLL_DIV, 0x06D)                                                                        \
  X(bU3_PLL_PI_Lo, 0x06E)                                                                      \
  X(bU3_PLL_PI_Hi, 0x06F)                                                                      \
  X(b8LCMode0, 0x093)                                                                          \
  X(b8LCMode1, 0x094)                                                                          \
  X(ED3_TYPE, 0x09F)              /* 3D flash type */                                          \
  X(bBootDataBlkNum, 0x0FC)                                                                    \
  X(bHalfSectorPerPage, 0x0FD)    /* KB of boot data per boot page */                          \
  X(bFirstStrongPageNum, 0x0FE)   /* boot pages per boot block */                              \
  X(TotalECCSectorNum, 0x100)     /* boot data length in KB */                                 \
  X(bBootSectionNum, 0x101)       /* number of boot data sections */                           \
  X(bBitmapBlkNum, 0x120)                                                                      \
  X(bBitmapPageNum, 0x121)                                                                     \
  X(bCtrlRevisionCopy, 0x122)                                                                  \
  X(bReservationClear, 0x123)     /* cleared by the block reservation */                       \
  X(bISPCopyNum, 0x124)                                                                        \
  X(bVXBitmapChunkNum, 0x125)     /* 256-byte chunks of the native bitmap */                   \
  X(bISPBlkNum, 0x126)                                                                         \
  X(bISPPageNum, 0x127)                                                                        \
  X(bFlashFlags, 0x1DC)                                                                        \
  X(bDgDebugInfo0, 0x1DD)                                                                      \
  X(bDgDebugInfo1, 0x1DE)                                                                      \
  X(bUpgradeEccLevel, 0x1DF)      /* last ECC level accepted by the forced upgrade */          \
  X(bLinkCopyPageNum, 0x1EA)      /* pages per link-page copy */                               \
  X(bOnePassBinName, 0x1EB)                                                                    \
  X(bRBFailFlag, 0x1EC)           /* copy of the sort-out's ready/busy-fail flag */            \
  X(bSortOutAttr, 0x1ED)          /* copy of the sort attribute */                             \
  X(bBBTblBlkNum, 0x1EE)                                                                       \
  X(bBBTblPageNum, 0x1EF)                                                                      \
  X(bEccLvlTblBlkNum, 0x1F0)                                                                   \
  X(bFirstEccLevel, 0x1F3)        /* ECC level allowed at the first production */             \
  X(bEccLevel, 0x1F4)             /* ECC level in use */                                       \
  X(bSpecialCaseFlag, 0x1F5)                                                                   \
  X(bFlashOpParamB, 0x1F6)        /* flash operation parameter B */                            \
  X(bGroupOrder, 0x1F7)                                                                        \
  X(bExtraLogPageNum, 0x1FA)                                                                   \
  X(bRandomDummyBlkNum, 0x1FD)                                                                 \
  X(bRootBadMask, 0x3F8)          /* bit r: root location r bad in the native bitmap */        \
  X(bMPCount, 0x3F9)                                                                           \
  X(bOnePassAttribute, 0x3FA)                                                                  \
  X(bRootBadBefore, 0x3FB)        /* root locations bad before this ReMP */                    \
  X(bAASearchMark, 0x3FC)         /* 0xAA after the AA-version root search */                  \
  X(bOnePassAttributeKept, 0x3FD) /* kept across a swap-code retry */

#define QV_BOOT_INFO_BE16(X)                                                                     \
  X(wGeometryWord0, 0x030)        /* first word of the geometry block 0x030-0x03B */           \
  X(wVX_PlanePageNum, 0x032)                                                                   \
  X(wUserPageNum, 0x034)                                                                       \
  X(wStrongPageNum, 0x036)                                                                     \
  X(wPagePerBlock, 0x042)                                                                      \
  X(wSysBlkListEnd, 0x050)        /* free-queue blocks in total */                             \
  X(wFirstFreeRunEnd, 0x052)      /* hidden free-queue blocks */                               \
  X(wZoneInfoEntryNum, 0x060)                                                                  \
  X(wUserBlkNum, 0x062)                                                                        \
  X(wOnlySLCModeGoodBlkCnt1P, 0x188)                                                           \
  X(wOnlySLCModeGoodBlkCnt2P, 0x18A)                                                           \
  X(wOnlySLCModeGoodBlkCnt4P, 0x18C)                                                           \
  X(wISPSectorNum, 0x194)                                                                      \
  X(wBadVXBlkNum, 0x1E2)                                                                       \
  X(wBadBlkCE0, 0x1E4)                                                                         \
  X(wBadBlkCE1, 0x1E6)                                                                         \
  X(wEccLvlTblPageNum, 0x1F1)     /* odd offset */                                             \
  X(wFirstGroupLinkedBlk, 0x1F8)                                                               \
  X(wDummyPageNum, 0x1FB)                                                                      \
  X(wRandomDummyPageNum, 0x1FE)

#define QV_BOOT_INFO_BE32(X) X(dwMPRecordValue, 0x184)

#define QV_BOOT_INFO_LE16(X) X(wUpgradeBlkNum, 0x1E0) /* blocks taken at that level */

// Arrays of 16-bit words as X(name, offset, count).
#define QV_BOOT_INFO_BE16_ARRAY(X)                                                               \
  X(wFirstStrongPage, 0x0C0, 8)   /* boot pages inside every boot block */                     \
  X(wChainBlkHigh, 0x110, 8)      /* chain blocks 8-11 of copy 0, then of copy 1 */            \
  X(wChainBlk, 0x130, 16)         /* chain blocks 0-7 of copy 0, then of copy 1 */             \
  X(wCISBlk, 0x150, 2)                                                                         \
  X(wISPBlk, 0x154, 16)

#define QV_BOOT_INFO_LE16_ARRAY(X)                                                               \
  X(wBadColumnSectStart, 0x1B0, 7) /* start index of bad-column sections 1-7 */                \
  X(wRootBlk, 0x1D0, 4)            /* root location row >> page bits */

// Blocks of bytes as X(name, offset, length).
#define QV_BOOT_INFO_BYTES(X)                                                                    \
  X(FlashID, 0x001, 6)            /* maker code first */                                       \
  X(BootString, 0x011, 6)         /* "BOOTDG" or "VXK641" */                                   \
  X(CEGroupTable, 0x018, 4)                                                                    \
  X(bPhyCETable, 0x01C, 4)                                                                     \
  X(bFS_Card_Mode, 0x020, 4)                                                                   \
  X(bOpt_Card_Mode, 0x024, 2)                                                                  \
  X(bVX_Card_Mode, 0x026, 2)                                                                   \
  X(bFS_RB_TBL, 0x028, 2)                                                                      \
  X(bV3V4Preset, 0x044, 2)        /* preset with wPagePerBlock for V3 and V4 flash */          \
  X(bLastSysBlk, 0x064, 2)        /* last entry of the system block list, as stored */         \
  X(bBootE8, 0x0E8, 2)            /* 0x40, 0x00 */                                             \
  X(bRootSearchClear, 0x0FA, 2)   /* cleared at the end of the root search */                  \
  X(SectionSize, 0x102, 12)       /* boot data section sizes in sectors */                     \
  X(ZoneInfoBlk, 0x128, 8)        /* (zone, block) pairs; zone 0xFF ends the list */           \
  X(SortTblBlk, 0x174, 12)        /* sorting-table blocks, 4 bytes each */                     \
  X(ExtraCodePageAddr, 0x196, 10) /* two addresses of 5 bytes */                               \
  X(SortOutCopy820, 0x1C0, 16)    /* copy of sort-out 0x820-0x82F */                           \
  X(RootClear, 0x1D8, 4)          /* cleared with the root words */                            \
  X(bScanClear, 0x1E8, 2)         /* cleared by the scan and on a ReMP */                      \
  X(BootBadColumn, 0x200, 448)    /* boot bad-column table: two-byte entries */                \
  X(BootBadColumnType, 0x3C0, 56) /* type bits of those entries, LSB first */

// Bit fields as X(name, offset, first bit, width).
#define QV_BOOT_INFO_BITS(X)                                                                     \
  X(FlashMaker, 0x020, 0, 3)                                                                   \
  X(bmEnbadColumn, 0x020, 3, 1)                                                                \
  X(Flash_Type, 0x020, 4, 4)                                                                   \
  X(FSPlane, 0x021, 0, 3)                                                                      \
  X(bmECCMode, 0x021, 3, 4)                                                                    \
  X(bmFSScanMark, 0x021, 7, 1)                                                                 \
  X(ExtIntBits, 0x022, 0, 4)                                                                   \
  X(bmRetryExtraCode, 0x023, 1, 1)                                                             \
  X(bmFWSLCMode, 0x023, 5, 1)                                                                  \
  X(bmFirstProduction, 0x023, 6, 1)                                                            \
  X(bmEccFrameException, 0x023, 7, 1)                                                          \
  X(bmInterface, 0x024, 0, 3)                                                                  \
  X(bmRBDelay, 0x024, 6, 2)                                                                    \
  X(bmQuickSortHardReset, 0x025, 3, 1)                                                         \
  X(bmPlaneDecision, 0x025, 4, 1)                                                              \
  X(bmExtBadColumn, 0x025, 6, 1)                                                               \
  X(bmOptScanMark, 0x025, 7, 1)                                                                \
  X(bmHiddenPageMode, 0x026, 0, 1)                                                             \
  X(bmRandomPageMode, 0x026, 1, 1)                                                             \
  X(bmPageModeOption, 0x026, 2, 2)                                                             \
  X(bmPageModeOver15, 0x026, 4, 1)                                                             \
  X(VXPlane, 0x027, 2, 3)         /* 1, 2 or 4 planes (raw 4, 8, 0x10) */                      \
  X(ExtIntMode, 0x027, 5, 3)                                                                   \
  X(ModeConv, 0x03D, 0, 3)                                                                     \
  X(SizeFrame, 0x03D, 3, 1)                                                                    \
  X(ConvType, 0x03D, 4, 2)                                                                     \
  X(ExtBiCSSeed, 0x03D, 6, 1)                                                                  \
  X(ExtBiCSRemap, 0x03D, 7, 1)                                                                 \
  X(bPageBitNumber, 0x05D, 3, 5)  /* page bits in the row address */                           \
  X(bmTablesUpgraded, 0x1DC, 0, 1)                                                             \
  X(bmFlagsReMPClear, 0x1DC, 2, 1)                                                             \
  X(bmMultiPlaneAllowed, 0x1DC, 3, 1)                                                          \
  X(bmIgnoreRB, 0x1DC, 4, 1)                                                                   \
  X(bmDDRInterface, 0x1DC, 5, 1)                                                               \
  X(bmUnusablePlane, 0x1DC, 6, 2)                                                              \
  X(bmOnePassSortInfo, 0x1DE, 2, 1)                                                            \
  X(bmSortTblListed, 0x1DE, 3, 1)                                                              \
  X(bmMLCInternalCB, 0x1F5, 0, 1)                                                              \
  X(bmInternalCB, 0x1F5, 1, 1)                                                                 \
  X(bmTwinLog, 0x1F5, 2, 1)                                                                    \
  X(bmNativeMultiPlane, 0x1F5, 3, 1)                                                           \
  X(bmTwoGroup, 0x1F5, 4, 1)                                                                   \
  X(bmDummyWritePage, 0x1F5, 5, 1)                                                             \
  X(bmRandomDummy, 0x1F5, 6, 1)

// Offsets of the fields by name: boot_info_offset::wUserPageNum is 0x034.
namespace boot_info_offset {
QV_BOOT_INFO_U8(QV_VIEW_OFFSET2)
QV_BOOT_INFO_BE16(QV_VIEW_OFFSET2)
QV_BOOT_INFO_BE32(QV_VIEW_OFFSET2)
QV_BOOT_INFO_LE16(QV_VIEW_OFFSET2)
QV_BOOT_INFO_BE16_ARRAY(QV_VIEW_OFFSET3)
QV_BOOT_INFO_LE16_ARRAY(QV_VIEW_OFFSET3)
QV_BOOT_INFO_BYTES(QV_VIEW_OFFSET3)
QV_BOOT_INFO_BITS(QV_VIEW_OFFSET4)
}  // namespace boot_info_offset

inline constexpr std::size_t kBootSectionSizeCount = 12;    // bytes 0x102-0x10D
inline constexpr std::size_t kCEGroupMax = 4;
inline constexpr std::size_t kBootBadColumnEntries = 224;   // two-byte entries at 0x200
inline constexpr std::size_t kBootBadColumnTypeBits = 448;  // bits of the 56 bytes at 0x3C0

template <bool kConst>
class BasicBootInfo {
 public:
  using Byte = std::conditional_t<kConst, const std::uint8_t, std::uint8_t>;

  explicit BasicBootInfo(std::span<Byte, kBootInfoBytes> bytes) : p_(bytes.data()) {}
  // A writable record reads as a read-only one.
  operator BasicBootInfo<true>() const
    requires(!kConst)
  {
    return BasicBootInfo<true>(std::span<const std::uint8_t, kBootInfoBytes>(p_, kBootInfoBytes));
  }

  std::span<Byte, kBootInfoBytes> bytes() const { return std::span<Byte, kBootInfoBytes>(p_, kBootInfoBytes); }

  QV_BOOT_INFO_U8(QV_VIEW_U8_ACCESS)
  QV_BOOT_INFO_BE16(QV_VIEW_BE16_ACCESS)
  QV_BOOT_INFO_BE32(QV_VIEW_BE32_ACCESS)
  QV_BOOT_INFO_LE16(QV_VIEW_LE16_ACCESS)
  QV_BOOT_INFO_BE16_ARRAY(QV_VIEW_BE16_ARRAY_ACCESS)
  QV_BOOT_INFO_LE16_ARRAY(QV_VIEW_LE16_ARRAY_ACCESS)
  QV_BOOT_INFO_BYTES(QV_VIEW_BYTES_ACCESS)
  QV_BOOT_INFO_BITS(QV_VIEW_BITS_ACCESS)

  // Bits 2-4 of byte 0x27 in place: 4 for one plane, 8 for two, 0x10 for four.
  std::uint8_t VXPlaneRaw() const { return p_[0x027] & 0x1C; }
  void VXPlaneRaw(std::uint8_t v) const
    requires(!kConst)
  {
    p_[0x027] = static_cast<std::uint8_t>((p_[0x027] & ~0x1C) | (v & 0x1C));
  }

  // The size in sectors of boot data section i (0..11, byte 0x102 + i); 0 and 0xFF
  // mean the section is absent and takes no space.
  std::uint8_t SectionSectors(std::size_t i) const {
    const std::uint8_t s = p_[0x102 + i];
    return s == 0xFF ? 0 : s;
  }
  // CE groups: entries of the CE group table before the first 0xFF, at most 4.
  std::size_t CEGroupCount() const {
    std::size_t n = 0;
    while (n < kCEGroupMax && p_[0x018 + n] != 0xFF) ++n;
    return n;
  }
  // Entry i (below kBootBadColumnEntries) of the boot bad-column table.
  std::uint16_t BootBadColumnEntry(std::size_t i) const { return Be16(p_ + 0x200 + 2 * i); }
  void BootBadColumnEntry(std::size_t i, std::uint16_t v) const
    requires(!kConst)
  {
    PutBe16(p_ + 0x200 + 2 * i, v);
  }
  // Type bit i (below kBootBadColumnTypeBits): bit i % 8 of byte 0x3C0 + i / 8.
  bool BootBadColumnTypeBit(std::size_t i) const { return (p_[0x3C0 + i / 8] >> (i % 8)) & 1; }
  void BootBadColumnTypeBit(std::size_t i, bool set) const
    requires(!kConst)
  {
    const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
    p_[0x3C0 + i / 8] = static_cast<std::uint8_t>(set ? (p_[0x3C0 + i / 8] | bit) : (p_[0x3C0 + i / 8] & ~bit));
  }

 private:
  Byte* p_;
};

using BootInfo = BasicBootInfo<false>;
using ConstBootInfo = BasicBootInfo<true>;

// --- The host's boot buffer -----------------------------------------------------------
//
// One 0x5C00-byte buffer per flash group. The engine reaches its sections through an
// array of kBootBufferEntryCount entries, indexed by BootBufferEntry.

inline constexpr std::size_t kBootBufferBytes = 0x5C00;

enum BootBufferEntry : std::size_t {
  kBootEntryBootInfo = 0,    // the BootInfo record
  kBootEntryZoneGap = 1,     // one byte per FS zone: blocks missing from its 256, 255 = all
  kBootEntryFreeQueue = 2,   // (zone, block) pairs
  kBootEntryUserPage = 3,    // user page table
  kBootEntryStrongPage = 4,  // strong page table
  kBootEntryBadColumn = 5,   // bad-column area
  kBootEntryRetryCode = 6,
  kBootEntryRetryTable = 7,
  kBootEntrySeedTable = 8,
  kBootEntryRemapTable = 9,
  kBootEntryExtCrdMod = 10,  // the card-mode record the engine fills (group 0 only)
  kBootEntryDieRetry0 = 11,
  kBootEntryDieRetry1 = 12,
  kBootBufferEntryCount = 13,
};

// Bytes of each entry the engine may read or write.
inline constexpr std::array<std::size_t, kBootBufferEntryCount> kBootBufferEntryBytes = {
    1024, 256, 768, 8192, 2048, 2176, 1024, 512, 512, 2048, 512, 2048, 2048};
inline constexpr std::size_t kFreeQueueEntries = 384;

}  // namespace qv
