/*
 * Sends an image to the drive piece by piece, rewinds the same stream and reads the drive back
 * against it. The write and compare passes share the piece reader and the sector rounding, so they
 * cover the same addresses. Either pass ends at the first short or empty piece, and the compare
 * starts only after a complete write pass.
 */
#include "device/image_write.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "device/device_trace.h"
#include "platform/paths.h"

namespace qv::device {
namespace {

constexpr std::size_t kSector = 512;

// Reads up to one piece into `buffer` (cleared first): the bytes read, -1 on a
// read error.
long ReadPiece(std::ifstream& file, std::vector<std::uint8_t>& buffer) {
  // Clearing first makes the padding of a short last piece zeros instead of leftovers from the
  // piece before.
  std::fill(buffer.begin(), buffer.end(), 0);
  file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  // Reaching the end of the file sets the eof and fail bits but not the bad bit, so a short last
  // piece is returned with its byte count and not as an error.
  if (file.bad()) return -1;
  return static_cast<long>(file.gcount());
}

// Rounds up to whole sectors: 513 bytes give 2, and a full piece of 65,536 gives 128, which still
// fits the byte.
std::uint8_t PieceSectors(long bytes) {
  return static_cast<std::uint8_t>((static_cast<std::size_t>(bytes) + kSector - 1) / kSector);
}

bool OpenImage(std::u16string_view path, std::ifstream& file) {
  const std::filesystem::path native = platform::NativePath(path);
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(native, error)) return false;
  file.open(native, std::ios::binary);
  return file.is_open();
}

int WritePass(const DeviceIo& device, const std::atomic<std::int32_t>& stop, std::ifstream& file,
              std::uint32_t address) {
  std::vector<std::uint8_t> buffer(kImagePieceBytes);
  for (;;) {
    const long got = ReadPiece(file, buffer);
    if (got < 0) return kAppendFailed;
    // Reached when the size is an exact multiple of the piece size, or for an empty file, which
    // counts as written with nothing sent.
    if (got == 0) return kAppendWritten;
    const std::uint8_t sectors = PieceSectors(got);
    if (UstorWriteLBA(*device.clock, device.port, address, sectors,
                      ConstBytes(buffer.data(), sectors * kSector), device.timeout_s) != 1) {
      TraceDeviceMessage(u"[%d][ERROR][WriteAppendFile].Write Data to Addr 0x%X FAIL !!\n",
                         device.port, address);
      return kAppendFailed;
    }
    // Tested after the piece went out, so a stop seen during the last piece still returns
    // kAppendStopped.
    if (stop.load() != 0) return kAppendStopped;
    address += sectors;
    if (static_cast<std::size_t>(got) < kImagePieceBytes) return kAppendWritten;
  }
}

int ComparePass(const DeviceIo& device, const std::atomic<std::int32_t>& stop, std::ifstream& file,
                std::uint32_t address) {
  std::vector<std::uint8_t> expected(kImagePieceBytes), read(kImagePieceBytes);
  for (;;) {
    const long got = ReadPiece(file, expected);
    if (got < 0) return kAppendFailed;
    if (got == 0) return kAppendWritten;
    const std::uint8_t sectors = PieceSectors(got);
    // Cleared so that data left from the previous piece cannot pass for this one.
    std::fill(read.begin(), read.end(), 0);
    if (UstorReadAbsoluteLBA(*device.clock, device.port, address, sectors,
                             Bytes(read.data(), sectors * kSector), device.timeout_s) == 0)
      return kAppendFailed;
    if (!std::equal(expected.begin(), expected.begin() + sectors * kSector, read.begin())) {
      TraceDeviceMessage(u"[%d][ERROR][WriteAppendFile].Compare Data Addr 0x%X FAIL !!\n",
                         device.port, address);
      return kAppendFailed;
    }
    if (stop.load() != 0) return kAppendStopped;
    address += sectors;
    if (static_cast<std::size_t>(got) < kImagePieceBytes) return kAppendWritten;
  }
}

}  // namespace

int WriteAppendFile(const DeviceIo& device, const std::atomic<std::int32_t>& stop,
                    std::u16string_view path, std::uint32_t address,
                    const std::function<void(int)>& progress) {
  std::ifstream file;
  if (device.clock == nullptr || !OpenImage(path, file)) return kAppendFailed;
  const int written = WritePass(device, stop, file, address);
  if (written != kAppendWritten) return written;
  if (progress) progress(50);
  // The write pass leaves the fail bit set at the end of the file. Without clearing it the seek
  // would fail, the next read would give 0 bytes, and the compare pass would report success
  // without comparing anything.
  file.clear();
  file.seekg(0);
  const int compared = ComparePass(device, stop, file, address);
  if (compared != kAppendWritten) return compared;
  if (progress) progress(100);
  return kAppendWritten;
}

}  // namespace qv::device
