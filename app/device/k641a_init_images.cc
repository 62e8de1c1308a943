// CK641A: the init-code images: the read-ID code file, the init main, init
// entry, init-0 and init code I entries of the card-mode table's init-code bin,
// the read-retry code of its firmware bin, and the part-code init main. Each
// loader owns its image buffer for the call only.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "device/image_match.h"
#include "device/k641a.h"
#include "device/port_commands.h"
#include "device/station_file.h"
#include "device/unified_bin.h"
#include "device/vendor_commands.h"
#include "platform/debug_output.h"
#include "platform/format.h"

namespace qv::device {
namespace {

// Locates init-code images in the container or in loose files, reads them into host memory and
// runs them on the device. The usual path is a lookup of offset and size, a size check, an
// allocation, ReadBinFile and then RunImageAt9000; failures come back as 0 instead of an
// exception. LoadInitBin and ReadCardModeEntry run nothing: the first stores the read-retry code
// in the boot work area, the second fills the caller's buffer. RunInitMainWithRetryCode uses that
// stored code and its sector count in boot byte 263, so both must be in place before it is called.
constexpr std::uint8_t kEntryInitCodeI = 0;
constexpr std::uint8_t kEntryInitMain = 5;
constexpr std::uint8_t kEntryInitEntry = 12;
constexpr int kMPTypeUpdateInfo = 3;
constexpr std::uint8_t kIdPageBA = 17;
// With the 1,024 bytes below, the slot covers 14,848 to 15,871 of the work area.
constexpr std::size_t kReadRetryCodeSlot = 14848;  // in the boot work area
constexpr std::size_t kReadRetryCodeBytes = 1024;
constexpr std::size_t kBootRTCode = 263;
// Both bits must be set for the code to be loaded: 0x0E passes the mask test, 0x04 does not.
constexpr std::uint8_t kBoot35RetryBits = 0x06;
constexpr std::size_t kRetryTypeOffset = 622;  // card-mode table byte: read-retry entry type
constexpr std::size_t kPartCodeRetryOffset = 3072;
constexpr char16_t kPartCodePrefix[] = u"58201DE1H";
constexpr char16_t kPartCodeBin[] = u"58201ME1H_3G1002.bin";
// Counted in 16-bit units, so a name field takes 520 bytes of the table.
constexpr std::size_t kBinNameUnits = 260;

// Owns the image memory and releases it on every return path. The size stays 0 while there is no
// memory, and the view from span() must not outlive the object.
struct ImageBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::span<std::uint8_t> span() { return {bytes.get(), size}; }
};

// `size` bytes set to `fill`; empty when the allocation fails.
ImageBuffer Allocate(std::size_t size, std::uint8_t fill) {
  ImageBuffer b;
  // A request for 0 bytes still gets one byte, so callers can recognise a failed allocation by the
  // null pointer alone.
  b.bytes.reset(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
  if (!b.bytes) return b;
  b.size = size;
  std::memset(b.bytes.get(), fill, size);
  return b;
}

// One execute command has to carry the whole image; larger ones are refused, not split.
bool FitsOneCommand(std::size_t size) { return size <= kMaxInitImageBytes; }

void Trace(std::u16string_view format, int port) {
  platform::OutputDebugText(platform::Format(format, port));
}

// `text` is the path, or the loader's name in the shared texts.
void TracePath(std::u16string_view format, int port, std::u16string_view text) {
  platform::OutputDebugText(platform::Format(format, port, text));
}

// A UTF-16 name of the card-mode table at byte `offset` (260 units, not
// aligned in the packed table), up to its first 0 unit.
std::u16string TableName(const CardModeTable& table, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&table) + offset;
  std::u16string name;
  for (std::size_t i = 0; i < kBinNameUnits; ++i) {
    // Low byte first, read byte by byte because the table gives no alignment: 0x35, 0x00 becomes
    // the character 5. A name that fills all 260 units needs no terminator.
    const auto unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (unit == 0) break;
    name += unit;
  }
  return name;
}

}  // namespace

