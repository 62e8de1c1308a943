// The controller code the engine takes from image files of its firmware folder:
// bank code and code pieces loaded into controller memory, the USB init code
// chosen by the flash, the search and compare codes, and the feature writes that
// go with the init codes. Every path is the module folder, the sub-folder from its
// second character and a name beginning with "B002\"; a file is read whole and
// released after use.
#include <algorithm>

#include "dginit_common/buffers.h"
#include "dginit_common/firmware_path.h"
#include "dginit_k537/dginit_k537.h"
#include "shared/boot_info.h"
#include "shared/station_file.h"

namespace {

namespace k = dginit_k537;

// Both the stride and the length of each write in LoadCodePieces, so a piece's byte count has to
// be a multiple of it.
constexpr std::uint32_t kPieceBytes = 512;
constexpr std::uint8_t kBankMainMode = 3;  // device-control mode of the bank-code jumps
constexpr platform::Millis kBankMainSettle{100};
constexpr std::uint8_t kMaxSectors = 255;   // CDB byte 8 of the init-code run
// Load_InitCompare pads its data to this size, because DoCacheProgramTest hands over only a
// pointer and no length.
constexpr std::uint32_t kCompareDataBytes = k::cdb::kCacheTestSectors * k::cdb::kSectorBytes;
constexpr std::uint8_t kReturnToRom = 4;

// The USB init code by the flash fitted: the first row that holds.
struct UsbInitChoice {
  // Zero or above is compared with the flash code and the maker is ignored; -1 turns the row into
  // a maker row.
  int flash_code;  // FS card-mode byte 0 bits 0-2; -1: any
  std::uint8_t maker;  // BootInfo byte 1 (with flash_code -1)
  std::u16string_view name;
};
// Order matters, as the search stops at the first match. Flash code 1 with maker 0x2C takes the
// Hynix file, since that row stands before the maker rows, while maker 0xC8 with flash code 0
// takes Powerchip and not Samsung.
constexpr UsbInitChoice kUsbInitCodes[] = {
    {1, 0, u"B002\\InitUsb_Hynix.bin"},      {-1, 0x2C, u"B002\\InitUsb_Micron.bin"},
    {-1, 0xB5, u"B002\\InitUsb_Micron.bin"}, {-1, 0x89, u"B002\\InitUsb_Intel.bin"},
    {-1, 0xC8, u"B002\\InitUsb_Powerchip.bin"}, {0, 0, u"B002\\InitUsb_Samsung.bin"},
    {5, 0, u"B002\\InitUsb_SanDisk.bin"},    {4, 0, u"B002\\InitUsb_Toshiba.bin"},
};
constexpr std::u16string_view kUsbInitDefault = u"B002\\InitUsb.bin";

}  // namespace

// The parts are joined without adding separators, so the module folder and the sub-folder must
// bring their own. With a given folder of "\Fw\" the middle part is "Fw\". An empty result means
// the path was refused; ReadFirmwareFile treats it as a failed read.
std::u16string CDgInitK537::FirmwareFilePath(std::u16string_view name) const {
  const std::u16string_view given = m_pszBinFolder != nullptr ? std::u16string_view(m_pszBinFolder) : u"";
  // An empty view is passed on as it is, because substr(1) on it would throw.
  const std::u16string_view folder = given.empty() ? given : given.substr(1);
  if (!dginit_common::StaysBelow(folder)) return {};
  std::u16string path(m_szModuleDir);
  path.append(folder).append(name);
  // The folder was checked alone above; this second check looks at the joined path, name included.
  return qv::LeavesProgramFolder(path) ? std::u16string{} : path;
}

// An `exact` of 0 accepts whatever size the file has. Only the opening is repeated, up to
// `attempts` times and without a pause; a file that opens but is empty counts as a failed attempt.
// A wrong size or a failed read ends the call at once.
bool CDgInitK537::ReadFirmwareFile(std::u16string_view name, std::vector<std::uint8_t>& bytes, std::size_t exact,
                                   int attempts) const {
  const std::u16string path = FirmwareFilePath(name);
  if (path.empty()) return false;
  qv::StationFile file;
  bool opened = false;
  for (int i = 0; i < attempts && !opened; ++i)
    opened = file.Open(path) == qv::StationFile::OpenResult::kOk && file.size() != 0;
  // The size is checked before the allocation, so an oversized file never decides how much memory
  // is asked for.
  if (!opened || file.size() > k::kMaxFirmwareFileBytes || (exact != 0 && file.size() != exact)) return false;
  if (!dginit_common::AllocateZeroed(bytes, static_cast<std::size_t>(file.size()))) return false;
  return file.ReadAt(0, bytes.data(), bytes.size());
}

