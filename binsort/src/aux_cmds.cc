/*
 * Single commands and small helpers around the sorting passes: the exit from init-4 mode, loading
 * a read-retry set, raw NAND and feature-0x10 commands, two controller memory accesses and the
 * allocation helpers. Vendor commands are built in the shared t.cdb and scripts in the shared
 * t.data, so each call overwrites what the one before left there. The feature calls fill a script
 * and run it through D_Init4Control. C_LoadRetrySet takes its path from C_RetryFilePath, which
 * refuses names that would leave the host folder.
 */
#include "binsort/aux_cmds.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "binsort/device.h"
#include "binsort/settings_log.h"
#include "binsort/sort_out_sections.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace binsort {

namespace {

constexpr std::uint8_t kSamsung = 0xEC;

void BeginVendor(sThrd& t, std::uint8_t op1, std::uint8_t op2) {
  std::memset(t.cdb, 0, sizeof t.cdb);
  t.cdb[0] = 0xE0;
  t.cdb[1] = op1;
  t.cdb[2] = op2;
}

void ReportAtZero(sThrd& t, std::uint8_t code) {
  t.st.status = code;
  t.st.fraction = 0.0f;
  D_ReportProgress(t);
}

// A 512-byte feature-0x10 script: CE mask, 0xFF filler, the steps from byte 3.
void Script(sThrd& t, const std::uint8_t* steps, std::size_t n) {
  // The first 512 bytes become 0xFF filler and the next 512 stay zero. The filler has to be in
  // place before the mask and the steps are written over it.
  std::memset(t.data, 0, 1024);
  std::memset(t.data, 0xFF, 512);
  std::uint8_t mask = 0;
  // One bit per CE, for eight CEs at most: a bMaxCE of 4 gives 0x0F.
  for (int ce = 0; ce < t.bMaxCE && ce < 8; ++ce) mask = static_cast<std::uint8_t>(mask | (1u << ce));
  t.data[0] = mask;
  t.data[2] = 0;
  std::memcpy(t.data + 3, steps, n);
}

// Accepts only a NUL-terminated relative name without a drive prefix. A path part that is exactly
// ".." is refused, so "a/../b" fails while "a..b" passes.
bool SafeName(const char* name, std::size_t n, std::string& out) {
  const void* nul = std::memchr(name, 0, n);
  if (!nul) return false;
  out.assign(name, static_cast<const char*>(nul));
  if (out.empty() || out[0] == '\\' || out[0] == '/') return false;
  if (out.size() >= 2 && out[1] == ':') return false;
  std::size_t start = 0;
  while (start <= out.size()) {
    const std::size_t end = out.find_first_of("\\/", start);
    const std::string part = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

void C_ExitInit4(sThrd& t) {
  t.exiting = true;  // no progress report, no skip: these commands always leave
  D_WriteControlByte(t, kCtlExit, 0);
  if (t.bVxChip == 6) {
    BeginVendor(t, 0xEE, 0x01);
    D_SendCommand(t, kSptiDataOut, nullptr, 0, 10);
  }
  // The stop and device-lost codes are exchanged for their at-exit forms only after the commands
  // have gone out. Other statuses, apart from the unsupported-flash one reported again here, are
  // left as they are.
  if (t.st.status == sortstatus::kStop) ReportAtZero(t, sortstatus::kStoppedAtExit);
  if (t.st.status == sortstatus::kDeviceLost) ReportAtZero(t, sortstatus::kDeviceLostAtExit);
  if (t.st.status == sortstatus::kFlashUnsupported) ReportAtZero(t, sortstatus::kFlashUnsupported);
}

std::optional<std::filesystem::path> C_RetryFilePath(const sThrd& t) {
  std::string name;
  if (!SafeName(t.retry_file, sizeof t.retry_file, name)) return std::nullopt;
  return platform::NativePath(S_GetHostFolder(t) + platform::FromUtf8(name));
}

// Returns 1 at once for variant 1, without touching the file. Otherwise 0 means no usable file or
// a failed send, and 1 means the set was sent, even if the controller then flagged the command as
// failed.
int C_LoadRetrySet(sThrd& t, std::uint8_t set, std::uint32_t set_size) {
  if (t.bInit4Variant == 1) return 1;
  const std::optional<std::filesystem::path> path = C_RetryFilePath(t);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return 0;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return 0;
  std::vector<char> set_bytes(kRetrySetBytes, 0);  // bytes past the end of the file stay 0
  in.seekg(static_cast<std::streamoff>(std::uint64_t{set} * set_size));
  if (in) in.read(set_bytes.data(), static_cast<std::streamsize>(set_bytes.size()));
  // Recorded before the send, so the number changes even when the send fails.
  t.bRetrySet = set;
  // E0 27 D0 with 24 sectors: the DMA write of the set's bytes 4096.. to 0xD000.
  BeginVendor(t, 0x27, 0xD0);
  t.cdb[8] = kRetrySectors;
  const bool sent = D_SendCommand(t, kSptiDataOut, set_bytes.data() + kRetrySentFrom, kRetrySectors, 20);
  // Samsung flash takes retry sets 2 and 3 with the flag at 0xA40 behind them, once
  // the controller has taken the set.
  if (sent && !t.last_command_failed && (set == 2 || set == 3) && t.bVender == kSamsung) S_WriteA40Flag(t);
  return sent ? 1 : 0;
}

bool C_NandCmd(sThrd& t, const std::uint8_t bytes[6]) {
  std::memset(t.data, 0, 1024);
  BeginVendor(t, 0xEE, 0x12);
  std::memcpy(t.cdb + 3, bytes, 6);
  return D_SendCommand(t, kSptiNoData, nullptr, 0, 10);
}

bool C_SetFeature10(sThrd& t, std::uint8_t value) {
  const std::uint8_t steps[] = {0xEF, 0x01, 0x10, 0x02, value, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x04, 0x00};
  Script(t, steps, sizeof steps);
  return D_Init4Control(t, 6);
}

bool C_GetFeature10(sThrd& t, std::uint8_t out[4]) {
  const std::uint8_t steps[] = {0xEE, 0x01, 0x10, 0x04, 0x00, 0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03};
  Script(t, steps, sizeof steps);
  const bool ok = D_Init4Control(t, 6);
  D_ReadCtrlMem(t, t.addr.program_status, out, 4);
  return ok;
}

void C_ReadSortingEcc(sThrd& t, std::uint8_t* out) {
  D_ReadCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + 0x33), out, 1);
}

void C_WritePageBitmap(sThrd& t, const std::uint8_t bitmap[128], std::uint8_t flag) {
  // Flag 0 sends the flag byte alone: the controller keeps its bitmap bytes.
  std::uint8_t record[129] = {flag};
  if (flag) std::memcpy(record + 1, bitmap, 128);
  D_WriteCtrlMem(t, static_cast<std::uint16_t>(t.addr.var_base + kCtlPageBitmap), record, flag ? 129 : 1);
}

// Returns zeroed memory for C_FreeArray or free. A count of 0 still yields one unit, so null means
// failure only: a unit other than 1, 2 or 4, no memory, or the call whose number equals
// alloc_fail_at (0 turns that off). Failure also sets the out-of-memory status and reports it.
void* C_Alloc(sThrd& t, const void* source, std::size_t count, std::size_t unit) {
  ++t.alloc_count;
  void* p = nullptr;
  const bool refused = t.alloc_fail_at != 0 && t.alloc_count == t.alloc_fail_at;
  if (!refused && (unit == 1 || unit == 2 || unit == 4)) p = std::calloc(count ? count : 1, unit);
  if (!p) {
    SetSortStatus(t, 1, sortstatus::kOutOfMemory);
    D_ReportProgress(t);
    return nullptr;
  }
  if (source && count) std::memcpy(p, source, count * unit);
  return p;
}

// The count picks what is freed: 0 frees `buffer` alone, a larger count frees each element and
// then `array`, and leaves `buffer` untouched.
void C_FreeArray(void* buffer, void** array, std::size_t count) {
  if (count > 0 && array) {
    for (std::size_t i = 0; i < count; ++i) std::free(array[i]);
    std::free(array);
  } else if (count == 0) {
    std::free(buffer);
  }
}

}  // namespace binsort
