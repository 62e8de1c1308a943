// The 1024-byte boot information record of a flash group as the K537 controller
// and its flash initialisation engine lay it out (entry 0 of the group's boot
// buffer; sent with the boot data and stored in the boot block).
//
// `K537BootInfo` is an accessor over the record's bytes in the form of
// qv::BootInfo: a named getter and setter for every field the engine reads or
// writes, at its offset, width and byte order; bytes without a field pass
// through untouched. Multi-byte fields are big-endian except the words the
// controller takes low byte first: 230, the root words 464-475 and the count of
// boot blocks taken from the SLC bitmap at 488.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "shared/record_view.h"

namespace qv {

inline constexpr std::size_t kK537BootInfoBytes = 1024;

// Fields as X(name, offset).
#define QV_K537_BOOT_INFO_U8(X)                                                                 \
  X(bVXType, 0)                 /* 1, 4, 7 one way of 1, 2, 4 planes; other codes 2 or 4 ways */ \
  X(bFlashOperation9, 9)        /* flash operation bytes */                                     \
  X(bFlashOperation11, 11)                                                                      \
  X(bFlashOperation12, 12)                                                                      \
  X(bFlashOperation13, 13)                                                                      \
  X(bCEMap, 16)                 /* one bit per chip enable in use */                            \
  X(bVXPlane, 56)               /* planes per VX block */                                       \
  X(bVXSectorPerPage, 57)       /* bSectorPerPage x bVXPlane */                                 \
  X(bSectorPerPage, 58)         /* sectors per plane page in use */                             \
  X(bVX_ZonePerCEGrp, 59)       /* zones of 256 VX blocks per CE */                             \
  X(bFSPlaneCnt, 70)            /* FS planes, as the ReMP and sorting tables count them */      \
  X(bFlashSectorPerPage, 72)    /* the flash's own sectors per page */                          \
  X(bFS_ZonePerCE, 73)                                                                          \
  X(bFS_ZonePerCE_1P, 74)       /* zones per CE counted per plane */                            \
  X(bFS_ZonePerCEGrp, 75)       /* FS zones of one CE group */                                  \
  X(bISPSectorPerPage, 76)      /* sectors of one swap-code page */                             \
  X(bRandomDummyBlkCnt, 79)     /* blocks the random-dummy table pages reach */                 \
  X(bReservedListCnt, 80)                                                                       \
  X(bHiddenFreeQCnt, 81)                                                                        \
  X(bDataFreeQCnt, 82)                                                                          \
  X(bLinkBlkCnt, 83)                                                                            \
  X(bLinkPagePerBlk, 84)        /* 1..16 */                                                     \
  X(bLinkPageStep, 85)          /* 1, 2 or 3 by sectors per page */                             \
  X(bLinkPageStepMul, 86)       /* 1, 2 or 3 */                                                 \
  X(ED3_TYPE, 159)                                                                              \
  X(bBootBlkCnt, 252)           /* boot blocks of each copy: the boot data's blocks */          \
  X(bBootPageKB, 253)           /* KB of boot data in one boot page */                          \
  X(bStrongPageCnt, 254)        /* valid wStrongPage entries, at most 8 */                      \
  X(bBootDataKB, 256)           /* the boot data's size in KB */                                \
  X(bInitBootSectCnt, 258)      /* the boot data's parts: sectors or a present flag */          \
  X(bZoneGapSect, 259)                                                                          \
  X(bPageTblSect, 260)          /* sectors of the page-table area: 6 */                         \
  X(bBCTSectCnt, 261)           /* sectors of the bad-column area: 5 */                         \
  X(bRTCodeSectCnt, 262)                                                                        \
  X(bRTTblSect, 263)                                                                            \
  X(bSeedTblSectCnt, 264)                                                                       \
  X(bBitmapBlkCnt, 288)         /* blocks the plane-bad table pages reach */                    \
  X(bBitmapPageCnt, 289)        /* pages of the plane-bad tables */                             \
  X(bSysBlk291, 291)            /* cleared by the reservation */                                \
  X(bISPCopyNum, 292)           /* copies of the swap code: 3, 2 or 1 */                        \
  X(bVXBitmapUnitCnt, 293)      /* 256-byte units of one VX bitmap */                           \
  X(bISPBlkNum, 294)            /* blocks of one swap-code copy */                              \
  X(bISPPageNum, 295)           /* image pages of one copy */                                   \
  X(bSpecialFlags2, 476)                                                                        \
  X(bRBFailFlag, 492)           /* copy of sort-out 0x81B */                                    \
  X(bSortFlags, 493)            /* copy of sort-out 0x811 */                                    \
  X(bBBTableBlkCnt, 494)        /* blocks and pages of the 8 KB bad-block table */              \
  X(bBBTablePageCnt, 495)                                                                       \
  X(bECCTableBlkCnt, 496)       /* blocks of the 16 KB ECC-level table */                       \
  X(bAllowEccLvl, 499)                                                                          \
  X(bAllowEccLvlCopy, 500)                                                                      \
  X(bSpecialCase, 501)                                                                          \
  X(bProgramCnt, 502)           /* at most 5 */                                                 \
  X(bCurGroup, 503)             /* the plane group of two-group mode */                         \
  X(bPageLimit, 506)                                                                            \
  X(bSysBlkOnBad, 507)          /* bit k: system-block record k lay on a marked block */        \
  X(bSet508, 508)               /* set to 1 */                                                  \
  X(bSysBlkOnBadKept, 509)      /* byte 507 of the earlier production, kept by a ReMP */

#define QV_K537_BOOT_INFO_BE16(X)                                                               \
  X(wVXPagePerBlock, 50)        /* ways x pages per block */                                    \
  X(wPagePerBlock, 52)          /* pages per block in use */                                    \
  X(wSLCPagePerBlock, 54)       /* strong (SLC-mode) pages per block */                         \
  X(wFlashPagePerBlock, 66)     /* the flash's own pages per block */                           \
  X(wRandomDummyPageCnt, 77)    /* odd offset */                                                \
  X(wRandomDummyTblPageCnt, 109) /* pages of the random-dummy table */                          \
  X(wISPSectorNum, 404)         /* the swap code's size in sectors */                           \
  X(wBadBlockCnt, 482)          /* bad VX blocks */                                             \
  X(wBadBlkCE0, 484)            /* bad physical blocks of CE 0 and of CE 1 */                   \
  X(wBadBlkCE1, 486)                                                                            \
  X(wECCTablePageCnt, 497)      /* odd offset: pages of the 16 KB ECC-level table */

#define QV_K537_BOOT_INFO_LE16(X)                                                               \
  X(wOption230, 230)            /* 0x0040 */                                                    \
  X(wSLCBootBlkCnt, 488)        /* boot blocks taken from the SLC bitmap */

// Arrays of 16-bit words as X(name, offset, count).
#define QV_K537_BOOT_INFO_BE16_ARRAY(X)                                                         \
  X(wStrongPage, 192, 8)        /* first strong page numbers */                                 \
  X(wBootBlkExt, 272, 8)        /* boot blocks 8-11: copy 0 at 272, copy 1 at 280 */             \
  X(wZoneInfoBlk, 296, 4)       /* the zone information blocks */                               \
  X(wBootBlk, 304, 16)          /* boot blocks: copy 0 at 304, copy 1 at 320 */                 \
  X(wCISBlk, 336, 2)                                                                            \
  X(wSwapCodeBlk, 340, 32)      /* the swap code's blocks */

#define QV_K537_BOOT_INFO_LE16_ARRAY(X) X(wRootBlk, 464, 6) /* root rows >> plane-bit location */

// Blocks of bytes as X(name, offset, length).
#define QV_K537_BOOT_INFO_BYTES(X)                                                              \
  X(bFlashID, 1, 6)             /* maker code first */                                          \
  X(bPhyCETable, 24, 4)         /* CE groups, 0xFF after the last */                            \
  X(bFS_Card_Mode, 32, 4)                                                                       \
  X(bExt_Card_Mode, 36, 2)                                                                      \
  X(bVX_Card_Mode, 38, 2)                                                                       \
  X(BootDataParts, 258, 7)      /* bInitBootSectCnt .. bSeedTblSectCnt */                       \
  X(SortOutCopy842, 432, 14)    /* sort-out 0x842-0x84F */                                      \
  X(SortOutCopy820, 448, 16)    /* sort-out 0x820-0x82F */                                      \
  X(bDebugInfo, 477, 2)         /* host options of this MP */

// Bit fields as X(name, offset, first bit, width).
#define QV_K537_BOOT_INFO_BITS(X)                                                               \
  X(FSFlashCode, 32, 0, 3)      /* the flash maker's code */                                    \
  X(FSPlanes, 32, 5, 3)                                                                         \
  X(FSFlashMode, 33, 0, 3)      /* 4 and 5: the ED3 kinds */                                    \
  X(FSEccMode, 33, 4, 3)        /* from sort-out 0x814 */                                       \
  X(ExtOperationMode, 36, 0, 3)                                                                 \
  X(VXPageTableMode, 38, 0, 5)                                                                  \
  X(bmStrongPageMode, 38, 0, 1) /* the strong page table is the one in use */                   \
  X(VXPlanes, 39, 2, 3)         /* 1, 2 or 4 */                                                 \
  X(bmMultiPlaneRefused, 476, 2, 1)                                                             \
  X(bmGroup0Failed, 476, 6, 1)                                                                  \
  X(bmGroup1Failed, 476, 7, 1)                                                                  \
  X(bmMLCInternalCB, 501, 0, 1)                                                                 \
  X(bmInternalCB, 501, 1, 1)    /* set: copy-back outside the flash */                          \
  X(bmTwinLog, 501, 2, 1)                                                                       \
  X(bmPlaneModeChanged, 501, 3, 1)                                                              \
  X(bmTwoGroup, 501, 4, 1)                                                                      \
  X(bmDummyWritePage, 501, 5, 1)                                                                \
  X(bmRandomDummy, 501, 6, 1)                                                                   \
  X(bmReMPHiddenTest, 501, 7, 1)

// Offsets of the fields by name: k537_boot_info_offset::wPagePerBlock is 52.
namespace k537_boot_info_offset {
QV_K537_BOOT_INFO_U8(QV_VIEW_OFFSET2)
QV_K537_BOOT_INFO_BE16(QV_VIEW_OFFSET2)
QV_K537_BOOT_INFO_LE16(QV_VIEW_OFFSET2)
QV_K537_BOOT_INFO_BE16_ARRAY(QV_VIEW_OFFSET3)
QV_K537_BOOT_INFO_LE16_ARRAY(QV_VIEW_OFFSET3)
QV_K537_BOOT_INFO_BYTES(QV_VIEW_OFFSET3)
QV_K537_BOOT_INFO_BITS(QV_VIEW_OFFSET4)
}  // namespace k537_boot_info_offset

template <bool kConst>
class BasicK537BootInfo {
 public:
  using Byte = std::conditional_t<kConst, const std::uint8_t, std::uint8_t>;