// Gives the place of an entry inside the container for the current card mode. The card-mode table
// must be loaded, since it is dereferenced before the other conditions are tested. An empty bin
// name counts as not found.
bool CK641A::FindInitCodeEntry(std::uint8_t type, std::uint32_t* offset,
                               std::uint32_t* size) const {
  const std::u16string bin =
      TableName(*m_pCardModeTable, offsetof(CardModeTable, InitCodeBinName));
  return m_pSettings && !bin.empty() &&
         GetBinInfoInUnifiedBin(offset, size, ContainerPath(), bin, type) == 1;
}

// The type byte of the ID page decides the folder: 17 selects BA01, other values AA01. The flash
// ID page must therefore be filled beforehand.
int CK641A::LoadReadFlashIDBin() {
  const char16_t* format =
      m_IDPage[kIdPageTypeByte] == kIdPageBA ? u"%sBin\\BA01\\%s" : u"%sBin\\AA01\\%s";
  return RunReadIdFile(platform::Format(format, m_strProgramFolder, u"InitReadID.bin"));
}

// The file is opened here just to learn whether it exists and how long it is; the content is read
// by ReadBinFile through the path.
int CK641A::RunReadIdFile(std::u16string_view path) {
  StationFile file;
  const StationFile::OpenResult opened = file.Open(path);
  if (opened == StationFile::OpenResult::kNotFound) {
    platform::OutputDebugText(
        platform::Format(u"[LoadReadFlashIDBin].FileName(%s) NOT FOUND !!\n", path));
    return 0;
  }
  // A file that exists but could not be opened gets size 0 too, and so ends in the zero-size
  // trace.
  const auto size = static_cast<std::uint32_t>(file.is_open() ? file.size() : 0);
  // Replaces the open file object with an empty one before ReadBinFile goes to the same path.
  file = StationFile();
  if (size == 0) {
    TracePath(u"[%02d][LoadReadFlashIDBin].FileName(%s) size is ZERO !!", m_nPort, path);
    return 0;
  }
  // An image that one execute command cannot carry is not read at all.
  if (!FitsOneCommand(size)) {
    Trace(u"[%02d][LoadReadFlashIDBin].ExecInitCodeI FAIL !!\n", m_nPort);
    return 0;
  }
  ImageBuffer image = Allocate(size, 0);
  if (!image.bytes) {
    Trace(u"[%02d][LoadReadFlashIDBin].Allocate Memory FAIL !!\n", m_nPort);
    return 0;
  }
  if (ReadBinFile(static_cast<std::uint8_t>(m_nPort), path, 0, image.span()) != 1) {
    TracePath(u"[%02d][LoadReadFlashIDBin].ReadFile(%s) FAIL !!", m_nPort, path);
    return 0;
  }
  if (RunImageAt9000(image.span()) != 1) {
    Trace(u"[%02d][LoadReadFlashIDBin].ExecInitCodeI FAIL !!\n", m_nPort);
    return 0;
  }
  return 1;
}

// The name serves the trace texts alone. A missing entry or a failed read returns 0 without a
// trace, while size, allocation and execution failures are traced.
int CK641A::RunInitCodeEntry(std::uint8_t type, const char16_t* name) {
  std::uint32_t offset = 0, size = 0;
  if (!FindInitCodeEntry(type, &offset, &size)) return 0;
  if (!FitsOneCommand(size)) {
    TracePath(u"[%02d][%s].ExecInitCodeI FAIL !!\n", m_nPort, name);
    return 0;
  }
  ImageBuffer image = Allocate(size, 0);
  if (!image.bytes) {
    TracePath(u"[%02d][%s].Allocate Memory FAIL !!\n", m_nPort, name);
    return 0;
  }
  if (ReadBinFile(static_cast<std::uint8_t>(m_nPort), ContainerPath(), offset, image.span()) != 1)
    return 0;
  if (RunImageAt9000(image.span()) != 1) {
    TracePath(u"[%02d][%s].ExecInitCodeI FAIL !!\n", m_nPort, name);
    return 0;
  }
  return 1;
}

int CK641A::LoadInitMain() { return RunInitCodeEntry(kEntryInitMain, u"LoadInitMain"); }

// A result of 1 does not mean that an image was run: update-info jobs and drives already running
// swap code also give 1. The flash ID is read before the swap-code test, so that read happens in
// both remaining cases.
int CK641A::LoadInitEntry() {
  if (m_nMPType == kMPTypeUpdateInfo) return 1;
  ReadFlashID();
  if (IsRunningSwapCode()) return 1;
  return RunInitCodeEntry(kEntryInitEntry, u"LoadInitEntry");
}

