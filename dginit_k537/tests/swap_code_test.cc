// The swap code on a simulated K537 drive: the file chosen by flash kind and
// vendor, the block counts of both groups, and the writer's copies read back
// page by page through the drive's native addressing, never through the engine;
// the page faults, the re-read, the dummy write page mode and the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "k537_host.h"
#include "sim/drive_state.h"
#include "sim/fault_injection.h"

namespace dginit_k537::testing {
namespace {

using dginit_common::testing::SwapCodeCopy;

// Exercises the engine's route from a swap-code file to the copies on a simulated drive: naming
// the file, counting its blocks, writing and verifying. SwapRig fills both groups' boot records
// and hands over a configuration; a test then changes single fields through views on those
// records. The writer tests store a file, run DoCalculateISPUseBlkCnt and then DoWriteISP, because
// the writer relies on the counts left in the boot record. Results come from the returned status,
// the drive's command log and the copies in the simulator. Mode bits have to be set before
// WriteSwapCode, since they change the file name.
constexpr std::uint16_t kPrimary = 10;
constexpr std::uint16_t kBackup = 11;
constexpr std::uint8_t kWriteOp = 0x19;
constexpr std::uint8_t kReadOp = 0x14;
constexpr std::uint8_t kEraseOp = 0x11;
constexpr std::uint8_t kEccMode = 3;
const std::string kFile = "SingleSC_Toshiba.bin";

// A K537 drive of `planes` FS planes whose VX blocks join `vx_type`'s planes,
// 16 sectors a plane page, 64 pages a block; the engine reaches its flash, its
// swap-code list is {10, 11} and its configuration carries a CIS.
struct SwapRig : K537Rig {
  // The defaults give two FS planes and two VX planes, so image pages alternate between planes;
  // SwapRig(1, 1) gives the one-plane drive that the dummy write page tests need.
  explicit SwapRig(std::uint8_t planes = 2, std::uint8_t vx_type = 4)
      : K537Rig(5, K537Profile(planes), vx_type), vx_planes(static_cast<std::uint8_t>(PlanesOfVXType(vx_type))) {
    e = Make();
    EXPECT_TRUE(RunTestCode(*e));
    SetGeometry(*e, {false, false, planes, 1, 1, 0, 0x01});
    // Both groups get the same values, so a test that wants group 1 to behave differently has only
    // to change the fields that matter to it. The view writes straight into the engine's record.
    for (std::uint8_t* record : {e->m_pBootInfo, e->m_pBootInfoG1}) {
      const qv::K537BootInfo b(std::span<std::uint8_t, qv::kK537BootInfoBytes>(record, qv::kK537BootInfoBytes));
      b.bVXType(vx_type);
      b.FSFlashCode(4);  // Toshiba
      b.FSEccMode(kEccMode);
      b.bSectorPerPage(16);
      b.bVXSectorPerPage(static_cast<std::uint8_t>(16 * vx_planes));
      b.wPagePerBlock(64);
      b.wSLCPagePerBlock(32);
      b.wFlashPagePerBlock(64);
      b.VXPlanes(vx_planes);
      b.bSpecialCase(0);
      b.bFS_Card_Mode()[3] = 0;
      b.bVX_Card_Mode()[0] = 0;
      // 0xFFFF marks an unused list entry. The whole list is filled first, so that exactly blocks
      // 10 and 11 remain listed and the erase counts in the tests stay predictable.
      for (std::size_t i = 0; i < qv::K537BootInfo::wSwapCodeBlkCount; ++i) b.wSwapCodeBlk(i, 0xFFFF);
      b.wSwapCodeBlk(0, kPrimary);
      b.wSwapCodeBlk(1, kBackup);
    }
    const Bytes boot_code = Pattern(2560, 0x42);
    std::copy(boot_code.begin(), boot_code.end(), e->m_BadColumnMaxEccImage);
    // The engine gets a pointer to the rig's own array, not a copy: tests change cis after this
    // point and also see the engine's write to it. The rig must therefore stay at its address
    // while the engine is in use.
    config.pCISOption = cis.data();
    e->DoSetConfigParam(&config);
  }
  qv::K537BootInfo Boot() const { return BootOf(*e); }

