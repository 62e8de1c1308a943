// The start of init-4: the handshake with the sorting firmware, its read-retry set,
// the timing block and the control bytes of the run.
#include <cstring>

#include "binsort/aux_cmds.h"
#include "binsort/device.h"
#include "binsort/settings_log.h"
#include "binsort/setup.h"
#include "binsort/word_lines.h"

namespace binsort {

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kHandshakeBytes = 1024;
constexpr std::uint16_t kCtlToggle5B = 0x5B;

void RandomBytes(sThrd& t, std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    p[i] = static_cast<std::uint8_t>(NowMillis(t).count() + S_Rand(t));
}

// Returns false so that callers can record the status and leave in one statement.
bool Fail(sThrd& t, std::uint8_t code) {
  SetSortStatus(t, 1, code);
  return false;
}

// The read-retry set of the flash model.
std::uint8_t RetrySetOf(const sThrd& t) {
  // The order is a priority: a listed Micron model wins over a generation code, which wins over
  // the Samsung flag. Type 2 flash with none of them gets set 2.
  if (t.bFlashType != 2) return 1;
  switch (t.bMicronModel) {
    case micron::kM2:
    case micron::kB05A:
    case micron::kB16: return 7;
    case micron::kM1: return 4;
    case micron::kN18:
    case micron::kB27A:
    case micron::kB27B:
    case micron::kN28:
    case micron::kM26: return 8;
    default: break;
  }
  if (t.bFlashGenCode) return 5;
  if (t.bSamsung256) return 9;
  return 2;
}

// Three exchanges that must run in this order, since the third returns a token taken from the
// second's answer.
bool Handshake(sThrd& t) {
  std::uint8_t* b = t.data;
  std::memset(b, 0, 6 * kSector);
  RandomBytes(t, b, kHandshakeBytes);
  // The fixed fields go in after the random fill, which would otherwise overwrite them.
  b[0] = static_cast<std::uint8_t>(t.bEccBase + t.bEccInc);
  b[1] = 1;
  b[7] = (t.bFlashOpt1 >> 4) & 1;
  b[12] = 0xEE;
  b[87] = 0x11;
  S_FillPattern(t, b + kHandshakeBytes, 3);
  std::uint8_t sent[6 * kSector];
  std::memcpy(sent, b, sizeof sent);
  D_Init4Control(t, 1);
  // The random byte at 16 chooses where the 512 bytes start: a value of 10 takes bytes 26 to 537.
  // Even 255 ends at 782, still inside the 1024 bytes of the random area.
  std::memcpy(t.page_list2 + 36, sent + 16 + sent[16], kSector);

  // Cleared so that bytes just sent cannot be taken for the answer.
  std::memset(b, 0, 2 * kSector);
  D_Init4Control(t, 2);
  if (S_GetBE16(b + 69) != kInit4CheckValue) return Fail(t, sortstatus::kInit4Failed);
  std::uint8_t token[4];
  // Saved before the buffer is cleared and refilled, then placed over the random bytes at 154.
  std::memcpy(token, b + 257, 4);
  std::memset(b, 0, 2 * kSector);
  RandomBytes(t, b, kSector);
  std::memcpy(b + 154, token, 4);
  D_Init4Control(t, 3);
  if (D_ReadControlByte(t, ctl::kReady) != 1) return Fail(t, sortstatus::kInit4Failed);
  return true;
}

}  // namespace

// The handshake comes first, and nothing else is sent if it fails. On false the status already
// holds the reason.
bool S_StartInit4(sThrd& t) {
  if (!Handshake(t)) return false;
  if (!t.bInit4Variant) {
    if (t.bVxChip != 6) return Fail(t, sortstatus::kRetrySetFailed);
    if (!C_LoadRetrySet(t, RetrySetOf(t), kRetrySetBytes)) return Fail(t, sortstatus::kRetrySetFailed);
  }
  D_WriteCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + ctl::kTiming), t.timing, kSortTimingBytes);
  // When S_CheckFlashModel's bits 0x04 and 0x10 meet, 0x10 is dropped, so 0x14 becomes 0x04. The
  // handshake has already sent the bit by now.
  if ((t.bFlashOpt1 & 0x04) && (t.bFlashOpt1 & 0x10)) {
    t.bFlashOpt1 = static_cast<std::uint8_t>(t.bFlashOpt1 & ~0x10);
    t.bToggle5B = 1;
    D_WriteControlByte(t, kCtlToggle5B, 0);
  }
  const std::uint8_t m = t.bMicronModel;
  if (t.bInit4Variant && (m == micron::kN18 || m == micron::kB27A || m == micron::kB27B || m == micron::kN28))
    D_WriteControlByte(t, ctl::kMcabData, S_GetSetting(t, Setting::kMCABData) != 0 ? 1 : 0);
  if (t.opt.bUseRBDelayBlk) D_WriteControlByte(t, ctl::kRbDelayMode, 5);
  S_HoldWhileOnlyLC(t, 1);
  return true;
}

}  // namespace binsort
