// The MP record: what was produced, when and with which settings, stored
// scrambled at the end of the CIS.
#include <algorithm>
#include <cstring>

#include "device/cis_records.h"
#include "platform/format.h"
#include "shared/scrambler.h"

namespace qv::device {
namespace {

// The byte form of `text` cut to `field` (no terminator; the field is zeroed
// by the caller).
template <std::size_t N>
void PutText(std::u16string_view text, std::uint8_t (&field)[N]) {
  TCHARToByte(text, std::span<std::uint8_t>(field, N));
}

// Accepts both kinds of separator. A path that ends in one gives an empty name. The result is a
// view into the path, so the path must outlive it.
std::u16string_view FileNameOf(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::uint8_t MPRecordEccLevel(std::uint8_t ecc_setting, std::uint8_t boot_byte32) {
  // Setting 0 means "derive from the boot byte", so stored levels start one lower: setting 1
  // records level 0.
  if (ecc_setting != 0) return static_cast<std::uint8_t>(ecc_setting - 1);
  const int nibble = boot_byte32 >> 4;
  if (nibble == 4 || nibble == 5) return 12;
  return nibble == 2 ? 8 : 4;
}

// tm counts years from 1900 and months from 0. With a four-digit year the text has 19 characters,
// exactly the size of MPTime.
std::u16string FormatMPTime(const std::tm& t) {
  return platform::Format(u"%04d/%02d/%02d_%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                          t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

void BuildMPRecordBytes(const MPRecordInput& in, std::span<std::uint8_t, kCisMPRecordBytes> out) {
  SecretData record;
  // Leaves zeros behind short texts and in Reserved, since PutText writes no terminator.
  std::memset(&record, 0, sizeof(record));
  PutText(in.program_version, record.ProgramVersion);
  PutText(in.mp_time, record.MPTime);
  record.OptimizeType = in.optimize_type;
  record.ScanMode = static_cast<std::uint8_t>(in.scan_mode);
  record.LLFCheck = in.llf_check;
  record.ScanLevel = in.scan_level;
  record.ECCLevel = in.ecc_level;
  record.CapacityType = in.capacity_type;
  const auto mib = static_cast<std::uint32_t>(in.lun_sectors_total / 2048);
  // Low byte first: 4,096,000 sectors are 2,000 MiB, stored as D0 07 00 00.
  for (int i = 0; i < 4; ++i) record.TotalCapacityMB[i] = static_cast<std::uint8_t>(mib >> (8 * i));
  PutText(in.card_mode_text, record.CardModeText);
  PutText(FileNameOf(in.bin_file_path), record.MPBinFileName);
  PutText(kMPRecordToolTag, record.ToolTag);
  // The clamp keeps the calibration within bits 1 and 2. A self-test device with calibration 2
  // gives 0x05.
  record.Flags = static_cast<std::uint8_t>((in.self_test_device ? 0x01 : 0x00) |
                                           ((std::clamp(in.dqs_calibration, 0, 2) & 0x03) << 1));
  record.DQSDelayAccess_U2 = in.dqs_u2;
  record.DQSDelayAccess_U3 = in.dqs_u3;
  std::memcpy(out.data(), &record, sizeof(record));
}

// Call it after BuildMPRecordBytes, which writes clear bytes. UnscrambleMPRecord uses the same
// built-in key, so the two must change together.
std::uint32_t ScrambleMPRecord(std::span<std::uint8_t, kCisMPRecordBytes> record) {
  return sse_encrypt(record, BuiltInScrambleKey());
}

void UnscrambleMPRecord(std::span<std::uint8_t, kCisMPRecordBytes> record) {
  sse_decrypt(record, BuiltInScrambleKey());
}

}  // namespace qv::device