  // The file as the copies must hold it: the boot code area at the end less
  // 4,096, the ECC mode ORed into the end less 1,025, the CIS last; `dummy` behind.
  Bytes Expected(const Bytes& file, const Bytes& dummy = {}) const {
    // Needs a file of at least 4,096 bytes, or the tail would start before the buffer. For 8,192
    // bytes the boot code area covers 4,096 to 6,655, the ECC mode goes into byte 7,167 and the
    // CIS covers 7,168 to 8,191. The dummy table is appended last because the tail offsets count
    // from the end of the file alone.
    Bytes b = file;
    std::copy_n(e->m_BadColumnMaxEccImage, 2560, b.end() - 4096);
    b[b.size() - 1025] |= kEccMode;
    std::copy(cis.begin(), cis.end(), b.end() - 1024);
    b.insert(b.end(), dummy.begin(), dummy.end());
    return b;
  }
  // The swap-code file under the name the engine chooses.
  void WriteSwapCode(const Bytes& bytes) const {
    // Asking the engine keeps the file name in step with the mode bits: with the random dummy bit
    // set it looks for SingleSC_U.bin and would not find kFile. Set the bits before calling this.
    // The narrowing to char works because the names are plain ASCII.
    const std::u16string name = e->SwapCodeName(0).substr(5);  // below "B002\"
    WriteFirmware(std::string(name.begin(), name.end()), bytes);
  }
  // Copy 0 or 1 as the drive holds it.
  SwapCodeCopy Copy(int copy) {
    // Reads through the simulator, not through engine commands, so a mistake shared by the
    // engine's writer and its own read-back cannot hide here, and the command log gains no reads.
    return dginit_common::testing::ReadSwapCodeCopy(*drive, IspGeometryOf(Boot(), copy), sim::ReadK537VxPage);
  }
  // Without a page the rule covers the whole block. Tests pass 1 for a fault that must be gone on
  // the next try and 0 for one that must strike again on the second attempt.
  void Fault(std::uint8_t op, std::uint16_t block, std::optional<std::uint16_t> page, std::uint32_t times,
             sim::FaultAction action = sim::FaultAction::kCheckCondition) {
    sim::FaultRule r;
    r.op = op;
    r.address = block;
    r.page = page;
    r.times = times;
    r.action = action;
    drive->AddFault(r);
  }
  // The pages of `op` commands on `block`, in order.
  std::vector<int> Pages(std::uint8_t op, std::uint16_t block) const {
    std::vector<int> pages;
    // Block and page are big-endian words in command bytes 3 to 4 and 5 to 6. The log keeps
    // repeated commands, so the size of the result also tells how many attempts were made.
    for (const LoggedCommand& c : CommandsOf(op))
      if (((c.cdb[3] << 8) | c.cdb[4]) == block) pages.push_back((c.cdb[5] << 8) | c.cdb[6]);
    return pages;
  }

