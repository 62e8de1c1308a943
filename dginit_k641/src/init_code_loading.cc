// The loaders that place the engine's init codes in controller memory, and the
// small switches of single controller bytes.
#include <algorithm>
#include <array>
#include <vector>

#include "dginit_k641/dginit_k641.h"
#include "shared/station_file.h"

namespace {

using dginit_k641::kInitCodeBootDataBytes;
using dginit_k641::kInitCodeBootDataOffset;

constexpr std::uint16_t kRunAddress = 0x9000;
constexpr std::uint16_t kDmaAddress = 0xC000;
constexpr std::uint16_t kParameterAddress = 0x2200;
// The parameter block is one pad of kParameterBlockBytes and then main code: 1536 - 512 leaves
// 1024 bytes of code, so the two constants must change together.
constexpr std::uint16_t kParameterBytes = 1536;
constexpr std::uint16_t kSecondParameterAddress = 0x8000;
constexpr std::uint16_t kSecondParameterBytes = 64;
constexpr std::size_t kParameterBlockBytes = 512;
// Image sizes here are whole multiples of kSector, because the loaders divide by it without
// rounding: 16384 bytes give 32 sectors and 13312 give 26. A size such as 13400 would also give 26
// and lose its tail.
constexpr std::size_t kInit4CodeBytes = 16384;
constexpr std::size_t kInit4MainBytes = 4096;
constexpr std::size_t kSearchRootBytes = 13312;
constexpr std::size_t kSearchCE1Bytes = 8192;
constexpr std::uint8_t kJumpToRom = 4;
constexpr std::uint8_t kJumpToRomQuick = 10;
constexpr platform::Millis kSettlePause{1000};
constexpr std::uint16_t kBankCodeAddress = 32;  // space 1, bit 0
constexpr std::uint16_t kSLCHeadCmdAddress = 0x293;
constexpr std::uint8_t kWorkAroundEraseCmd = 0xC6;
constexpr std::size_t kSector = 512;
// Sectors of retry code an init code carries at most.
constexpr std::uint8_t kMaxBootDataSectors = kInitCodeBootDataBytes / kSector;
constexpr std::size_t kRetryCodeSectors = qv::boot_info_offset::SectionSize + 5;  // BootInfo byte 263

}  // namespace

// Returns 1 with the code in the buffer, or 0 with m_stStatus already filled in, so callers only
// pass the 0 on. A failure moves the step from the STEP_FUNCTION_CONFIG set by the callers to
// STEP_SORT_CHECK.
int CDgInitK641::FetchInitCode(int type, std::uint8_t* buffer, std::uint32_t size, std::uint32_t* length,
                               std::u16string_view code) {
  *length = 0;
  if (DoGetInitCodeFromBin(type, buffer, size, length)) {
    DbgTcharPrint(u"[Load_%s] Load %s code from bin file OK !\n", code, code);
    return 1;
  }
  // The length was cleared on entry, so a value above the buffer size can only come from the
  // failed fetch. A length of 20000 for a 16384-byte buffer takes the first trace, a length of 0
  // the second.
  if (*length > size)
    DbgTcharPrint(u"[Load_%s] %s code size is too big(0x%08X) !\n", code, code, *length);
  else
    DbgTcharPrint(u"[Load_%s] Load Code Failed!\n", code);
  m_stStatus = {0, STEP_SORT_CHECK, DG_LOAD_BIN_FILE_ERROR};
  return 0;
}

// Blocks the calling thread for the 1000 ms of kSettlePause after the jump. The loaders that send
// code call this before the first write to controller memory.
void CDgInitK641::JumpToRomAndSettle(std::uint8_t code) {
  DoJumpROM(code, 0);
  m_pClock->Sleep(kSettlePause);
}

// Copies the full region whatever sector count BootInfo holds, unlike Load_InitMain, which limits
// the copy by that count. The image must reach at least kInitCodeBootDataOffset +
// kInitCodeBootDataBytes; without a retry entry it keeps its own bytes.
void CDgInitK641::SpliceRetryCode(std::uint8_t* image) const {
  if (const std::uint8_t* retry = m_ppBootBufG0[qv::kBootEntryRetryCode])
    std::copy_n(retry, kInitCodeBootDataBytes, image + kInitCodeBootDataOffset);
}