// The file must have exactly kBankCodeBytes; a shorter or longer one is refused before anything is
// written to the controller.
int CDgInitK537::LoadBankCode(std::u16string_view name, std::uint16_t address) {
  std::vector<std::uint8_t> code;
  if (!ReadFirmwareFile(name, code, k::kBankCodeBytes)) return 0;
  return WriteMemoryByDMA(address, code.data(), k::kBankCodeKind, static_cast<std::uint16_t>(code.size())) != 0 ? 1 : 0;
}

int CDgInitK537::LoadBankMain() { return LoadBankCode(u"B002\\BankMain.bin", k::kBankCodeAddress); }
int CDgInitK537::LoadBankMain0() { return LoadBankCode(u"B002\\BankM0.bin", k::kBankCodeAddress); }
int CDgInitK537::LoadBankMain2() { return LoadBankCode(u"B002\\BankM2.bin", k::kBankCodeAddress); }
int CDgInitK537::LoadBankMain3() { return LoadBankCode(u"B002\\BankM3.bin", k::kBankCode3Address); }

int CDgInitK537::TurnOnRunBankMainMode() {
  DoJumpAddress(kBankMainMode, k::kBankMainOn);
  // The caller gets control back only after this 100 ms wait following the jump; switching the
  // mode off has no such wait.
  m_pClock->Sleep(kBankMainSettle);
  return 1;
}

int CDgInitK537::TurnOffRunBankMainMode() {
  DoJumpAddress(kBankMainMode, k::kBankMainOff);
  return 1;
}

// The whole file is read and its size checked first, so a bad file writes nothing. The pieces then
// go out in ascending order: the first at kCodePieceAddress, the second 512 bytes higher. A failed
// write ends the loop with the earlier pieces already in controller memory.
int CDgInitK537::LoadCodePieces(std::u16string_view name, std::uint32_t bytes) {
  std::vector<std::uint8_t> code;
  if (!ReadFirmwareFile(name, code, bytes)) return 0;
  for (std::uint32_t at = 0; at < bytes; at += kPieceBytes) {
    const auto address = static_cast<std::uint16_t>(k::kCodePieceAddress + at);
    if (WriteMemoryByDMA(address, code.data() + at, k::kCodePieceKind, kPieceBytes) == 0) return 0;
  }
  return 1;
}

int CDgInitK537::Load19NMOTPBin() { return LoadCodePieces(u"B002\\19NMOTP.bin", k::kOtpPieceBytes); }
int CDgInitK537::LoadED3CopyBackBin() { return LoadCodePieces(u"B002\\ED3_8CB.bin", k::kCopyBackPieceBytes); }

// Without BootInfo the default name is used. Flash code 2 with maker 0x89 skips the Hynix and
// Micron rows and gives the Intel file; flash code 2 with maker 0x45 matches no row and falls
// through to the default.
std::u16string_view CDgInitK537::UsbInitCodeName() const {
  if (m_pBootInfo == nullptr) return kUsbInitDefault;
  const int code = Boot().FSFlashCode();
  const std::uint8_t maker = Boot().bFlashID()[0];
  for (const UsbInitChoice& c : kUsbInitCodes)
    if (c.flash_code >= 0 ? c.flash_code == code : c.maker == maker) return c.name;
  return kUsbInitDefault;
}