  std::uint8_t vx_planes;
  std::unique_ptr<CDgInitK537> e;
  Bytes cis = Pattern(1024, 0x5C);
  _stConfig_Info_K537 config{};
};

void ExpectCopyHolds(const SwapCodeCopy& copy, const Bytes& expected) {
  EXPECT_TRUE(copy.consistent);
  // Must stop here on a short copy, because the iterator arithmetic below would pass the end of
  // copy.bytes. Being an ASSERT in a helper, it leaves only the helper and the calling test goes
  // on. Bytes behind the expected image have to be zero padding.
  ASSERT_GE(copy.bytes.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copy.bytes.begin()));
  EXPECT_TRUE(std::all_of(copy.bytes.begin() + static_cast<std::ptrdiff_t>(expected.size()), copy.bytes.end(),
                          [](std::uint8_t v) { return v == 0; }));
}

// --- The file and the block count ---------------------------------------------------------

TEST(DgInitK537SwapCodeTest, TheFileIsChosenByReadRetrySpecialCaseAndVendorFirstMatchWins) {
  // Special bits are tried before the vendor. 0x44 holds both 0x40 and 0x04 and must give the
  // combined _UT name, not _U or _T; the Hynix row carries a Micron maker byte to show that the
  // flash code decides first. Maker bytes separate only the rows with flash code 2.
  struct Case {
    const char* name;
    std::uint8_t special, flash_code, maker;
    bool retry;
    const char16_t* file;
  };
  const Case cases[] = {
      {"twin log and random dummy", 0x44, 4, 0x98, true, u"B002\\RetrySC_UT.bin"},
      {"twin log and dummy write", 0x24, 4, 0x98, false, u"B002\\SingleSC_DT.bin"},
      {"twin log", 0x04, 4, 0x98, false, u"B002\\SingleSC_T.bin"},
      {"dummy write", 0x20, 4, 0x98, false, u"B002\\SingleSC_D.bin"},
      {"random dummy", 0x40, 4, 0x98, false, u"B002\\SingleSC_U.bin"},
      {"two groups", 0x10, 4, 0x98, false, u"B002\\SingleSC_G.bin"},
      {"Hynix code before the maker", 0, 1, 0x2C, false, u"B002\\SingleSC_Hynix.bin"},
      {"Micron 2C", 0, 2, 0x2C, false, u"B002\\SingleSC_Micron.bin"},
      {"Micron B5", 0, 2, 0xB5, false, u"B002\\SingleSC_Micron.bin"},
      {"Intel", 0, 2, 0x89, false, u"B002\\SingleSC_Intel.bin"},
      {"Powerchip", 0, 2, 0xC8, true, u"B002\\RetrySC_Powerchip.bin"},
      {"Samsung", 0, 0, 0x98, false, u"B002\\SingleSC_Samsung.bin"},
      {"SanDisk", 0, 5, 0x98, false, u"B002\\SingleSC_SanDisk.bin"},
      {"Toshiba", 0, 4, 0x98, false, u"B002\\SingleSC_Toshiba.bin"},
      {"no match", 0, 3, 0x98, true, u"B002\\RetrySC.bin"},
  };
  SwapRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qv::K537BootInfo b = rig.Boot();
    b.bSpecialCase(c.special);
    b.FSFlashCode(c.flash_code);
    b.bFlashID()[0] = c.maker;
    // Only bit 1 selects the RetrySC prefix. The other rows use 0xFD, which sets every bit except
    // that one, so a test for a nonzero byte would give the wrong name.
    b.bFS_Card_Mode()[3] = c.retry ? 0x02 : 0xFD;
    EXPECT_EQ(rig.e->SwapCodeName(0), c.file);
  }
}

// Precedence differs between the groups: with the two-group bit set, group 0 still takes the _B
// file while group 1 takes _G. Once the bit is cleared, group 1 also falls to _B, ahead of the
// Toshiba file its flash code would give. Only group 0's record receives the flash ID here.
TEST(DgInitK537SwapCodeTest, AB95FlashTakesItsOwnFileForGroupZeroAndInPlaceOfAVendorsForGroupOne) {
  SwapRig rig;
  const qv::K537BootInfo b = rig.Boot();
  const std::uint8_t b95[] = {0x2C, 0x84, 0x48, 0x63, 0xA9, 0x04};
  std::copy(std::begin(b95), std::end(b95), b.bFlashID().begin());
  b.bSpecialCase(0x10);  // two groups
  EXPECT_EQ(rig.e->SwapCodeName(0), u"B002\\SingleSC_B.bin");
  EXPECT_EQ(rig.e->SwapCodeName(1), u"B002\\SingleSC_G.bin");
  b.bSpecialCase(0);
  EXPECT_EQ(rig.e->SwapCodeName(1), u"B002\\SingleSC_B.bin");
}

struct CountCase {
  const char* name;
  std::size_t bytes;   // 0: no file
  std::uint8_t vx_type;
  std::uint8_t sectors;
  std::uint16_t pages_per_block;
  std::uint8_t count;  // the result
  int sector_word, pages, blocks, copies;  // -1: untouched
};