// The code is fetched and patched once into m_bInitMainCode, then sent to the controller on each
// call. The source is either a plain file, when bit 3 of m_bSkipDgFlag is set, or the bin file
// through FetchInitCode.
int CDgInitK641::Load_InitMain() {
  m_stStatus.xResult = 1;
  m_stStatus.bStep = STEP_FUNCTION_CONFIG;
  std::uint32_t size = 0;
  // On this path size stays 0, which affects nothing but the number in the failure trace.
  if (m_xInitMainLoaded) {
    DbgTcharPrint(u"[Load_InitMain] InitMain is already loaded. Skip reloading!\n");
  } else if ((m_bSkipDgFlag & 0x08) != 0) {
    if (!ReadInitMainFile(&size)) {
      m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_BIN_FILE_ERROR};
      return 0;
    }
  } else if (!FetchInitCode(dginit_k641::INIT_CODE_MAIN, m_bInitMainCode, sizeof m_bInitMainCode, &size,
                            u"InitMain")) {
    return 0;
  }
  // The retry code is merged on the first load only. A later change of the BootBuffer entry or of
  // the sector count does not reach the buffer while m_xInitMainLoaded is set.
  if (!m_xInitMainLoaded) {
    // BootInfo byte 263 counts the retry-code sectors; it is drive data, so at
    // most the 1,024 bytes of the region are taken, and 0xFF means none.
    const std::uint8_t sectors = m_pstBoot != nullptr ? m_pstBoot[kRetryCodeSectors] : 0;
    const std::uint8_t* retry = m_ppBootBufG0[qv::kBootEntryRetryCode];
    // The region holds two sectors, so a count of 1 copies 512 bytes, 5 is cut to 2 and copies
    // 1024, and 0 copies nothing.
    if (retry != nullptr && sectors != 0xFF)
      std::copy_n(retry, std::min(sectors, kMaxBootDataSectors) * kSector, m_bInitMainCode + kInitCodeBootDataOffset);
    // Set before the code is sent, so a refused write does not cause a second load; the next call
    // sends the same buffer again.
    m_xInitMainLoaded = 1;
  }
  JumpToRomAndSettle(kJumpToRom);
  if (!DoExcuteInitCode(m_bInitMainCode, kRunAddress, sizeof m_bInitMainCode / kSector)) {
    DbgTcharPrint(u"[Load_InitMain] Write InitMain code to system memory fail! size = %d\n", size);
    m_stStatus = {0, STEP_SORT_CHECK, UFD_EXECUTE_INIT_I_FAIL};
    return 0;
  }
  DbgTcharPrint(u"[Load_InitMain] OK! \n");
  return 1;
}

// "InitMain.bin" of 1 to 16,384 bytes into the main-code buffer, the rest 0xFF.
int CDgInitK641::ReadInitMainFile(std::uint32_t* size) {
  const std::u16string path = FirmwareFilePath(u"InitMain.bin");
  DbgTcharPrint(u"[Load_InitMain] Skip naming rule to load InitMain code path: %s\r\n", path);
  // The file is opened here only to learn its size; the content is read by path through
  // DoReadBinFile.
  qv::StationFile file;
  if (file.Open(path) != qv::StationFile::OpenResult::kOk) {
    DbgTcharPrint(u"[Load_InitMain] CreateFile for szInitMainCodePath Failed!\n");
    return 0;
  }
  if (file.size() == 0 || file.size() > sizeof m_bInitMainCode) {
    DbgTcharPrint(u"[Load_InitMain] Get InitMain code size failed!\n");
    return 0;
  }
  *size = static_cast<std::uint32_t>(file.size());
  // Filling first keeps bytes of an earlier attempt out of the tail, which matters because
  // Load_InitMain sends the whole buffer and not just the file's length. If the read then fails,
  // m_xInitMainLoaded is still 0 and the next call starts over.
  std::fill(std::begin(m_bInitMainCode), std::end(m_bInitMainCode), 0xFF);
  if (!DoReadBinFile(path, 0, *size, m_bInitMainCode)) {
    DbgTcharPrint(u"[Load_InitMain] DoReadBinFile() Failed!\n");
    return 0;
  }
  return 1;
}