int CK641A::LoadInitBin() {
  // Without both retry bits there is nothing to load, which counts as success. Callers treat 0 as
  // a real failure and throw.
  if ((m_BootData[35] & kBoot35RetryBits) != kBoot35RetryBits) return 1;
  const std::u16string bin =
      TableName(*m_pCardModeTable, offsetof(CardModeTable, FirmwareBinName));
  // The entry type comes from the card-mode table and not from a constant, so it can differ
  // between card modes.
  const std::uint8_t type = FlashParam(*m_pCardModeTable, kRetryTypeOffset);
  std::uint32_t offset = 0, size = 0;
  if (!m_pSettings || bin.empty() ||
      GetBinInfoInUnifiedBin(&offset, &size, ContainerPath(), bin, type) != 1)
    return 0;
  // A longer entry is cut to 1,024 bytes, which keeps the read inside its slot.
  const std::size_t length = std::min<std::size_t>(size, kReadRetryCodeBytes);
  const std::span<std::uint8_t> slot(m_pBootWorkArea->data() + kReadRetryCodeSlot, length);
  if (ReadBinFile(static_cast<std::uint8_t>(m_nPort), ContainerPath(), offset, slot) != 1)
    return 0;
  const auto sectors = static_cast<std::uint8_t>(length / kSectorBytes);
  // The count is stored in the boot data and in the work area so that the two agree;
  // RunInitMainWithRetryCode reads the boot data's copy.
  m_BootData[kBootRTCode] = sectors;
  (*m_pBootWorkArea)[kBootRTCode] = sectors;
  return 1;
}

// The buffer is left alone when the entry is not found. Otherwise it is zeroed first, so a short
// image is followed by zeros, and a longer one is cut to the buffer's length.
int CK641A::ReadCardModeEntry(std::span<std::uint8_t, kInitCodeIBytes> out) {
  std::uint32_t offset = 0, size = 0;
  if (!FindInitCodeEntry(kEntryInitCodeI, &offset, &size)) return 0;
  std::fill(out.begin(), out.end(), 0);
  const std::size_t length = std::min<std::size_t>(size, kInitCodeIBytes);
  return ReadBinFile(static_cast<std::uint8_t>(m_nPort), ContainerPath(), offset,
                     out.first(length)) == 1
             ? 1
             : 0;
}

// The search takes the first file whose name starts with the prefix, but the bin looked up inside
// it is the fixed name, whichever file matched.
int CK641A::LoadPartCodeInitMain() {
  const std::u16string found = FindFirstMatchingFile(
      platform::Format(u"%sbin\\BA01\\%s*.bin", m_strProgramFolder, kPartCodePrefix));
  if (found.empty()) return 0;
  return RunInitMainWithRetryCode(
      platform::Format(u"%sbin\\BA01\\%s", m_strProgramFolder, found), kPartCodeBin);
}

// Patches the init main in host memory before it is run; the file itself stays unchanged. Boot
// byte 263 sets how many sectors of retry code are copied, limited to 1,024 bytes.
int CK641A::RunInitMainWithRetryCode(std::u16string_view path, std::u16string_view bin_name) {
  std::uint32_t offset = 0, size = 0;
  if (GetBinInfoInUnifiedBin(&offset, &size, path, bin_name, kEntryInitMain) != 1 ||
      !FitsOneCommand(size))
    return 0;
  ImageBuffer image = Allocate(size, 0);
  if (!image.bytes ||
      ReadBinFile(static_cast<std::uint8_t>(m_nPort), path, offset, image.span()) != 1)
    return 0;
  // The read-retry code goes in at 3,072; an image too short to hold it is not run.
  const std::size_t retry =
      std::min<std::size_t>(std::size_t{m_BootData[kBootRTCode]} * kSectorBytes,
                            kReadRetryCodeBytes);
  // With the full 1,024 bytes of retry code the image must have at least 4,096 bytes. With a count
  // of 0 it still needs 3,072, and nothing is copied.
  if (image.size < kPartCodeRetryOffset + retry) return 0;
  std::copy_n(m_pBootWorkArea->begin() + kReadRetryCodeSlot, retry,
              image.bytes.get() + kPartCodeRetryOffset);
  return RunImageAt9000(image.span());
}

}  // namespace qv::device