// Bytes become sectors, pages and blocks, rounded up at each step: 65 sectors at one a page and 4
// pages a block make 17 blocks. VX types 4 and 7 halve the pages first, so 129 pages become 65 and
// again 17 blocks. Up to 16 blocks leave room for two copies, 17 for one, and 33 return 0xFF. A
// single block stores a copy number of 3 yet returns 2.
TEST(DgInitK537SwapCodeTest, TheBlockCountOfTheSwapCode) {
  const CountCase cases[] = {
      {"one page's bytes", 8192, 1, 16, 64, 2, 16, 1, 1, 3},
      {"two pages halved by VX type 4", 16384, 4, 16, 64, 2, 32, 2, 1, 3},
      {"three blocks", 8 * 512 + 512, 1, 1, 4, 6, 9, 9, 3, 2},
      {"16 blocks", 64 * 512, 1, 1, 4, 32, 64, 64, 16, 2},
      {"17 blocks", 65 * 512, 1, 1, 4, 17, 65, 65, 17, 1},
      {"33 blocks", 129 * 512, 1, 1, 4, 0xFF, 129, 129, -1, -1},
      {"33 blocks halved by VX type 7", 129 * 512, 7, 1, 4, 17, 129, 129, 17, 1},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    SwapRig rig;
    const qv::K537BootInfo b = rig.Boot();
    b.bVXType(c.vx_type);
    b.bSectorPerPage(c.sectors);
    b.wPagePerBlock(c.pages_per_block);
    // 0xEE is a value no row expects as a result, so the 33-block row can prove that these two
    // fields stay unwritten even though the sector and page counts were already stored.
    b.bISPBlkNum(0xEE);
    b.bISPCopyNum(0xEE);
    rig.WriteFirmware(kFile, Pattern(c.bytes, 1));
    EXPECT_EQ(rig.e->DoCalculateISPUseBlkCnt(), c.count);
    EXPECT_EQ(b.wISPSectorNum(), c.sector_word);
    EXPECT_EQ(b.bISPPageNum(), c.pages);
    EXPECT_EQ(b.bISPBlkNum(), c.blocks < 0 ? 0xEE : c.blocks);
    EXPECT_EQ(b.bISPCopyNum(), c.copies < 0 ? 0xEE : c.copies);
  }
}

// Failures return a count of 0 with step 9. A file problem gives error 45, also at 4,095 bytes,
// one short of the tail; a zero in the geometry gives 11. The geometry rows use a good file so
// that the error can come only from the divisor.
TEST(DgInitK537SwapCodeTest, AMissingShortOrEmptyFileAndAZeroGeometryCountNothing) {
  struct Case {
    const char* name;
    std::size_t bytes;  // 0: empty; SIZE_MAX: missing
    std::uint8_t sectors;
    std::uint16_t pages;
    int error;
  };
  const Case cases[] = {
      {"missing", SIZE_MAX, 16, 64, 45},
      {"empty", 0, 16, 64, 45},
      // The writer's tail would lie before the image.
      {"below 4,096 bytes", 4095, 16, 64, 45},
      {"no sectors per page", 8192, 0, 64, 11},
      {"no pages per block", 8192, 16, 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwapRig rig;
    rig.Boot().bSectorPerPage(c.sectors);
    rig.Boot().wPagePerBlock(c.pages);
    if (c.bytes != SIZE_MAX) rig.WriteFirmware(kFile, Pattern(c.bytes, 1));
    // Starting from all ones shows that exactly bit 4 is cleared (0xFF becomes 0xEF), and that
    // this happens even on runs that fail.
    rig.cis[0] = 0xFF;
    EXPECT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 0);
    ExpectStatus(rig.e->m_stStatus, 0, 9, c.error);
    EXPECT_EQ(rig.cis[0], 0xEF);  // the cache bit goes first
  }
}

// Group 1's card mode bit makes it count by its 8 strong pages a block: 20 pages need 3 blocks,
// and two copies make 6. Group 0 has the bit clear and counts by 64 pages, so the same file fits
// one block. Running group 1 first exposes a write into the wrong record.
TEST(DgInitK537SwapCodeTest, GroupOneCountsOnItsOwnBootInfoAndVXCardMode) {
  SwapRig rig;
  rig.WriteFirmware(kFile, Pattern(40 * 8192, 2));  // 40 pages, 20 halved
  const qv::K537BootInfo g1(std::span<std::uint8_t, qv::kK537BootInfoBytes>(rig.e->m_pBootInfoG1, 1024));
  g1.bVX_Card_Mode()[0] = 0x01;  // its strong pages: 8 a block
  g1.wSLCPagePerBlock(8);
  rig.Boot().bISPBlkNum(0);
  EXPECT_EQ(rig.e->DoCalculateISPUseBlkCntG1(), 6);  // 3 blocks, 2 copies
  EXPECT_EQ(g1.bISPBlkNum(), 3);
  EXPECT_EQ(rig.Boot().bISPBlkNum(), 0);  // group 0 untouched
  EXPECT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);  // 20 of 64 pages: one block
}