// Builds one 16384-byte image from two sources, sends it by DMA, writes the two parameter blocks
// and then issues DoInitDGCmd, which comes last because the code and parameters must be in place
// by then. The return value tells the outcome: this method writes no error code itself.
int CDgInitK641::Load_Init4Code(int quick) {
  m_stStatus.xResult = 1;
  m_stStatus.bStep = STEP_FUNCTION_CONFIG;
  std::vector<std::uint8_t> main_code(kInit4MainBytes, 0);
  std::vector<std::uint8_t> code(kInit4CodeBytes, 0);
  std::uint32_t length = 0;
  if (m_bIsYDIDero == 1) {
    if (!DoGetInitCodeFromBin(dginit_k641::INIT_CODE_4, code.data(), kInit4CodeBytes, &length)) {
      DbgTcharPrint(u"[Load_Init4Code] Fail to load Init 4 code!\n");
      return 0;
    }
    if (!DoGetInitCodeFromBin(dginit_k641::INIT_CODE_4_MAIN, main_code.data(), kInit4MainBytes, &length)) {
      DbgTcharPrint(u"[Load_Init4Code] Fail to load Init 4 main code!\n");
      return 0;
    }
  } else {
    const std::u16string code_path = FirmwareFilePath(u"InitCode4.bin");
    DbgTcharPrint(u"[Load_Init4Code] Load Init4 code path: %s\r\n", code_path);
    if (!DoReadBinFile(code_path, 0, kInit4CodeBytes, code.data())) {
      DbgTcharPrint(u"[Load_Init4Code] DoReadBinFile() Failed for Init4 code!\n");
      return 0;
    }
    const std::u16string main_path = FirmwareFilePath(u"InitCode4Main.bin");
    DbgTcharPrint(u"[Load_Init4Code] Load Init4 main code path: %s\r\n", main_path);
    if (!DoReadBinFile(main_path, 0, kInit4MainBytes, main_code.data())) {
      DbgTcharPrint(u"[Load_Init4Code] DoReadBinFile() Failed for Init4 main code!\n");
      return 0;
    }
  }
  // The main code replaces the first 4096 bytes of the image before the retry code goes in, so
  // where the two ranges meet the retry code wins.
  std::copy(main_code.begin(), main_code.end(), code.begin());
  SpliceRetryCode(code.data());
  // The quick argument changes only the jump code, 10 instead of 4; the pause is the same.
  JumpToRomAndSettle(quick ? kJumpToRomQuick : kJumpToRom);
  if (!WriteMemoryByDMA(kDmaAddress, code.data(), static_cast<std::uint8_t>(kInit4CodeBytes / kSector), 0)) return 0;
  // Both parameter blocks are built here: 512 zero bytes followed by the first
  // 1,024 bytes of the main-code image for 0x2200, 64 zero bytes for 0x8000. No
  // other memory of the process leaves with them.
  std::vector<std::uint8_t> parameters(kParameterBytes, 0);
  // The source is main_code and not the merged image, so retry code spliced into the image does
  // not appear in the parameters.
  std::copy_n(main_code.begin(), kParameterBytes - kParameterBlockBytes, parameters.begin() + kParameterBlockBytes);
  const std::array<std::uint8_t, kSecondParameterBytes> second{};
  WriteMemory(kParameterAddress, 2, parameters.data(), kParameterBytes);
  WriteMemory(kSecondParameterAddress, 2, second.data(), kSecondParameterBytes);
  if (!DoInitDGCmd()) return 0;
  DbgTcharPrint(u"[Load_Init4Code] OK! \n");
  return 1;
}

// The search codes leave the status as set on entry when the controller refuses them.
int CDgInitK641::Load_InitSearchRoot() {
  m_stStatus.xResult = 1;
  m_stStatus.bStep = STEP_FUNCTION_CONFIG;
  std::vector<std::uint8_t> code(kSearchRootBytes, 0);
  std::uint32_t length = 0;
  if (!DoGetInitCodeFromBin(dginit_k641::INIT_CODE_SEARCH_ROOT, code.data(), kSearchRootBytes, &length)) {
    DbgTcharPrint(u"[Load_InitSearchRoot] Load Code Failed!\n");
    return 0;
  }
  JumpToRomAndSettle(kJumpToRom);
  // This changes only the host's copy, so it may follow the jump but must come before the DMA
  // write.
  SpliceRetryCode(code.data());
  if (!WriteMemoryByDMA(kDmaAddress, code.data(), static_cast<std::uint8_t>(kSearchRootBytes / kSector), 0)) {
    DbgTcharPrint(u"[Load_InitSearchRoot] Write pbInitSearchRoot To Memory FAIL!\n");
    return 0;
  }
  DbgTcharPrint(u"[Load_InitSearchRoot] OK! \n");
  return 1;
}

