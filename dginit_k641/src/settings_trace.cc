// The engine's settings, trace lines, sort-out dumps and small diagnostics.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "dginit_common/services.h"
#include "dginit_k641/dginit_k641.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace {

// SettingsPath appends this name with no separator of its own, so m_szModuleDir has to end in a
// backslash. The dump and log paths built further down rely on the same thing.
constexpr std::u16string_view kSettingsFile = u"Configuration\\DIDero.ini";

// The limit counts UTF-16 units. A text at or under the limit comes back unchanged, and a longer
// one loses its end without any mark.
std::u16string Cut(std::u16string text, std::size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Fixed ASCII bounds keep the result independent of the locale. Space (0x20) up to 0x7E pass; 0x7F
// and all bytes from 0x80 up do not.
bool IsPrintable(std::uint8_t c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

// The limit applies to the line alone. The port prefix is added after the cut, so the text sent
// out can be longer than the limit by that prefix.
void CDgInitK641::EmitTrace(std::u16string line, std::size_t limit) const {
  platform::OutputDebugText(platform::Format(u"[%d]: %s", m_bPort, Cut(std::move(line), limit)));
}

void CDgInitK641::GetModuleDir(char16_t* dir, int keep_separator) const {
  dginit_common::GetModuleDir(m_strProgramFolder, dir, keep_separator);
}

std::u16string CDgInitK641::SettingsPath() const { return std::u16string(m_szModuleDir).append(kSettingsFile); }

// The value travels as unsigned: a default of -1 comes back as 0xFFFFFFFF, and callers that want a
// signed number cast it back.
std::uint32_t CDgInitK641::GetIniFileInt(std::u16string_view section, std::u16string_view key,
                                         std::int32_t default_value) const {
  // Building the path allocates, so it sits inside the try together with the read. Any exception
  // ends in the default, and a caller never has to handle one.
  try {
    return static_cast<std::uint32_t>(platform::GetPrivateProfileIntW(section, key, default_value, SettingsPath()));
  } catch (...) {
    return static_cast<std::uint32_t>(default_value);
  }
}

// Each key is looked up on its own, and an absent one takes the default given here, so the members
// end up defined even without a settings file. All keys come from section DIDero except EnableLog.
void CDgInitK641::DoLoadINIFile() {
  const auto i = [this](std::u16string_view key, int def) {
    return static_cast<int>(GetIniFileInt(u"DIDero", key, def));
  };
  // Only the low 8 bits survive, so a setting of 256 is stored as 0 and 257 as 1.
  const auto b = [&i](std::u16string_view key, int def) { return static_cast<std::uint8_t>(i(key, def)); };
  CACHE_DISABLE = i(u"CACHE_DISABLE", 0);
  ECC_FMC_CLOCK = b(u"ECC_FMC_CLOCK", 0);
  // The key is looked up with exactly this spelling, so a settings file has to spell it the same
  // way to have any effect.
  DisaleCacheProgram = i(u"DisaleCacheProgram", 0);
  // The number is read as an integer and only then turned into a float, so the member holds whole
  // values only.
  Switch_Speed_Mode = static_cast<float>(i(u"Switch_Speed_Mode", 15));
  EnBC = i(u"EnBC", 0);
  En8LCVerify = i(u"En8LCVerify", 0);
  Enable_Sector_Index = i(u"Enable_Sector_Index", 0);
  Enable_Block_ECC = i(u"Enable_Block_ECC", 0);
  Enable_Block_ECC_Number = b(u"Enable_Block_ECC_Number", 8);
  Enable_Block_SLC_ECC_Number = b(u"Enable_Block_SLC_ECC_Number", 5);
  // This switch and the three Use...Block ones below default to 1: they are on unless the settings
  // file turns them off.
  Disable_360 = i(u"Disable_360", 1);
  Force_InternalCopy = i(u"Force_InternalCopy", 0);
  UseProgramEraseFailBlock = i(u"UseProgramEraseFailBlock", 1);
  UseRBFailBlock = i(u"UseRBFailBlock", 1);
  UseSLCRetryBlock = i(u"UseSLCRetryBlock", 1);
  EnSWP = i(u"EnSWP", 0);
  bRefillFreeQ = i(u"bRefillFreeQ", 0);
  bTurnOnBCDuringWriteRoot = i(u"bTurnOnBCDuringWriteRoot", 0);
  bDisable1PIntCopyBackForSpFW = i(u"bDisable1PIntCopyBackForSpFW", 0);
  bSLCOnlyMaxECCForHiddenFreeQ = b(u"bSLCOnlyMaxECCForHiddenFreeQ", 15);
  bCISRepeatEraseCount = b(u"bCISRepeatEraseCount", 0);
  // This key lives in section Other, next to the SORTOUT key that OutputSortOutData reads, so it
  // cannot go through the two helpers above.
  EnableLog = static_cast<int>(GetIniFileInt(u"Other", u"EnableLog", 0));
}

// Writes the bytes unconverted, in spite of the .hex ending, to <name>_<port>.hex in the module
// folder and replaces an earlier dump of that name. The buffer must hold `length` bytes. Failures
// are traced and not reported to the caller.
void CDgInitK641::OutputBufData(const std::uint8_t* buffer, std::uint32_t length, const char16_t* name) {
  try {
    // Both the name and the joined path are held to kPathChars - 1 units. An overlong path loses
    // its tail, extension included, rather than being refused.
    const std::u16string file = Cut(platform::Format(u"%s_%d.hex", std::u16string_view(name), m_bPort),
                                    dginit_k641::kPathChars - 1);
    const std::u16string path = Cut(std::u16string(m_szModuleDir) + file, dginit_k641::kPathChars - 1);
    DbgTcharPrint(u"[OutputBufData] Start To Output Buffer to %s \n", path);
    std::ofstream out(platform::NativePath(path), std::ios::binary | std::ios::trunc);
    if (!out) {
      DbgTcharPrint(u"[OutputBufData] Open File For Write Failed!\n");
      return;
    }
    out.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(length));
    // Closing flushes what the stream still holds, so the test below also catches a write that
    // fails only at that point. Testing before the close would miss it.
    out.close();
    if (out)
      DbgTcharPrint(u"[OutputBufData] Output Buffer File Done!\n");
    else
      DbgTcharPrint(u"[OutputBufData] Write Buffer File Failed!\n");
  } catch (...) {
    DbgTcharPrint(u"[OutputBufData] Open File For Write Failed!\n");
  }
}

// The low byte of SORTOUT steers the dump: 0 writes nothing, bit 7 set writes the bytes as they
// are, and any other value writes them scrambled. So 1 gives a scrambled file, 128 a plain one,
// and 256 none, because its low byte is 0.
void CDgInitK641::OutputSortOutData(const char16_t* name, const std::uint8_t* buffer, std::uint32_t length) {
  const std::uint32_t v = GetIniFileInt(u"Other", u"SORTOUT", 0);
  if ((v & 0xFF) == 0) return;
  try {
    const std::uint32_t n = std::min<std::uint32_t>(length, kSortOutBytes);
    // Scramble works in place, so it gets a private copy and the caller's table stays as it was.
    // Input beyond kSortOutBytes is left out of the dump.
    std::vector<std::uint8_t> copy(kSortOutBytes, 0);
    std::copy_n(buffer, n, copy.begin());
    if ((v & 0x80) == 0) Scramble(copy.data(), dginit_k641::kDumpSeed, static_cast<std::uint16_t>(n), 1);
    OutputBufData(copy.data(), n, name);
  } catch (...) {
    DbgTcharPrint(u"[OutputBufData] Open File For Write Failed!\n");
  }
}

// Whitening by a 15-bit maximal-length shift register (x^15 + x^14 + 1). Mode 1
// shifts right and fills each byte from bit 7 down; other modes shift left and fill
// from bit 0 up. Its own inverse for the same seed and mode.
int CDgInitK641::Scramble(std::uint8_t* buffer, std::uint16_t seed, std::uint16_t length, std::uint8_t mode) const {
  // Bit 15 of the seed is dropped, so seeds 0 and 0x8000 both end up as 0x7FFF. With that state
  // the first whitening byte is 0xFF in either direction, and a data byte 0x12 becomes 0xED.
  std::uint16_t state = seed & 0x7FFF;
  if (state == 0) state = 0x7FFF;  // the all-zero register would stay zero
  const bool right = mode == 1;
  // The register runs on from byte to byte. Data scrambled in one call must therefore be restored
  // from its first byte with the same seed; starting in the middle would apply the wrong
  // whitening.
  for (std::uint16_t i = 0; i < length; ++i) {
    std::uint8_t white = 0;
    for (int bit = 0; bit < 8; ++bit) {
      std::uint16_t out;
      if (right) {
        out = state & 1;
        // Shifting the mask down 13 places moves the taps of bits 14 and 13 to bits 1 and 0, the
        // end that this direction shifts out.
        const std::uint16_t fb = static_cast<std::uint16_t>(__builtin_parity(state & (dginit_k641::kScrambleTaps >> 13)));
        state = static_cast<std::uint16_t>((state >> 1) | (fb << 14));
        // After eight rounds the first bit shifted out has moved down to bit 0 and the last one
        // sits in bit 7. The left-shifting branch gives the reverse order.
        white = static_cast<std::uint8_t>((white >> 1) | (out << 7));
      } else {
        out = (state >> 14) & 1;
        const std::uint16_t fb = static_cast<std::uint16_t>(__builtin_parity(state & dginit_k641::kScrambleTaps));
        state = static_cast<std::uint16_t>(((state << 1) | fb) & 0x7FFF);
        white = static_cast<std::uint8_t>((white << 1) | out);
      }
    }
    buffer[i] ^= white;
  }
  return 1;
}

// Rebuilds the row address from its parts: page in the low bits, plane from bit p, block from bit
// s and zone from bit s + 8. With p = 8, s = 9, zone 1, block 2, page 3 and sector 0 the result is
// 0x020403, traced low byte first as 0x03,0x04,0x02.
void CDgInitK641::OutputVXAddress(const _VX_MODE_ADDRESS_K641* a) const {
  if (a == nullptr || m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  const unsigned p = bPageBitNumber;
  // A two-bit field, bits 3 and 4 of the mode byte, gives how many plane bits (0 to 3) lie between
  // page and block.
  const unsigned s = p + ((b.bVX_Card_Mode()[1] >> 3) & 3);
  const std::uint64_t per_page = b.bFS_SectorPerPlane();
  // A drive that reports 0 sectors per plane gives no sector part.
  const std::uint64_t sector_part = per_page == 0 ? 0 : (a->bSector / per_page) << p;
  const std::uint16_t page = a->wPage;  // a packed record: read, never bound
  const std::uint64_t r = sector_part | (std::uint64_t{a->bZone} << (s + 8)) | (std::uint64_t{a->bBlock} << s) | page;
  // The lines after the first carry their own port number in the form EmitTrace uses, because one
  // call prints several lines.
  DbgTcharPrint(
      u"VX Zone: 0x%02X\n[%d]: VX Block: 0x%02X\n[%d]: VX Page:  0x%04X\n[%d]: VX Sector:0x%04X\n"
      u"[%d]: Physical 3 row cycle: 0x%02X,0x%02X,0x%02X\n",
      a->bZone, m_bPort, a->bBlock, m_bPort, page, m_bPort, a->bSector, m_bPort,
      static_cast<unsigned>(r & 0xFF), static_cast<unsigned>((r >> 8) & 0xFF), static_cast<unsigned>((r >> 16) & 0xFF));
}

// Same layout as OutputVXAddress, but the plane is given directly and its width comes from bits 1
// and 2 of the FS mode byte. With p = 8, s = 9, zone 0, block 2, plane 1 and page 3 the address is
// 0x000503, traced as 0x03,0x05,0x00.
void CDgInitK641::OutputFSAddress(const _FS_MODE_ADDRESS_K641* a) const {
  if (a == nullptr || m_pstBoot == nullptr) return;
  const unsigned p = bPageBitNumber;
  const unsigned s = p + ((Boot().bFS_Card_Mode()[1] >> 1) & 3);
  const std::uint16_t page = a->wPage;
  const std::uint64_t r = (std::uint64_t{a->bZone} << (s + 8)) | (std::uint64_t{a->bBlock} << s) |
                          (std::uint64_t{a->bPlane} << p) | page;
  DbgTcharPrint(
      u"FS Zone: 0x%02X\n[%d]: FS Block: 0x%02X\n[%d]: FS Plane: 0x%02X\n[%d]: FS Page: 0x%04X\n"
      u"[%d]: Physical 3 row cycle: 0x%02X,0x%02X,0x%02X\n",
      a->bZone, m_bPort, a->bBlock, m_bPort, a->bPlane, m_bPort, page, m_bPort,
      static_cast<unsigned>(r & 0xFF), static_cast<unsigned>((r >> 8) & 0xFF), static_cast<unsigned>((r >> 16) & 0xFF));
}

// Builds a hex dump with a character column. The text lands in `text`, whose old content is
// dropped, and is returned as a copy as well. An empty input gives an empty text.
std::u16string CDgInitK641::MapBinaryToPrintableChar(const std::uint8_t* buffer, std::uint32_t length,
                                                     std::uint32_t start_address, std::uint32_t bytes_per_line,
                                                     std::u16string& text) const {
  text.clear();
  // A step of 0 would keep the loop below on its first line for ever.
  if (bytes_per_line == 0) bytes_per_line = 16;
  for (std::uint32_t line = 0; line < length; line += bytes_per_line) {
    // The line break goes in front of each line but the first, so the text does not end with one.
    text += platform::Format(line == 0 ? u"0x%05X :  " : u"\r\n0x%05X :  ", start_address + line);
    // The last line may be short. It is not padded, so its character column starts further left
    // than on the full lines.
    const std::uint32_t n = std::min(bytes_per_line, length - line);
    for (std::uint32_t i = 0; i < n; ++i)
      text += platform::Format(i == 0 ? u"%02X" : (i % 4 == 0 ? u" - %02X" : u" %02X"), buffer[line + i]);
    text += u"  ";
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t c = buffer[line + i];
      text += IsPrintable(c) ? static_cast<char16_t>(c) : u'.';
    }
  }
  return text;
}

// A best-effort log: the result is 1 even when the folder or the file could not be made, so
// callers cannot use it to detect a failure.
int CDgInitK641::SaveRawDataSortOutFile(int write, const std::uint8_t* buffer, std::uint32_t length, std::uint8_t a,
                                        std::uint8_t b, std::uint8_t c) {
  try {
    // Folders count ports from 1 while the trace lines print m_bPort itself: port 0 logs into
    // log\Port01.
    const std::u16string folder = platform::Format(u"%slog\\Port%02d\\", std::u16string_view(m_szModuleDir), m_bPort + 1);
    // The three numbers form the name, so 1, 2, 3 gives W01_02_03.bin for a write and
    // R01_02_03.bin for a read. Repeating the same three replaces the earlier file.
    const std::u16string path =
        folder + platform::Format(write ? u"W%02d_%02d_%02d.bin" : u"R%02d_%02d_%02d.bin", a, b, c);
    // With an error code the call does not throw on a file system error; if the folder is missing,
    // the open below fails quietly.
    std::error_code ec;
    std::filesystem::create_directories(platform::NativePath(folder), ec);
    std::ofstream out(platform::NativePath(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(length));
  } catch (...) {
  }
  return 1;
}

std::uint32_t CDgInitK641::DoGetFileSize(std::FILE* stream) const { return dginit_common::DoGetFileSize(stream); }

void CDgInitK641::CheckRBDelayStatus() {
  if (m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  // Either bit 0 or bit 7 of the fail flag is enough for 3. Otherwise the field is reset to 0, so
  // an earlier delay does not linger.
  b.bmRBDelay((b.bRBFailFlag() & 0x81) != 0 ? 3 : 0);
}

void CDgInitK641::DoInitializationTrace() const {
  // A null name is printed as an empty text, so this trace also works before the paths are set.
  DbgTcharPrint(u"[Path] (1)Bin=%s (2)SCodeName=%s (3)MCodeName=%s (4)m_szModuleDir=%s (4)m_szMPBinFileName=%s\n",
                m_pszBinPath ? m_pszBinPath : u"", m_pszSCodeName ? m_pszSCodeName : u"",
                m_pszMCodeName ? m_pszMCodeName : u"", std::u16string_view(m_szModuleDir),
                m_szMPBinFileName ? m_szMPBinFileName : u"");
  DbgTcharPrint(u"[Ini Value] m_en2MixVXMode=%d, m_bED3PseudoPlane=%d, m_bWorkAroundEraseFlag=%d, "
                u"m_enUsbMPSpeedMode=%d, m_bOnePassSortOption=0x%02X\n",
                m_en2MixVXMode, m_bED3PseudoPlane, m_bWorkAroundEraseFlag, m_enUsbMPSpeedMode, m_bOnePassSortOption);
  DbgTcharPrint(u"[Ini Value] m_bFastScan=%d, m_bSkipDgFlag=%d, m_bForceOption=%d, m_bForceOption2=%d, "
                u"m_bAllowEcc = %d, m_enMPInitialState = %d, m_bFinishedProduct = %d\n",
                m_bFastScan, m_bSkipDgFlag, m_bForceOption, m_bForceOption2, m_bAllowEcc, m_enMPInitialState,
                m_bFinishedProduct);
  DbgTcharPrint(u"[Ini Value] m_bOPSBinRule=%d, m_bChangeOptMode=%d, m_enSortingTableExist=%d, m_bIsYDIDero=%d, "
                u"m_fCapRate=%f, m_fSLCModeCapRate=%f, m_bPreVXPlaneMode=%d\n",
                m_bOPSBinRule, m_bChangeOptMode, m_enSortingTableExist, m_bIsYDIDero, m_fCapRate, m_fSLCModeCapRate,
                m_bPreVXPlaneMode);
  // Each part below is guarded by its own pointer, so a missing boot info, CIS image or sort info
  // drops only its own lines.
  if (m_pstBoot != nullptr) {
    const qv::BootInfo b = Boot();
    DbgTcharPrint(u"[Boot Info] ED3_TYPE=0x%02X, PlaneBitLocation=%d, ModeScramble=%d, bVX_ZonePerCEGrp=%d, "
                  u"bFS_ZonePerCE_1P=%d\n",
                  b.ED3_TYPE(), bPageBitNumber, b.ModeScramble(), b.bVX_ZonePerCEGrp(), b.bFS_ZonePerCE_1P());
    const auto s = b.BootString();
    DbgTcharPrint(u"[Boot Info] BootString[6]= %c%c%c%c%c%c\n", char16_t{s[0]}, char16_t{s[1]}, char16_t{s[2]},
                  char16_t{s[3]}, char16_t{s[4]}, char16_t{s[5]});
    const auto ce = b.bPhyCETable();
    DbgTcharPrint(u"[Boot Info] bPhyCETable[0~3] = 0x%02X, 0x%02X, 0x%02X, 0x%02X \r\n", ce[0], ce[1], ce[2], ce[3]);
    DbgTcharPrint(u"[Boot Info] bFS_RB_TBL[0~1] = 0x%02X, 0x%02X\r\n", b.bFS_RB_TBL()[0], b.bFS_RB_TBL()[1]);
  }
  if (m_pbCISImage != nullptr) {
    // Arg1 to Arg4 are the first four bytes of the image, but Arg5 and Arg6 are bytes 0x0C and
    // 0x0D, not the two that follow.
    const std::uint8_t* c = m_pbCISImage;
    DbgTcharPrint(u"[CIS Value] Arg1=0x%02X,Arg2=0x%02X,Arg3=0x%02X,Arg4=0x%02X,Arg5=0x%02X,Arg6=0x%02X \n", c[0],
                  c[1], c[2], c[3], c[0x0C], c[0x0D]);
  }
  if (m_pstSortInfo != nullptr)
    DbgTcharPrint(u"[CIS Value] Byte 64,65,66 = 0x%02X, 0x%02X, 0x%02X\n", m_pstSortInfo->bCisOption64,
                  m_pstSortInfo->bCisOption65, m_pstSortInfo->bCisOption66);
  if (m_pstBoot != nullptr) {
    const qv::BootInfo b = Boot();
    DbgTcharPrint(u"[FS Card Mode] FSPlane=%d,Flash_Type=%d,bmFWSLCMode=%d,bmEnbadColumn=%d \n", b.FSPlane(),
                  b.Flash_Type(), b.bmFWSLCMode(), b.bmEnbadColumn());
    DbgTcharPrint(u"[VX Card Mode] VXPlane=%d \n", b.VXPlane());
  }
  DbgTcharPrint(u"[Initialization] m_bCENum  = 0x%02X, m_bVXExtIntMode = 0x%02X, m_bBinLevelMask = 0x%02X\n",
                m_bCENum, m_bVXExtIntMode, m_bBinLevelMask);
}