// The two stored numbers differ on purpose: the table of 16,384 bytes adds 2 pages of 8,192 to the
// 60 of the file, giving 62 pages, while the sector word stays at 60 * 16 = 960 without the table.
TEST(DgInitK537SwapCodeTest, RandomDummyModeCountsTheTableButStoresTheFileSize) {
  SwapRig rig;
  rig.Boot().bmRandomDummy(1);
  ASSERT_EQ(rig.e->GetRandomDummyTblSize(), 256u * 64);
  rig.WriteSwapCode(Pattern(60 * 8192, 3));  // 60 pages and 2 of the table: 31 halved
  EXPECT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
  EXPECT_EQ(rig.Boot().bISPPageNum(), 62);
  EXPECT_EQ(rig.Boot().wISPSectorNum(), 60 * 16);
}

// Halving for VX type 4 needs all its conditions at once: 384 flash pages, sort flag bit 4 and 16
// sectors a page. The later rows drop one condition each and must come back whole at 64.
TEST(DgInitK537SwapCodeTest, SectorsOfAnIspPageByVXTypeFlashModeAndSortFlags) {
  struct Case {
    const char* name;
    std::uint8_t vx_type, flash_mode, sort_flags;
    std::uint16_t flash_pages;
    std::uint8_t sectors;
    int expected;
  };
  const Case cases[] = {
      {"VX type 1 whole", 1, 4, 0x10, 384, 16, 64},
      {"VX type 7 on ED3 halved", 7, 5, 0, 64, 16, 32},
      {"VX type 7 elsewhere whole", 7, 1, 0, 64, 16, 64},
      {"VX type 4, 384 pages with bit 4 halved", 4, 0, 0x10, 384, 16, 32},
      {"the same with 32 sectors whole", 4, 0, 0x10, 384, 32, 64},
      {"VX type 4 without bit 4 whole", 4, 0, 0, 384, 16, 64},
      {"VX type 4 with another page count whole", 4, 0, 0x10, 256, 16, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwapRig rig;
    rig.WriteFirmware(kFile, Pattern(8192, 1));
    const qv::K537BootInfo b = rig.Boot();
    b.bVXType(c.vx_type);
    b.FSFlashMode(c.flash_mode);
    b.wFlashPagePerBlock(c.flash_pages);
    b.bSectorPerPage(c.sectors);
    b.bVXSectorPerPage(64);
    rig.e->m_bSortFlags = c.sort_flags;
    EXPECT_NE(rig.e->DoCalculateISPUseBlkCnt(), 0);
    EXPECT_EQ(b.bISPSectorPerPage(), c.expected);
  }
}

// --- The writer ------------------------------------------------------------------------------

TEST(DgInitK537SwapCodeTest, BothCopiesOnATwoPlaneDriveHoldTheFileWithItsTailAndTheRandomDummyTable) {
  SwapRig rig;
  rig.Boot().bmRandomDummy(1);
  const Bytes dummy = Pattern(256 * 64, 0x77);
  rig.e->m_RandomDummyTbl = dummy;
  // 41,960 bytes fill five pages and part of a sixth, and the table brings the total to 8. The CIS
  // then begins at byte 40,936, 24 bytes before the page boundary at 40,960, so the tail is
  // checked across two image pages.
  const Bytes file = Pattern(5 * 8192 + 1000, 4);
  rig.WriteSwapCode(file);
  ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
  ExpectStatus(rig.e->DoWriteISP(), 1, 38, 0);
  for (int copy : {0, 1}) {
    SCOPED_TRACE(copy);
    const SwapCodeCopy c = rig.Copy(copy);
    ExpectCopyHolds(c, rig.Expected(file, dummy));
    // Image page i on plane i mod 2 of flash page i / 2; the random pages after them have no header.
    ASSERT_EQ(c.pages.size(), 8u);
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      EXPECT_EQ(c.pages[i].sequence, i);
      EXPECT_EQ(c.pages[i].plane, i % 2);
      EXPECT_EQ(c.pages[i].row, i / 2);
    }
  }
  // One attempt: each listed block erased once, the first block filled to its end.
  EXPECT_EQ(rig.Pages(kEraseOp, kPrimary).size(), 1u);
  EXPECT_EQ(rig.Pages(kWriteOp, kPrimary).size(), 2u * 64);
}