// Sends only the sectors that were loaded, where the other loaders send their full buffer, and
// adds no retry code.
int CDgInitK641::Load_InitSearchCE1() {
  m_stStatus.xResult = 1;
  m_stStatus.bStep = STEP_FUNCTION_CONFIG;
  std::vector<std::uint8_t> code(kSearchCE1Bytes, 0);
  std::uint32_t length = 0;
  if (!DoGetInitCodeFromBin(dginit_k641::INIT_CODE_SEARCH_CE1, code.data(), kSearchCE1Bytes, &length)) {
    DbgTcharPrint(u"[Load_InitSearchCE1] Load Code Failed!\n");
    m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_LOAD_BIN_FILE_ERROR};
    return 0;
  }
  JumpToRomAndSettle(kJumpToRom);
  // Rounds up to whole sectors: 5000 bytes give 5511 / 512 = 10, and 5121 give 11. The zero-filled
  // vector supplies the rest of the last sector.
  const auto sectors = static_cast<std::uint8_t>((length + kSector - 1) / kSector);
  if (!DoExcuteInitCode(code.data(), kRunAddress, sectors)) {
    DbgTcharPrint(u"[Load_InitSearchCE1] Write Init Search CE1 Code To System Memory Fail!\n");
    return 0;
  }
  DbgTcharPrint(u"[Load_InitSearchCE1] OK! \n");
  return 1;
}

// Only fills m_bInitCompareCode and sends nothing, so the jump to ROM is made without the settling
// pause.
int CDgInitK641::Load_InitCompare() {
  m_stStatus.xResult = 1;
  m_stStatus.bStep = STEP_FUNCTION_CONFIG;
  DoJumpROM(kJumpToRom, 0);
  std::uint32_t size = 0;
  if (!FetchInitCode(dginit_k641::INIT_CODE_COMPARE, m_bInitCompareCode, sizeof m_bInitCompareCode, &size,
                     u"InitCompare"))
    return 0;
  DbgTcharPrint(u"[Load_InitCompare] OK! \n");
  return 1;
}

int CDgInitK641::Load_InitEntry() {
  m_stStatus.xResult = 1;
  m_stStatus.bStep = STEP_FUNCTION_CONFIG;
  // Other flash ends here before any fetch or jump, with no error code set by this method, so the
  // caller has to go by the return value.
  if (!DoCheckB27AFlash() && !DoCheckB27BFlash()) return 0;
  std::uint32_t size = 0;
  if (!FetchInitCode(dginit_k641::INIT_CODE_ENTRY, m_bInitEntryCode, sizeof m_bInitEntryCode, &size, u"InitEntry"))
    return 0;
  JumpToRomAndSettle(kJumpToRom);
  if (!DoExcuteInitCode(m_bInitEntryCode, kRunAddress, sizeof m_bInitEntryCode / kSector)) {
    DbgTcharPrint(u"[Load_InitEntry] Write InitEntry code to system memory fail! size = %d\n", size);
    m_stStatus = {0, STEP_SORT_CHECK, UFD_EXECUTE_INIT_I_FAIL};
    return 0;
  }
  DbgTcharPrint(u"[Load_InitEntry] OK! \n");
  return 1;
}

int CDgInitK641::TurnOnRunbBankCode() {
  std::uint8_t value = 0;
  ReadMemory(kBankCodeAddress, 1, &value, 1);
  // The byte is read first so that only bit 0 changes: 0xA4 becomes 0xA5, and TurnOffRunbBankCode
  // takes it back to 0xA4.
  value = static_cast<std::uint8_t>(value | 0x01);
  WriteMemory(kBankCodeAddress, 1, &value, 1);
  return 1;
}

int CDgInitK641::TurnOffRunbBankCode() {
  std::uint8_t value = 0;
  ReadMemory(kBankCodeAddress, 1, &value, 1);
  value = static_cast<std::uint8_t>(value & ~0x01);
  WriteMemory(kBankCodeAddress, 1, &value, 1);
  return 1;
}

// Call this before TurnOnWorkAroundErase, which overwrites the same byte, and hand the result to
// TurnOffWorkAroundErase afterwards. A failed read also returns 0, so 0 cannot be told from a
// stored 0.
std::uint8_t CDgInitK641::BackupSLCHeadCmdValue() {
  std::uint8_t value = 0;
  return ReadMemory(kSLCHeadCmdAddress, 2, &value, 1) ? value : 0;
}

// The previous value is not kept here; once this write is made, only the caller's backup can
// restore it.
int CDgInitK641::TurnOnWorkAroundErase() {
  const std::uint8_t value = kWorkAroundEraseCmd;
  return WriteMemory(kSLCHeadCmdAddress, 2, &value, 1) ? 1 : 0;
}

int CDgInitK641::TurnOffWorkAroundErase(std::uint8_t value) {
  return WriteMemory(kSLCHeadCmdAddress, 2, &value, 1) ? 1 : 0;
}
