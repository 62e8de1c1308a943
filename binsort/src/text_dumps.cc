/*
 * Renders the sort state as readable text and writes it to files in the log folder. Formatting is
 * kept apart from writing: the S_Format functions only read state and return a string, while the
 * S_Write and S_Dump functions check the log flags first, so no text is built when the log is off.
 * The settings dump is put together from sections with bare line feeds and passes through
 * S_TextMode on its way out. The block and page pictures carry their own carriage returns and go
 * to the file directly.
 */
#include "binsort/text_dumps.h"

#include <string>

#include "binsort/device.h"
#include "binsort/settings_log.h"

namespace binsort {

namespace {

// A code outside the table gives a null pointer, on which Geometry leaves the line out. The names
// bring their own line feed.
const char* MicronName(std::uint8_t code) {
  switch (code) {
    case 0x04: return "Micron B05A\n";
    case 0x08: return "Micron B16\n";
    case 0x10: return "Micron N18\n";
    case 0x20: return "Micron B27A\n";
    case 0x40: return "Micron B27B\n";
    case 0x80: return "Micron N28\n";
    case 0x81: return "Micron M26\n";
    case 0xA0: return "Micron B37R\n";
    default: return nullptr;
  }
}

// Bits count from the low end of each byte: n = 10 is bit 2 of byte 1. There is no range check, so
// callers must keep n inside the bitmap.
bool Bit(const std::uint8_t* bitmap, int n) { return (bitmap[n / 8] >> (n % 8)) & 1; }

// Prints the first 32 bytes of the block as two rows of 16 hex values and the rest as raw
// characters. Without a sort-out buffer zeros stand in for the bytes, so the section keeps its
// length.
void Para(std::string& s, const sThrd& t) {
  const std::uint8_t* p = t.sort_out ? t.sort_out + sortout::kNewPara : nullptr;
  for (int i = 0; i < 32; ++i) {
    s += S_Format("%02x, ", p ? p[i] : 0);
    if (i == 15 || i == 31) s += "\n";
  }
  // The bytes are appended one at a time because they may be zero; appended as a C string, the
  // text would end at the first zero.
  for (int i = 32; i < static_cast<int>(sizeof(_stSortNewPara)); ++i) s += static_cast<char>(p ? p[i] : 0);
  s += "\n\n";
}

// One line for each option, with a fixed number in front. Most values come from the option block,
// but the flash ID, scan type and ECC index are read from the thread state itself.
void Options(std::string& s, const sThrd& t) {
  const SortOptions& o = t.opt;
  const std::uint8_t* id = t.flash_id;
  s += S_Format("(0.0) Flash ID: %02X-%02X-%02X-%02X-%02X-%02X-%02X\n", id[0], id[1], id[2], id[3], id[4], id[5],
                id[6]);
  s += S_Format("(0.1) bHY_ChkInterCB: %x\n", o.bHY_ChkInterCB);
  s += S_Format("(0.3) bUseRBDelayBlk: %x\n", o.bUseRBDelayBlk);
  s += S_Format("(0.4) xRandDmyOff(CIS[64]_0x20): %x\n", o.xRandDmyOff);
  s += S_Format("(0.5) xDummyOff(SP1): %x\n", o.xDummyOff);
  s += S_Format("(0.6) xWorkAroundErase(CIS[64]_0x80): %x\n", o.xWorkAroundErase);
  s += S_Format("(0.7) xE3NandEd3(E3N MP Only): %x\n", o.xE3NandEd3);
  s += S_Format("(0.8) bErsCnt: %x\n", o.bErsCnt);
  s += S_Format("(0.9) bWorkAroundEraseCnt: %x\n", o.bWorkAroundEraseCnt);
  s += S_Format("(1.0) bSortClkSetting(INI_bSortingClock): %x\n", o.bSortClkSetting);
  s += S_Format("(2.0) bScanEcc(INI_bScanOption): %x\n", o.bScanEcc);
  s += S_Format("(3.0) xPeekStrongWeakPair(DgInit): %x\n", o.xPeekStrongWeakPair);
  s += S_Format("(3.1) xCheckHWrite(INI_HorizontalTest): %x\n", o.xCheckHWrite);
  s += S_Format("(3.2) xPartialSort(INI_PartialSorting): %x\n", o.xPartialSort);
  s += S_Format("(4.0) xUsePageMode\t\t(INI_bUsePageMode: Bit0): %x\n", o.xUsePageMode);
  s += S_Format("(4.1) xED3BlockModeFirst(INI_bUsePageMode: Bit1): %x\n", o.xED3BlockModeFirst);
  s += S_Format("(5.0) xUse2Group\t\t(CIS[64]_0x40): %x\n", o.xUse2Group);
  s += S_Format("(6.0) xDisableReadRetry\t(CIS[64]_0x10): %x\n", o.xDisableReadRetry);
  s += S_Format("(7.0) xChkScanUse2Plane(CIS[64]_0x08): %x\n", o.xChkScanUse2Plane);
  s += S_Format("(8.0) psSortNewPara->bSortSettings: %x\n", o.bSortSettings);
  s += S_Format("(B.0) xReadAfterWriteFullBlk(CIS[64]_0x01): %x\n", o.xReadAfterWriteFullBlk);
  s += S_Format("(C.0) xUseSeqSector: %x\n", o.xUseSeqSector);
  s += S_Format("(D.0) xBlcUseLowerEcc(CIS[64]_0x02): %x\n", o.xBlcUseLowerEcc);
  s += S_Format("(E.0) bMaxWriteCnt(INI_RModeMaxCnt): %x\n", o.bMaxWriteCnt);
  s += S_Format("(F.0) xOneTimeScan: %x\n", o.xOneTimeScan);
  s += S_Format("(F.1) xGetEraseStatusFail: %x\n", o.xGetEraseStatusFail);
  s += S_Format("(F.2) xGetProgStatusFail: %x \n", o.xGetProgStatusFail);
  s += S_Format("(F.3) bBclBytes: %d\n", o.bBclBytes);
  s += S_Format("(F.4) xDisableManualBCL: %d\n", o.xDisableManualBCL);
  s += S_Format("(F.5) bSortScanType: 0x%02X\n", t.bSortScanType);
  s += S_Format("(F.6) bVxEccIdx: 0x%02X  (bEccBits_VXK641A[10] = {16, 24, 28, 40, 48, 56, 64, 70, 36, 72})\n",
                t.bVxEccIdx);
  s += S_Format("(G.0) xDS_TestStrong: %x\n", o.xDS_TestStrong);
  s += S_Format("(H.0) bScanPopErase: %x\n", o.bScanPopErase);
  s += S_Format("(I.0) xSGAP_DDR_SCAN : %x\n", o.xSGAP_DDR_SCAN);
  s += S_Format("(I.1) xSGAP_PE_STATUS : %x\n", o.xSGAP_PE_STATUS);
  s += "\n\n";
}

// These are the thread's working values. Input prints the block, page and sector limits again from
// the input record, so a difference between the two shows up in the dump.
void Geometry(std::string& s, const sThrd& t) {
  if (const char* name = MicronName(t.bMicronModel)) s += name;
  s += S_Format("bMaxCE: %d\n", t.bMaxCE);
  s += S_Format("bMaxZone: %d\n", t.bMaxZone);
  s += S_Format("wMaxBlock: %d\n", t.wMaxBlock);
  s += S_Format("wMaxBlockPerCE: %d\n", t.wMaxBlockPerCE);
  s += S_Format("byAddress: %x\n", t.byAddress);
  s += S_Format("bDiesPerCE: %d\n", t.bDiesPerCE);
  s += S_Format("wBlkPerDie: %d\n", t.wBlkPerDie);
  s += S_Format("wValidBlkPerDie: %d\n", t.wValidBlkPerDie);
  s += S_Format("bMaxPlane: %d\n", t.bMaxPlane);
  s += S_Format("wMaxPage: %d\n", t.wMaxPage);
  s += S_Format("bMaxSector: %d\n", t.bMaxSector);
  s += S_Format("bMaxKOrg: %d\n", t.bMaxKOrg);
  s += S_Format("bMaxK: %d (will be assigned value in S_InitializeInput1())\n", t.bMaxK);
  s += S_Format("bSrcBlkCnt: %d\n", t.bSrcBlkCnt);
  s += S_Format("bInterBlkCnt: %d\n", t.bInterBlkCnt);
}

void Input(std::string& s, const sThrd& t) {
  const _stSortInput& in = t.input;
  s += S_Format("sSortInput->bPortID: %x\n", in.bPortID);
  s += S_Format("sSortInput->bIndex: %x\n", in.bIndex);
  s += S_Format("sSortInput->bVxChip: %x      (VXK537A/VXK641A == 5/6)\n", in.bVxChip);
  s += S_Format("sSortInput->bVender: %x\n", in.bVender);
  s += S_Format("sSortInput->bPageType: %d (SLC/MLC/TLC/ED3_2P/ED3_4P/ED3_1P == 0/1/2/3/4/5)\n", in.bPageType);
  s += S_Format("sSortInput->bFlashType: %d   (Normal/EF_NAND/ED3 == 0/1/2)\n", in.bFlashType);
  s += S_Format("sSortInput->wMaxBlock: %d\n", in.wMaxBlock);
  s += S_Format("sSortInput->wMaxPage: %d\n", in.wMaxPage);
  s += S_Format("sSortInput->bMaxSector: %d\n", in.bMaxSector);
  s += S_Format("sSortInput->wPageSize: %d\n", in.wPageSize);
  s += S_Format("sSortInput->bType: %x (SORT_TYPE & SCAN_TYPE)\n", in.bType);
  s += S_Format("sSortInput->bVxEccIdx: %d   ( VX_ECC_INDEX)\n", in.bVxEccIdx);
  s += S_Format("sSortInput->bAllowEccLvl: %d  ( SORTING_ALLOW_ECC)\n", in.bAllowEccLvl);
  s += S_Format("sSortInput->bScramble: %d\n", in.bScramble);
  s += S_Format("sSortInput->bPattern: %d   ( PAT_RANDOM:0, PAT_0000:1, PAT_AA55:2, PAT_0123:3)\n", in.bPattern);
  s += S_Format("sSortInput->bScanCnt: %d\n", in.bScanCnt);
  s += S_Format("sSortInput->bScanBlkMode: %d  (SCAN_ALL_BLK:0, SCAN_EVEN_BLK:1, SCAN_ODD_BLK:2)\n", in.bScanBlkMode);
  s += S_Format("sSortInput->bFreqLevel: %d\n", in.bFreqLevel);
}

// The format version and the two bitmap settings are printed as the constant 1, not read from
// state, so a change of the format has to be repeated here by hand.
void Settings(std::string& s, const sThrd& t) {
  s += S_Format("bPageType: %d\n", t.bPageType);
  s += S_Format("BOOT_VAR_REAL_CE_TABLE_VXK537A: 0x%02X\n", t.sort_out ? t.sort_out[sortout::kRealCeTable] : 0);
  s += "\n\n[BinSort Setting]\n";
  s += S_Format("SORTOUT_FORMAT_VERSION: %d\n", 1);
  s += S_Format("SORTOUT_USE_BITMAP_FOR_GOOD_AND_SLC_PAGE_TABLES: %d\n", 1);
  s += S_Format("INIT4_RAND_PAGE_BUF_USE_BITMAP: %d\n", 1);
  s += S_Format("sThrd->bPattern: 0x%02X\n", t.bPattern);
}

// The rule between the dump's sections, built where it is used: the library
// holds no object built at load time, so a load on one worker after an unload
// on another writes nothing of its own.
std::string RuleLine() { return "\r\n" + std::string(88, '=') + "\r\n"; }

}  // namespace

// The order of the calls is the order of the sections in the text. Lines end in a bare line feed
// here; S_WriteSInit converts them.
std::string S_FormatSInit(const sThrd& t) {
  std::string s;
  Para(s, t);
  Options(s, t);
  Geometry(s, t);
  Input(s, t);
  Settings(s, t);
  return s;
}

// Puts a carriage return before every line feed without looking at what precedes it. Text that
// already has CR LF would get a second carriage return, so only bare line feeds may be passed in.
std::string S_TextMode(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void S_WriteSInit(sThrd& t) {
  if (!(t.log_att & kLogDetails)) return;
  S_WriteLogFolderFile(t, "SInit.txt", S_TextMode(S_FormatSInit(t)), false);
}

// The sort-out buffer is used without a null check, so the caller must make sure it exists, as
// S_DumpGoodBlocks does.
std::string S_FormatGoodBlocks(const sThrd& t, bool slc) {
  const std::uint8_t* so = t.sort_out;
  const std::uint8_t* pages = so + (slc ? sortout::kSlcPageBitmap : sortout::kXlcPageBitmap);
  const int good = S_GetBE16(so + (slc ? sortout::kSlcGoodPages : sortout::kXlcGoodPages));
  // Only an SLC dump of flash type 2 uses the separate SLC page count; the other cases run to
  // wMaxPage.
  const int page_count = (slc && t.bFlashType == 2) ? t.wSlcPages : t.wMaxPage;
  // The SLC block bitmap follows the other one at 32 bytes per zone; with 16 zones it starts 512
  // bytes in.
  const std::uint8_t* blocks = so + sortout::kBlockBitmap + (slc ? 32u * t.bMaxZone : 0u);
  std::string s = S_Format("Max Block : %d Good Pages : %d\r\n", t.wMaxBlock, good);
  s += RuleLine();
  // The limit of 6144 pages keeps the reads within 768 bytes of the bitmap, whatever the page
  // count says.
  for (int p = 0; p < page_count && p < 6144; ++p) {
    // A set bit prints as '-' and a clear one as '*'. S_FormatPagePicture uses '*' the other way
    // round, for a set bit.
    s += Bit(pages, p) ? '-' : '*';
    // The test for 64 has to come first, since each multiple of 64 is also one of 32 and would
    // otherwise get a space instead of a line break.
    if ((p + 1) % 64 == 0)
      s += "\r\n";
    else if ((p + 1) % 32 == 0)
      s += ' ';
  }
  s += RuleLine();
  int listed = 0;
  for (int b = 0; b < t.wMaxBlock; ++b) {
    // A set bit means the block is out. The blocks left are listed in hex, 16 to a row, and their
    // number becomes the total at the end.
    if (Bit(blocks, b)) continue;
    s += S_Format("%04X ", b);
    if (++listed % 16 == 0) s += "\r\n";
  }
  s += RuleLine();
  s += S_Format("Good Block : %d\r\n", listed);
  return s;
}

void S_DumpGoodBlocks(sThrd& t, bool slc) {
  if (!(t.log_att & kLogDetails) || !t.sort_out) return;
  // The non-SLC dump is made only for flash type 2.
  if (!slc && t.bFlashType != 2) return;
  S_WriteLogFolderFile(t, slc ? "SLCGBlk.txt" : "XLCGBlk.txt", S_FormatGoodBlocks(t, slc), false);
}

// Draws 32 pages to a row in two groups of 16, matching the column heading. The bitmap must hold
// at least the given number of pages.
std::string S_FormatPagePicture(int test_block, int page, int good_block, int good_page,
                                const std::uint8_t* page_bitmap, int pages) {
  std::string s = S_Format("Test Block:%d Page: %d Good Blk:%d Page:%d\r\n\r\n", test_block, page, good_block,
                           good_page);
  s += "    \t0123456789ABCDEF 0123456789ABCDEF\r\n";
  s += "0000\t";
  for (int p = 0; p < pages; ++p) {
    s += Bit(page_bitmap, p) ? '*' : 'x';
    if ((p + 1) % 32 == 0)
      s += S_Format("\r\n%04X\t", p + 1);
    else if ((p + 1) % 16 == 0)
      s += ' ';
  }
  return s;
}

void S_DumpPagePicture(sThrd& t, bool slc, int test_block, int page, int good_block, int good_page,
                       const std::uint8_t* page_bitmap, int pages) {
  // This picture depends on the step log flag, while the other dumps here depend on the details
  // flag.
  if (!(t.log_att & kLogSteps)) return;
  S_WriteLogFolderFile(t, slc ? "SLCPage.txt" : "XLCPage.txt",
                       S_FormatPagePicture(test_block, page, good_block, good_page, page_bitmap, pages), false);
}

}  // namespace binsort