// Dummy write page mode on a one-plane drive with D(0) = 2 and D(1) = 5: the
// user pages 0 .. 63 in order, strong pages 2 and 5.
void DummyPages(SwapRig& rig) {
  // Call this before WriteSwapCode, because the dummy write bit changes the file name. Both tables
  // hold big-endian words. Two strong pages a block mean two image pages a block, at pages 2 and
  // 5. The ASSERTs confirm the index mapping that the callers' expected pages rest on.
  const qv::K537BootInfo b = rig.Boot();
  b.bmDummyWritePage(1);
  b.wSLCPagePerBlock(2);
  std::uint8_t* user = rig.e->m_ppBootBuf[qv::kBootEntryUserPage];
  std::uint8_t* strong = rig.e->m_ppBootBuf[qv::kBootEntryStrongPage];
  for (int i = 0; i < 64; ++i) user[2 * i] = 0, user[2 * i + 1] = static_cast<std::uint8_t>(i);
  strong[0] = 0, strong[1] = 2, strong[2] = 0, strong[3] = 5;
  ASSERT_EQ(rig.e->DoCalculateDummyPageIndex(0), 2);
  ASSERT_EQ(rig.e->DoCalculateDummyPageIndex(1), 5);
}

// One image page spans both planes here: 2 * 16 sectors make 16,384 bytes, so a file of 24,576
// bytes takes two pages where the plane-by-plane layout would take three. The header adds the 33rd
// sector to the transfer.
TEST(DgInitK537SwapCodeTest, OnED3FlashAPageIsOnePlaneOfTheWholeVXPage) {
  SwapRig rig;
  rig.Boot().FSFlashMode(4);
  const Bytes file = Pattern(3 * 8192, 14);
  rig.WriteSwapCode(file);
  ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
  ExpectStatus(rig.e->DoWriteISP(), 1, 38, 0);
  for (const LoggedCommand& c : rig.CommandsOf(kWriteOp)) {
    EXPECT_EQ(c.cdb[8], 33);  // both planes' 32 sectors and the header
    EXPECT_EQ(c.cdb[9], 0);
  }
  const SwapCodeCopy copy = rig.Copy(0);
  ExpectCopyHolds(copy, rig.Expected(file));
  EXPECT_EQ(copy.pages.size(), 2u);
}

// The order matters as much as the set: pages must go out ascending from 0 to 63, with image data
// only at 2 and 5. Dummies hold nothing to compare, so the read log must name those two pages
// alone.
TEST(DgInitK537SwapCodeTest, DummyWritePageModeWritesDummiesAroundTheImagePagesAndReadsOnlyThose) {
  SwapRig rig(1, 1);
  DummyPages(rig);
  const Bytes file = Pattern(2 * 8192, 5);
  rig.WriteSwapCode(file);
  ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
  ExpectStatus(rig.e->DoWriteISP(), 1, 38, 0);
  std::vector<int> all(64);
  for (int i = 0; i < 64; ++i) all[i] = i;
  for (const std::uint16_t block : {kPrimary, kBackup}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(rig.Pages(kWriteOp, block), all);  // dummies 0, 1, image, 3, 4, image, 6 .. 63
    EXPECT_EQ(rig.Pages(kReadOp, block), (std::vector<int>{2, 5}));
  }
  for (int copy : {0, 1}) {
    const SwapCodeCopy c = rig.Copy(copy);
    ExpectCopyHolds(c, rig.Expected(file));
    ASSERT_EQ(c.pages.size(), 2u);
    EXPECT_EQ(c.pages[0].row, 2u);
    EXPECT_EQ(c.pages[1].row, 5u);
  }
}

// The fault fires once, on page 0 of the backup, before its image page at 2. The overall status is
// still a pass because the primary is complete, and a single erase of the primary shows that no
// new attempt was started.
TEST(DgInitK537SwapCodeTest, InDummyModeAFailedBackupDummyPageFailsOnlyTheBackup) {
  SwapRig rig(1, 1);
  DummyPages(rig);
  const Bytes file = Pattern(8192, 6);
  rig.WriteSwapCode(file);
  ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
  rig.Fault(kWriteOp, kBackup, 0, 1);  // a dummy page before the image page at 2
  ExpectStatus(rig.e->DoWriteISP(), 1, 38, 0);
  EXPECT_EQ(rig.Pages(kEraseOp, kPrimary).size(), 1u);  // no second attempt
  ExpectCopyHolds(rig.Copy(0), rig.Expected(file));
}

