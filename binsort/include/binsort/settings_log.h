// Settings, log and dumps of a run.
//
// Settings come from "Configuration\DIDero.ini" in the host folder, read anew at
// every access; a missing file gives every default. The log "log\PortNN\slog.txt"
// (NN = port + 1) is written only when LogAtt is nonzero; unless LogAtt bit 7 is set
// its bytes are XORed with the shared scramble table. A file that cannot be created is
// skipped; log lines then go to the debug output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binsort/context.h"

namespace binsort {

enum class Setting {
  kLogAtt, kPreSort, kTestBlk, kDFS, kDFSCNT, kSBC, kSEEraseAll, kBCDATA, kSPGA, kErsCnt, kFTADDR,
  kForce2, kForce1P, kMCABData, kOnlyLC, kIRB, kRBLVL, kMultSLC, kSkipTestCache, kSLCOnly, kSMINBLK,
  kSRE, kXLCECC, kAllFFRC, kBaseTT, kFU3Mode, kFU3ModeDiv, kSPRead, kXLCECCOP, kCHECKEO, kCHECKEOP,
  kUERCNT, kForceECC, kALSLOP, kALSLST, kXBC, kVBV, kPlaneBadBit, kBCTH, kBCFULL, kIMPBC,
  kEnable_Sector_Index, kLowECCSFT, kHynixST, kHynixET, kMGP, kMGPS, kHynixSP, kHynixFT,
  kCount
};

struct SettingKey {
  Setting id;
  const char16_t* section;
  const char16_t* key;
  int default_value;
  bool hex;
};

const SettingKey& SettingKeyOf(Setting s);
// The value of a setting now (LogAtt as a 16-bit value).
int S_GetSetting(const sThrd& t, Setting s);

std::u16string S_SettingsPath(const sThrd& t);
int S_GetIniInt(const sThrd& t, std::u16string_view section, std::u16string_view key, int default_value);
// The value read as a hexadecimal string; empty, missing or not hexadecimal gives the default.
int S_GetIniHex(const sThrd& t, std::u16string_view section, std::u16string_view key, int default_value);

// Log classes.
inline constexpr std::uint8_t kLogSteps = 1;
inline constexpr std::uint8_t kLogDetails = 2;
inline constexpr std::uint8_t kLogTrace = 4;
inline constexpr std::uint16_t kLogPlain = 0x80;

// Reads LogAtt into the context; when nonzero creates "log" and the port folder and
// opens slog.txt anew. Returns whether the file is open.
bool S_OpenLog(sThrd& t);
void S_CloseLog(sThrd& t);
// The class-filtered line writer and the formatted one (LogAtt bit 1).
void S_Log(sThrd& t, std::string_view text, std::uint8_t log_class);
void S_LogF(sThrd& t, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats like printf for S_Log.
std::string S_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// XORs bytes with the scramble table from the running index (which advances).
void S_ScrambleLog(std::uint16_t& index, std::string& bytes);

std::u16string S_GetHostFolder(const sThrd& t);
// "<host>log\PortNN\<name>", or "...\XECC\<name>" (the XECC folder made on demand).
std::u16string S_DumpPath(const sThrd& t, std::string_view name, bool ecc);
// Dumps (LogAtt bit 1), created anew, never scrambled.
void S_WriteDump(sThrd& t, std::string_view name, const void* data, std::size_t length, bool ecc);
void S_WriteDumpParts(sThrd& t, std::string_view name, const std::uint8_t* const* parts, std::size_t length,
                      std::size_t count);
// Writes a file of the log folder anew with the given bytes; false when it cannot.
bool S_WriteLogFolderFile(const sThrd& t, std::string_view name, std::string_view bytes, bool ecc);

// Holds while OnlyLC equals `step`: every 1000 ms a progress report and a re-read,
// until it is 0 or the run is stopped.
void S_HoldWhileOnlyLC(sThrd& t, int step);

// The library's file version as "%02d.%02d.%02d.%02d"; empty when it carries none.
std::string S_GetVersionText();
std::string S_VersionTextOf(std::string_view dotted);

// The bad-column data pair of the controller's FMC block (bytes 0xA2 and 0xA3).
void GetFMCBCData(sThrd& t, std::uint8_t pair[2]);

}  // namespace binsort