  explicit BasicK537BootInfo(std::span<Byte, kK537BootInfoBytes> bytes) : p_(bytes.data()) {}
  operator BasicK537BootInfo<true>() const
    requires(!kConst)
  {
    return BasicK537BootInfo<true>(std::span<const std::uint8_t, kK537BootInfoBytes>(p_, kK537BootInfoBytes));
  }

  std::span<Byte, kK537BootInfoBytes> bytes() const {
    return std::span<Byte, kK537BootInfoBytes>(p_, kK537BootInfoBytes);
  }

  QV_K537_BOOT_INFO_U8(QV_VIEW_U8_ACCESS)
  QV_K537_BOOT_INFO_BE16(QV_VIEW_BE16_ACCESS)
  QV_K537_BOOT_INFO_LE16(QV_VIEW_LE16_ACCESS)
  QV_K537_BOOT_INFO_BE16_ARRAY(QV_VIEW_BE16_ARRAY_ACCESS)
  QV_K537_BOOT_INFO_LE16_ARRAY(QV_VIEW_LE16_ARRAY_ACCESS)
  QV_K537_BOOT_INFO_BYTES(QV_VIEW_BYTES_ACCESS)
  QV_K537_BOOT_INFO_BITS(QV_VIEW_BITS_ACCESS)

  // The ED3 kinds: FS flash mode 4 or 5.
  bool IsED3() const { return FSFlashMode() == 4 || FSFlashMode() == 5; }

 private:
  Byte* p_;
};

using K537BootInfo = BasicK537BootInfo<false>;
using ConstK537BootInfo = BasicK537BootInfo<true>;

}  // namespace qv