// The same lasting fault sits on both copies, so neither can rescue the run. The error reported is
// the last one met: a failed image write is followed by its read-back, so 10 remains rather than
// the write's own error. Erase counts tell whether the run was repeated, which a failed dummy page
// does not cause.
TEST(DgInitK537SwapCodeTest, PageFaultsOnBothCopiesFailWithTheLastError) {
  using A = sim::FaultAction;
  struct Case {
    const char* name;
    bool dummy_mode;
    std::uint8_t op;
    std::uint16_t page;
    A action;
    int error;
    std::size_t erases;  // of each listed block: 2 after a second attempt
  };
  const Case cases[] = {
      // The read-back of the page the failed write left empty comes last.
      {"image page write", false, kWriteOp, 1, A::kCheckCondition, 10, 2},
      {"read", false, kReadOp, 1, A::kCheckCondition, 21, 2},
      {"data", false, kReadOp, 1, A::kCorruptData, 10, 2},
      // A dummy page is not read back: its write failure stays the error.
      {"dummy page write", true, kWriteOp, 3, A::kCheckCondition, 19, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dummy mode needs the one-plane rig and two image pages, so that page 3 is a dummy lying
    // between them. The other rows use three image pages on two planes, which puts the third on
    // page 1, where the fault waits.
    SwapRig rig(c.dummy_mode ? 1 : 2, c.dummy_mode ? 1 : 4);
    if (c.dummy_mode) DummyPages(rig);
    rig.WriteSwapCode(Pattern(c.dummy_mode ? 2 * 8192 : 3 * 8192, 7));
    ASSERT_NE(rig.e->DoCalculateISPUseBlkCnt(), 0);
    rig.Fault(c.op, kPrimary, c.page, 0, c.action);
    rig.Fault(c.op, kBackup, c.page, 0, c.action);
    ExpectStatus(rig.e->DoWriteISP(), 0, 37, c.error);
    EXPECT_EQ(rig.Pages(kEraseOp, kPrimary).size(), c.erases);
  }
}

// One corrupted read must cost only a re-read after a wait of at least 1,000 ms on the rig's
// clock. The single erase shows that the copy was not written again.
TEST(DgInitK537SwapCodeTest, ACorruptionThatClearsOnTheReReadPassesAfterASecond) {
  SwapRig rig;
  const Bytes file = Pattern(3 * 8192, 8);
  rig.WriteFirmware(kFile, file);
  ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
  rig.Fault(kReadOp, kPrimary, 1, 1, sim::FaultAction::kCorruptData);
  const auto started = rig.clock.Now();
  ExpectStatus(rig.e->DoWriteISP(), 1, 38, 0);
  EXPECT_GE(rig.clock.Now() - started, platform::Millis(1000));
  EXPECT_EQ(rig.Pages(kEraseOp, kPrimary).size(), 1u);
  ExpectCopyHolds(rig.Copy(0), rig.Expected(file));
}

// Step 37 alone does not mean failure: with a good backup the result is 1 and the error 0, still
// on step 37, while a clean run ends on 38. The copy number is lowered to 1 after the count,
// because the count would store its own value over it.
TEST(DgInitK537SwapCodeTest, AFailedPrimaryWithABackupPassesOnStep37AndWithoutOneFails) {
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup);
    SwapRig rig;
    rig.WriteFirmware(kFile, Pattern(3 * 8192, 9));
    ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
    if (!backup) rig.Boot().bISPCopyNum(1);
    rig.Fault(kWriteOp, kPrimary, std::nullopt, 0);
    // One copy that failed leaves the drive without a swap code.
    // The read-back of the page left empty fails the copy last.
    ExpectStatus(rig.e->DoWriteISP(), backup ? 1 : 0, 37, backup ? 0 : 10);
    EXPECT_EQ(rig.Pages(kWriteOp, kBackup).empty(), !backup);
  }
}