int CDgInitK537::Load_InitUsb() {
  std::vector<std::uint8_t> file;
  if (!ReadFirmwareFile(UsbInitCodeName(), file, 0, 3)) return 0;
  // Rounded up, so one byte beyond a full sector takes another whole sector.
  const std::size_t sectors = (file.size() + k::cdb::kSectorBytes - 1) / k::cdb::kSectorBytes;
  // The image carries the retry code at 3,072; a count above 255 sectors would
  // wrap in the command.
  const std::uint8_t* retry = m_ppBootBuf[qv::kBootEntryRetryCode];
  if (file.size() < k::kUsbInitMinBytes || sectors > kMaxSectors || retry == nullptr) return 0;
  std::vector<std::uint8_t> image;
  // Zeroed over whole sectors, which leaves the tail behind the file's last byte as zeros.
  if (!dginit_common::AllocateZeroed(image, sectors * k::cdb::kSectorBytes)) return 0;
  std::copy(file.begin(), file.end(), image.begin());
  // This must follow the file copy: the retry code from the boot buffer replaces whatever the file
  // holds at that offset.
  std::copy_n(retry, k::kRetryCodeBytes, image.begin() + k::kRetryCodeOffset);
  if (DoExcuteInitCode(image.data(), k::kUsbInitAddress, static_cast<std::uint8_t>(sectors)) == 0) return 0;
  // Runs only once the init code has been accepted, and its outcome does not change the return
  // value.
  if (DoCheckHynixV3() != 0) DoJumpROM(kReturnToRom);
  return 1;
}

int CDgInitK537::Load_InitSearchCE1() {
  std::vector<std::uint8_t> code;
  if (!ReadFirmwareFile(u"B002\\InitSearchCE1.bin", code)) return 0;
  // The command names a fixed number of sectors, so a shorter file is filled up with zeros to keep
  // the transfer inside the buffer.
  if (code.size() < k::kSearchCodeSectors * std::size_t{k::cdb::kSectorBytes})
    code.resize(k::kSearchCodeSectors * std::size_t{k::cdb::kSectorBytes}, 0);
  return DoExcuteInitCode(code.data(), k::kSearchCodeAddress, k::kSearchCodeSectors);
}

// Returns 1 once the compare data is loaded, even if a block pair fails; the test's outcome is in
// the cache option bit. A file that cannot be read returns 0 and leaves that bit as it was.
int CDgInitK537::Load_InitCompare() {
  // Without BootInfo the maker is 0, which selects no file, so the Boot() calls further down are
  // reached only with BootInfo present.
  const std::uint8_t maker = m_pBootInfo != nullptr ? m_pBootInfo[1] : 0;
  // Changes the one option bit and keeps the rest of the byte; without an option buffer it does
  // nothing.
  const auto set_cache_option = [this](bool on) {
    if (m_pCISOption == nullptr) return;
    m_pCISOption[0] = static_cast<std::uint8_t>(on ? m_pCISOption[0] | k::kCacheOptionBit
                                                   : m_pCISOption[0] & ~k::kCacheOptionBit);
  };
  const std::u16string_view name = maker == 0x45   ? u"B002\\InitCompare_SanDisk.bin"
                                   : maker == 0x98 ? u"B002\\InitCompare_Toshiba.bin"
                                                   : u"";
  if (name.empty()) {
    set_cache_option(false);
    return 0;
  }
  std::vector<std::uint8_t> data;
  if (!ReadFirmwareFile(name, data)) return 0;
  if (data.size() < kCompareDataBytes) data.resize(kCompareDataBytes, 0);
  // The pairs lie in entry 2's area: BootInfo's counts are drive data and may
  // name pairs past it.
  const std::uint8_t* pairs = m_ppBootBuf[qv::kBootEntryFreeQueue];
  const std::size_t area = qv::kBootBufferEntryBytes[qv::kBootEntryFreeQueue];
  // The hidden pairs follow the link blocks in the list. With 4 link blocks and 3 hidden ones,
  // pairs 4 to 6 are tested, which are bytes 8 to 13.
  const std::size_t first = Boot().bLinkBlkCnt();
  const std::size_t end = first + Boot().bHiddenFreeQCnt();
  for (std::size_t i = first; pairs != nullptr && i < end && 2 * i + 1 < area; ++i) {
    const bool passed = DoCacheProgramTest(pairs[2 * i], pairs[2 * i + 1], data.data()) != 0;
    set_cache_option(passed);
    // The first failure clears the bit and stops, so the bit stays set only if every tested pair
    // passed. With no pair to test it is not touched.
    if (!passed) break;
  }
  return 1;
}

int CDgInitK537::SetFeature_InitCode4(std::uint8_t command, std::uint8_t address, const std::uint8_t* data,
                                      int length) {
  return Send(k::cdb::SetFeatureInitCode4(command, address, data, length), nullptr);
}

int CDgInitK537::SetFeature_InitUSB(std::uint8_t command, std::uint8_t address, const std::uint8_t* data,
                                    int length) {
  return Send(k::cdb::SetFeatureInitUSB(command, address, data, length), nullptr);
}
