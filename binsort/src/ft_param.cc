// The read-parameter access of the FT flash parts and the sweep's lists and choice.
#include "binsort/ft_param.h"

#include <algorithm>
#include <cstring>

#include "binsort/device.h"
#include "binsort/settings_log.h"

namespace binsort {

namespace {

constexpr std::uint8_t kHynixIds[][6] = {{0xAD, 0x5C, 0x28, 0x2A, 0x01, 0x90}, {0xAD, 0x5E, 0x28, 0x22, 0x10, 0x90}};

// One setting switches the feature for both makers, despite its name.
bool FtModeOn(const sThrd& t) { return S_GetSetting(t, Setting::kHynixFT) == 1; }

// Without a clock in the environment the call returns at once, so the sequences run with no
// pauses.
void Wait(sThrd& t, int ms) {
  if (t.env.clock) t.env.clock->Sleep(platform::Millis(ms));
}

// Clears the whole block first, so nothing is left over from an earlier command. Callers must
// therefore fill in their own bytes afterwards.
void NandCdb(sThrd& t, std::uint8_t op, bool flag) {
  std::memset(t.cdb, 0, sizeof t.cdb);
  t.cdb[0] = 0xE0;
  t.cdb[1] = 0xEE;
  t.cdb[2] = op;
  t.cdb[6] = flag ? 1 : 0;
}

void Cmd(sThrd& t, std::uint8_t v) { D_NandCmd(t, kNandCycleCommand, v, true); }
void Addr(sThrd& t, std::uint8_t v) { D_NandCmd(t, kNandCycleAddress, v, true); }
void Data(sThrd& t, std::uint8_t v, bool flag = true) { D_NandCmd(t, kNandCycleData, v, flag); }

// The entry of the Toshiba/SanDisk parameter sequences.
void ToshibaEnter(sThrd& t) {
  // The reset and the pauses belong to the sequence; both the read and the write path start from
  // here and finish with another reset.
  Cmd(t, 0xFF);
  Wait(t, 50);
  Cmd(t, 0x5C);
  Cmd(t, 0xC5);
  Wait(t, 1);
  Cmd(t, 0x55);
}

}  // namespace

bool IsED3SlcAccess(const sThrd& t) { return t.bFlashType == 2 && (t.bEd3Flag & 0x04) != 0; }

bool IsHynixFTFlash(const sThrd& t) {
  const bool listed = std::any_of(std::begin(kHynixIds), std::end(kHynixIds),
                                  [&](const std::uint8_t(&id)[6]) { return std::memcmp(id, t.flash_id, 6) == 0; });
  return listed && FtModeOn(t);
}

bool IsToshibaFTFlash(const sThrd& t) {
  const bool maker = t.bVender == 0x98 || t.bVender == 0x45;
  const bool pages = t.wMaxPage == 576 || t.wMaxPage == 768 || t.wMaxPage == 1152;
  return maker && pages && FtModeOn(t);
}

// Parameter access needs three things at once: SLC access on type 2 flash, a matching part and the
// setting.
bool IsHynixFT(const sThrd& t) { return IsED3SlcAccess(t) && IsHynixFTFlash(t); }
bool IsToshibaFT(const sThrd& t) { return IsED3SlcAccess(t) && IsToshibaFTFlash(t); }
bool IsFTFlash(const sThrd& t) { return IsHynixFT(t) || IsToshibaFT(t); }

// Puts one bus cycle in one device command; a sequence is built from many such calls, and their
// order is the protocol.
bool D_NandCmd(sThrd& t, std::uint8_t kind, std::uint8_t value, bool flag) {
  NandCdb(t, 0x05, flag);
  t.cdb[3] = kind;
  t.cdb[4] = value;
  return D_SendCommand(t, kSptiNoData, nullptr, 0, 5);
}

bool D_NandReadByte(sThrd& t, std::uint8_t* out, bool flag) {
  NandCdb(t, 0x06, flag);
  std::uint8_t buf[1024]{};
  const bool ok = D_SendCommand(t, kSptiDataIn, buf, 2, 5);
  Wait(t, 2);
  // The buffer starts zeroed, so a transfer that delivers nothing yields 0.
  if (out) *out = buf[0];
  return ok;
}

// Does nothing on flash that is neither of the two FT kinds.
void D_SetFTParam(sThrd& t, std::uint8_t value) {
  if (IsHynixFT(t)) {
    Cmd(t, 0x36);
    Addr(t, kFtParamAddress);
    Data(t, value, false);
    Cmd(t, 0x16);
  } else if (IsToshibaFT(t)) {
    ToshibaEnter(t);
    Addr(t, t.byAddress);
    Data(t, value);
    Wait(t, 15);
    Cmd(t, 0xFF);
  }
}

// The address argument matters on the Hynix path alone; the Toshiba path reads t.byAddress. Other
// flash gives 0xFF.
std::uint8_t D_GetFTParam(sThrd& t, std::uint8_t address) {
  std::uint8_t v = 0xFF;
  if (IsHynixFT(t)) {
    Cmd(t, 0x37);
    Addr(t, address);
    D_NandReadByte(t, &v, true);
  } else if (IsToshibaFT(t)) {
    ToshibaEnter(t);
    Addr(t, 0x00);
    Data(t, 0x01);
    Cmd(t, 0x55);
    Addr(t, 0x01);
    Data(t, 0x06);
    Cmd(t, 0x00);
    Addr(t, t.byAddress);
    Cmd(t, 0x5F);
    Addr(t, t.byAddress);
    D_NandReadByte(t, &v, true);
    Cmd(t, 0xFF);
  }
  return v;
}

// Gives a half-open range of steps, with bad settings replaced. A start of 20 with an end of 8
// becomes 4 to 8; a start of 6 with an end of 3 becomes 6 to 16.
FtRange S_FtRange(const sThrd& t) {
  FtRange r;
  r.st = S_GetSetting(t, Setting::kHynixST);
  if (r.st >= 16 || r.st < 0) r.st = 4;
  r.et = S_GetSetting(t, Setting::kHynixET);
  if (r.et >= 16 || r.et <= r.st) r.et = 16;
  return r;
}

// Pass 0 is the coarse sweep, pass 1 the fine one around its winner. False means the pass is not
// needed.
bool S_FillFtPass(sThrd& t, int pass, const FtRange& r) {
  std::memset(t.param_list, 0xFF, sizeof t.param_list);
  if (pass == 0) {
    // The original value takes index 0, so S_PickFtBest starts from it. The range 4 to 16 then
    // adds 64, 80 and so on up to 240, 13 entries in all.
    t.param_list[0] = t.bFTParamOrg;
    int n = 1;
    for (int s = r.st; s < r.et && n < static_cast<int>(sizeof t.param_list); ++s)
      t.param_list[n++] = static_cast<std::uint8_t>(s * 16);
    t.bFTParamCnt = static_cast<std::uint8_t>(n);
    return true;
  }
  if (pass == 1) {
    if (t.bFTParamBest == t.bFTParamOrg) return false;
    // A best value of 0x80 is refined through 0x80 to 0x8F.
    for (int i = 0; i < 16; ++i) t.param_list[i] = static_cast<std::uint8_t>(t.bFTParamBest + i);
    t.bFTParamCnt = 16;
    return true;
  }
  t.bFTParamCnt = kFtNoList;
  return true;
}

// More good blocks win. On a tie the later entry must have less than half the error sum: 40
// replaces 90, but 50 does not. The 64-bit factor keeps the doubling from overflowing.
std::size_t S_PickFtBest(const std::uint32_t* good, const std::uint32_t* sum, std::size_t count) {
  std::size_t best = 0;
  for (std::size_t g = 1; g < count; ++g)
    if (good[g] > good[best] || (good[g] == good[best] && 2ull * sum[g] < sum[best])) best = g;
  return best;
}

}  // namespace binsort