// The stop is noticed at the second progress call, after 100 of the 128 plane pages of the primary
// block. Writing ends there with error 2, and the backup must not be started.
TEST(DgInitK537SwapCodeTest, AStopAtAProgressCallEndsTheWriting) {
  SwapRig rig;
  rig.WriteFirmware(kFile, Pattern(3 * 8192, 10));
  ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
  std::vector<float> fractions;
  rig.host->on_progress = [&](float f) { fractions.push_back(f); };
  rig.host->StopAtProgressCall(2);  // page 100 of the primary's fill
  ExpectStatus(rig.e->DoWriteISP(), 0, 37, 2);
  EXPECT_EQ(fractions, (std::vector<float>{0.8f, 0.8f}));
  EXPECT_EQ(rig.Pages(kWriteOp, kPrimary).size(), 100u);
  EXPECT_TRUE(rig.Pages(kWriteOp, kBackup).empty());
}

// The count runs on a good three-page file, and only then are the file or the geometry changed, so
// the refusal has to come from the writer's own checks. With one page a block, three image pages
// on two planes need two rows but the copy's block has one. All rows give error 11 before a write
// command is sent.
TEST(DgInitK537SwapCodeTest, TheWriterRefusesWhatWouldNotFitOrHasNothingToDivideBy) {
  struct Case {
    const char* name;
    std::size_t bytes;  // SIZE_MAX: no file
    std::function<void(qv::K537BootInfo)> change;
  };
  const auto none = [](qv::K537BootInfo) {};
  const Case cases[] = {
      {"no file", SIZE_MAX, none},
      // The tail would lie before the image.
      {"below 4,096 bytes", 4000, none},
      // More pages than counted would run into the backup's block.
      {"more pages than counted", 100 * 8192, none},
      {"more rows than the copy's blocks", 3 * 8192, [](qv::K537BootInfo b) { b.wPagePerBlock(1); }},
      {"no sectors per page", 3 * 8192, [](qv::K537BootInfo b) { b.bSectorPerPage(0); }},
      {"no pages per block", 3 * 8192, [](qv::K537BootInfo b) { b.wPagePerBlock(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwapRig rig;
    rig.WriteFirmware(kFile, Pattern(3 * 8192, 11));
    ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
    if (c.bytes == SIZE_MAX) std::filesystem::remove(rig.folder.native() / "Fw" / "B002" / kFile);
    else rig.WriteFirmware(kFile, Pattern(c.bytes, 11));
    c.change(rig.Boot());
    ExpectStatus(rig.e->DoWriteISP(), 0, 37, 11);
    EXPECT_TRUE(rig.CommandsOf(kWriteOp).empty());
  }
}

// The list is 32 words long and the sector count follows directly at byte 404. The value 7 planted
// there would appear as an extra erase of block 7 if the walk went one entry too far; blocks 20 to
// 51 must be erased once each, in list order.
TEST(DgInitK537SwapCodeTest, TheEraseWalksTheThirtyTwoListedBlocksAndNotTheSizeWordBehindThem) {
  SwapRig rig;
  rig.WriteFirmware(kFile, Pattern(3 * 8192, 12));
  ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
  const qv::K537BootInfo b = rig.Boot();
  for (std::size_t i = 0; i < 32; ++i) b.wSwapCodeBlk(i, static_cast<std::uint16_t>(20 + i));
  b.wISPSectorNum(7);  // byte 404 is no block
  ExpectStatus(rig.e->DoWriteISP(), 1, 38, 0);
  std::vector<int> erased;
  for (const LoggedCommand& c : rig.CommandsOf(kEraseOp)) erased.push_back((c.cdb[3] << 8) | c.cdb[4]);
  std::vector<int> listed(32);
  for (int i = 0; i < 32; ++i) listed[i] = 20 + i;
  EXPECT_EQ(erased, listed);
}

// A single count serves three writes, so the writer may not use up or alter what the count stored.
// The backup is checked after the last run, since it is the copy written later.
TEST(DgInitK537SwapCodeTest, RepeatedRunsWriteTheSameCopies) {
  SwapRig rig;
  const Bytes file = Pattern(3 * 8192, 13);
  rig.WriteFirmware(kFile, file);
  ASSERT_EQ(rig.e->DoCalculateISPUseBlkCnt(), 2);
  for (int run = 0; run < 3; ++run) ExpectStatus(rig.e->DoWriteISP(), 1, 38, 0);
  ExpectCopyHolds(rig.Copy(1), rig.Expected(file));
}

}  // namespace
}  // namespace dginit_k537::testing
