// Which flash is fitted, told by BootInfo's flash ID (one table of rules, the
// matcher both engines share), its flash-mode and ED3-type bytes and the host's
// hidden-block test option.
#include "dginit_common/flash_rules.h"
#include "dginit_k537/dginit_k537.h"

namespace {

// Only keys that tie the rows of kRules to the DoCheck methods; their numeric values carry no
// other meaning.
enum Check { kSandisk7THL, kRepeatPrg, kSP1Support, kB95, kHynixV3, kHynixV2 };

// A check may own several rows, one per accepted ID. The two kRepeatPrg rows, for example, differ
// in the fourth and sixth ID bytes.
constexpr dginit_common::FlashRule kRules[] = {
    {kSandisk7THL, {0x45, 0x4C, 0x98, 0xA3, 0x76, 0x51}, {}},
    {kRepeatPrg, {0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44}, {}},
    {kRepeatPrg, {0xAD, 0xDE, 0x94, 0xDA, 0x74, 0xC4}, {}},
    {kSP1Support, {0xAD, 0xD5, 0x94, 0x9A, 0x74, 0x42}, {}},
    {kSP1Support, {0xAD, 0xDE, 0x94, 0xD2, 0x04, 0x43}, {}},
    {kSP1Support, {0xAD, 0xD7, 0x94, 0x9A, 0x74, 0x42}, {}},
    {kSP1Support, {0xAD, 0xD7, 0x94, 0xDA, 0x74, 0xC3}, {}},
    {kB95, {0x2C, 0x84, 0x48, 0x63, 0xA9, 0x04}, {}},
    {kB95, {0x2C, 0xA4, 0xC9, 0x63, 0xA9, 0x04}, {}},
    {kB95, {0x2C, 0x84, 0x78, 0x63, 0xA9, 0x04}, {}},
    {kHynixV3, {0xAD, 0x5C, 0x28, 0xBA, 0x00, 0x80}, {}},
    {kHynixV2, {0xAD, 0x5A, 0x14, 0xF3, 0x00, 0x70}, {}},
};

constexpr std::uint8_t kGoodBlkOnlyBits = 0x0A;  // BootInfo byte 492 bits 1 and 3

}  // namespace

// The flash ID starts at BootInfo byte 1, hence the offset. Without BootInfo a null pointer is
// handed on, never an offset from null.
int CDgInitK537::MatchesFlash(int check) const {
  return dginit_common::MatchesFlash(kRules, check, m_pBootInfo != nullptr ? m_pBootInfo + 1 : nullptr, nullptr);
}

int CDgInitK537::DoCheckSandisk7THLFlash() const { return MatchesFlash(kSandisk7THL); }
int CDgInitK537::DoCheckRepeatPrgFlash() const { return MatchesFlash(kRepeatPrg); }
int CDgInitK537::DoCheckB95Flash() const { return MatchesFlash(kB95); }
int CDgInitK537::DoCheckHynixV3() const { return MatchesFlash(kHynixV3); }
int CDgInitK537::DoCheckHynixV2() const { return MatchesFlash(kHynixV2); }

// Not a pure query like its neighbours: a match also sets m_bSP1Support. A miss leaves the member
// alone, so a 1 set earlier remains.
int CDgInitK537::DoCheckSP1SupportFlashList() {
  const int supported = MatchesFlash(kSP1Support);
  if (supported != 0) m_bSP1Support = 1;
  return supported;
}

// Either bit is enough: 0x02 or 0x08 gives 1, 0x05 gives 0.
int CDgInitK537::DoCheckGoodBlkOnly() const {
  return m_pBootInfo != nullptr && (Boot().bRBFailFlag() & kGoodBlkOnlyBits) != 0 ? 1 : 0;
}

int CDgInitK537::DoCheck15nmED3Flash() const { return IsED3() && Boot().ED3_TYPE() == 5 ? 1 : 0; }

// Goes by the type byte alone and does not ask IsED3(), unlike the 15 nm check above.
int CDgInitK537::DoCheckSamsung19nmED3() const {
  return m_pBootInfo != nullptr && (Boot().ED3_TYPE() == 3 || Boot().ED3_TYPE() == 4) ? 1 : 0;
}

int CDgInitK537::DoCheckED3_OBP() const { return IsED3() ? 1 : 0; }

// Shares its conditions with the ReMP variant below but needs m_bReMP to be 0, so the two never
// both return 1. Missing sort info counts as type 0, which asks for no test.
int CDgInitK537::CheckNeedToDoHTestOnHiddenBlocksForLLF() const {
  const std::int32_t type = m_pSortInfo != nullptr ? m_pSortInfo->nHiddenBlkTest : 0;
  return (type == 1 || type == 2) && IsED3() && m_bReMP == 0 ? 1 : 0;
}

// BootInfo can ask for the test as well: with type 0, the BootInfo bit set, ED3 flash and m_bReMP
// nonzero, this returns 1.
int CDgInitK537::CheckNeedToDoHTestOnHiddenBlocksForReMP() const {
  const std::int32_t type = m_pSortInfo != nullptr ? m_pSortInfo->nHiddenBlkTest : 0;
  const bool asked = type == 1 || type == 2 || (m_pBootInfo != nullptr && Boot().bmReMPHiddenTest() != 0);
  return asked && IsED3() && m_bReMP != 0 ? 1 : 0;
}
