// Flash model decisions of the set-up and the flash quirk flags.
#include <cstring>
#include <initializer_list>

#include "binsort/aux_cmds.h"
#include "binsort/device.h"
#include "binsort/settings_log.h"
#include "binsort/setup.h"
#include "binsort/word_lines.h"

namespace binsort {

namespace {

// Six bytes are compared whatever the list's length, so every list passed in must hold six.
bool IdIs(const sThrd& t, std::initializer_list<std::uint8_t> id) {
  return std::memcmp(t.flash_id, id.begin(), 6) == 0;
}

// Sends the NAND Set Features command 0xEF for feature address 0xF5, followed by four parameter
// bytes.
void SetFeatureF5(sThrd& t) {
  const std::uint8_t bytes[6] = {0xEF, 0xF5, 0x02, 0x00, 0x00, 0x00};
  C_NandCmd(t, bytes);
}

// One row of the Micron table. 0 in a key column matches any value; -1 in a
// result column leaves the value alone.
struct MicronRow {
  std::uint16_t slc_pages, pages, page_size;
  std::uint8_t frames;  // bMaxKOrg
  int family;
  std::uint8_t code;
  int source, inter;
  bool set_feature;
  // Ends the table scan at this row. Without it later rows are tried as well and can replace what
  // this one set.
  bool stop;
  // Runs after the row's values are stored, so it can rely on them; null where the model needs
  // nothing more.
  void (*extra)(sThrd&);
};

void SlcErase(sThrd& t) { t.xSlcErase = 1; }

// Order matters, since the last matching row decides the model code. 512 SLC pages, 1536 pages and
// a page size of 18344 match the kB37R row first and then the kM2 row: the code ends as kM2, while
// the block counts 3 and 1 remain because kM2 has -1 there.
constexpr MicronRow kMicronRows[] = {
    {1152, 1152, 0, 0, 0, micron::kM26, 0, 0, true, false, SlcErase},
    {512, 1536, 18344, 0, 1, micron::kB37R, 3, 1, true, false, S_BuildWLTableB37R},
    {1152, 4608, 0, 0, 3, micron::kN28, 4, 1, true, false, S_BuildWLTableN28},
    {0, 768, 0, 8, -1, micron::kM1, -1, -1, false, true, nullptr},
    {512, 0, 0, 0, -1, micron::kM2, -1, -1, false, true, nullptr},
    {256, 0, 0, 0, 0, micron::kB05A, -1, -1, false, true, nullptr},
    {768, 2304, 0, 0, 1, micron::kB16, -1, -1, true, false, nullptr},
    {768, 3072, 0, 0, 0, micron::kN18, 4, 1, true, false, S_BuildWLTableN18},
    {1728, 5184, 0, 0, 1, micron::kB27A, -1, 1, true, false, nullptr},
    {1152, 3456, 0, 0, 2, micron::kB27B, -1, 1, true, false, nullptr},
};

bool Matches(const sThrd& t, const MicronRow& r) {
  return (r.slc_pages == 0 || r.slc_pages == t.wSlcPages) && (r.pages == 0 || r.pages == t.wMaxPage) &&
         (r.page_size == 0 || r.page_size == t.wPageSize) && (r.frames == 0 || r.frames == t.bMaxKOrg);
}

// Applies every matching row in turn up to one that stops. If none matches, the model, the block
// counts and the family flags keep their values.
void MicronModels(sThrd& t) {
  bool recognised = false;
  for (const MicronRow& r : kMicronRows) {
    if (!Matches(t, r)) continue;
    recognised = true;
    t.bMicronModel = r.code;
    if (r.family >= 0) D_WriteControlByte(t, ctl::kFamily, static_cast<std::uint8_t>(r.family));
    if (r.source >= 0) t.bSrcBlkCnt = static_cast<std::uint8_t>(r.source);
    if (r.inter >= 0) t.bInterBlkCnt = static_cast<std::uint8_t>(r.inter);
    if (r.set_feature) SetFeatureF5(t);
    if (r.extra) r.extra(t);
    if (r.stop) break;
  }
  if (recognised) {
    t.bEd3Family = 1;
    t.xKnownEd3Model = 1;
  }
}

// Chooses the generation code from the SLC page count, then hands the same code to the controller
// as its family. Unlisted page counts change nothing.
void HynixModels(sThrd& t) {
  switch (t.wSlcPages) {
    case 288:
      D_WriteControlByte(t, ctl::kFamily, 1);
      t.bFlashGenCode = 4;
      t.bSrcBlkCnt = t.bInterBlkCnt = 2;
      // Returns before the shared write below, because here the family sent is 1 while the
      // generation code is 4.
      return;
    case 384:
      // For 32 sectors, a page count other than 1152 or 1536 leaves the generation code as it was,
      // and that older value is what gets written below.
      if (t.bMaxSector == 32) {
        if (t.wMaxPage == 1152) t.bFlashGenCode = 0x11;
        if (t.wMaxPage == 1536) {
          t.bFlashGenCode = 0x12;
          t.bSrcBlkCnt = 4;
          t.bInterBlkCnt = 1;
        }
      } else {
        t.bFlashGenCode = 8;
      }
      break;
    case 512: t.bFlashGenCode = 0x20; break;
    case 576: t.bFlashGenCode = 0x10; break;
    default: return;
  }
  D_WriteControlByte(t, ctl::kFamily, t.bFlashGenCode);
}

// Derives the address that the parameter sequences in ft_param.cc send as t.byAddress. Other page
// counts return before the override, the address and the family flag are touched.
void ToshibaModels(sThrd& t) {
  std::uint8_t address = 0;
  switch (t.wMaxPage) {
    case 576: address = 0x23, t.bFlashGenCode = 1; break;
    case 768: address = 0x23, t.bFlashGenCode = 2; break;
    case 1152: address = t.wMaxBlock == 1980 ? 0x36 : 0x23, t.bFlashGenCode = 2; break;
    default: return;
  }
  // 0xFF from the setting means no override; any other value replaces the address chosen by page
  // count.
  const int forced = S_GetSetting(t, Setting::kFTADDR);
  if (forced != 0xFF) address = static_cast<std::uint8_t>(forced);
  t.byAddress = address;
  S_Log(t, S_Format("Addr:%x", t.byAddress), kLogDetails);
  t.bEd3Family = 1;
}

}  // namespace

// Must run before S_CheckFlashModel, which reads the model number and generation code set here.
// The sort-out fields are loaded first because the vendor rules below compare against them.
void S_ApplyFlashModels(sThrd& t) {
  const std::uint8_t* so = t.sort_out;
  t.bEd3Model = so[sortout::kEd3Model];
  t.wSlcPages = S_GetBE16(so + sortout::kSlcPages);
  const std::uint8_t maker = t.bVender;
  if (maker == 0xEC && t.bEd3Model == 7 && t.wSlcPages == 256) {
    t.bSamsung256 = 1;
    t.bEd3Family = 1;
    t.xKnownEd3Model = 1;
  }
  if (maker == 0x2C || maker == 0x89 || maker == 0xB5) MicronModels(t);
  if (maker == 0xAD && t.bEd3Model == 7) HynixModels(t);
  if (maker == 0x9B && t.wMaxPage == 1152) {
    t.bEd3Family = 1;
    t.bFlashGenCode = 4;
    D_WriteControlByte(t, ctl::kFamily, t.bFlashGenCode);
  }
  if (maker == 0x98 || maker == 0x45) ToshibaModels(t);
  if (t.bPageType == 5 && t.bEd3Model == 0 && t.wMaxPage == 256) {
    t.xSlcErase = 1;
    // Clears bits 0 and 2 and sets bit 1, leaving the rest alone: 0x45 becomes 0x42, so the DFS
    // bit 0x40 survives.
    t.bSortScanType = static_cast<std::uint8_t>((t.bSortScanType & ~0x05) | 0x02);
  }
}

// Turns exact flash ids and run options into quirk bits for later steps. Returns false if the
// zone, chip enable or plane count is 0, though the flags are set by then.
bool S_CheckFlashModel(sThrd& t) {
  const bool ed3 = t.bFlashType == 2;
  std::uint8_t& f1 = t.bFlashOpt1;
  std::uint8_t& f2 = t.bFlashOpt2;
  // This bit makes C_VerifyErase return without erasing or reading anything.
  if (IdIs(t, {0x2C, 0x68, 0x20, 0xAB, 0xAD, 0x00})) f1 |= 0x02;
  if (IdIs(t, {0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44}) && t.xMaxWriteGiven) f1 |= 0x04;
  if (t.bVxChip == 6 && !t.opt.xDisableReadRetry && t.bBootFlag23) f1 |= 0x10;
  // Read back from the flag byte, so a bit that was set before this call counts as well.
  const bool slow = f1 & 0x10;
  if (slow && ed3) {
    t.opt.bScanEcc = 3;
    if (t.bEd3Model == 5) t.xRetryItem = 1;
  }
  if (slow && IdIs(t, {0x45, 0x4C, 0x98, 0xA3, 0x76, 0x51})) f2 |= 0x10;
  if (slow && IdIs(t, {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04})) t.xRetryItem = 1;
  // Generation code 2 comes from the Toshiba rules, for 768 or 1152 pages.
  if (slow && t.bFlashGenCode == 2) t.xRetryItem = 1;
  if (IdIs(t, {0xEC, 0xD7, 0x94, 0x7E, 0x64, 0xC4})) f1 |= 0x20;
  if (IdIs(t, {0x98, 0xD5, 0x94, 0x32, 0x76, 0x55}) || IdIs(t, {0x98, 0xD5, 0x94, 0x32, 0x76, 0xD5})) f1 |= 0x40;
  // The option can veto the bit for all of these ids. The id starting EC D7 also matched above and
  // so can carry both 0x20 and 0x80.
  if (!t.opt.xDummyOff &&
      (IdIs(t, {0xEC, 0xDE, 0xA4, 0x7A, 0x68, 0xC4}) || IdIs(t, {0xEC, 0xDE, 0xA4, 0x7E, 0x78, 0xC4}) ||
       IdIs(t, {0xEC, 0xAE, 0xA4, 0x7A, 0x68, 0xC4}) || IdIs(t, {0xEC, 0xDE, 0xA4, 0x32, 0x68, 0xC5}) ||
       IdIs(t, {0xEC, 0xD7, 0x94, 0x7E, 0x64, 0xC4}) || IdIs(t, {0xAD, 0xDE, 0x14, 0xA7, 0x42, 0x4A})))
    f1 |= 0x80;
  if (IdIs(t, {0xAD, 0xDE, 0x14, 0xA7, 0x42, 0x4A})) f2 |= 0x02;
  if (ed3 && slow && IdIs(t, {0x45, 0x4C, 0xA8, 0xA2, 0x76, 0x51})) f2 |= 0x04;
  f2 |= 0x10;
  if (IdIs(t, {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0x00})) t.opt.xDummyOff = 1;
  if (IdIs(t, {0x2C, 0x84, 0x44, 0x32, 0xAA, 0x04})) {
    t.opt.xDummyOff = 1;
    f2 |= 0x20;
  }
  if (IdIs(t, {0xB5, 0xA4, 0x64, 0x32, 0xAA, 0x04})) t.xSkipB6 = 1;
  const std::uint8_t maker = t.flash_id[0];
  // Makers outside these three skip by default; for the three, the flag keeps its earlier value
  // unless the full id above matched.
  if (maker != 0x2C && maker != 0x89 && maker != 0xB5) t.xSkipB6 = 1;
  return t.bMaxZone != 0 && t.bMaxCE != 0 && t.bMaxPlane != 0;
}

}  // namespace binsort
