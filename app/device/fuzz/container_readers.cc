// The readers of the unified image container on a damaged file: whatever the
// tables say, every bin, entry and name a reader hands out lies inside the file,
// and a read returns the file's own bytes.
//
// Input: BinFileNum (16 bits), BinNameBegAddr, LenBegAddr, ContentBegAddr (32 bits
// each), an entry type, a name length and its ASCII units, a flash ID length and
// its units, a read offset (32 bits) and length (16 bits), then the file after its
// header. The header is built from these fields, magic included, so the fuzzer
// spends its bytes on the tables.
#include <cstring>
#include <string>
#include <vector>

#include "device/unified_bin.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "shared/unified_bin.h"
#include "test_util.h"

namespace {

using qv::device::GetBinInfoInUnifiedBin;

platform_test::TempDir& Folder() {
  static platform_test::TempDir dir;
  return dir;
}

std::u16string AsciiText(qv_fuzz::FuzzInput& in, int max) {
  std::u16string s;
  for (int n = in.Byte() % (max + 1); n > 0; --n) s.push_back(static_cast<char16_t>(0x20 + in.Byte() % 0x5F));
  return s;
}

bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

}  // namespace

QV_FUZZ_TARGET(container_readers) {
  qv_fuzz::FuzzInput in(data, size);
  unified_bin::UnifiedBinHeader header{};
  std::memcpy(header.Magic, unified_bin::kMagic.data(), unified_bin::kMagic.size() * 2);
  header.BinFileNum = static_cast<std::uint16_t>(in.U16());
  header.BinNameBegAddr = in.U32();
  header.LenBegAddr = in.U32();
  header.ContentBegAddr = in.U32();
  const std::uint8_t entry_type = in.Byte();
  const std::u16string bin_name = AsciiText(in, 12);
  const std::u16string flash_id = AsciiText(in, 16);
  const std::uint32_t read_offset = in.U32();
  const std::uint32_t read_length = in.U16();
  const auto body = in.Rest();

  std::string file(reinterpret_cast<const char*>(&header), sizeof header);
  file.append(reinterpret_cast<const char*>(body.data()), body.size());
  platform_test::WriteBytes(Folder() / "c.bin", file);
  const std::u16string path = platform::WindowsPath(Folder() / "c.bin");
  const std::uint64_t file_size = file.size();
  platform::DebugCapture quiet;

  unified_bin::UnifiedBinHeader read_header{};
  QV_FUZZ_CHECK(qv::device::GetHeaderInfoInUnifiedBin(path, &read_header) == 1);
  QV_FUZZ_CHECK(std::memcmp(&read_header, &header, sizeof header) == 0);

  std::vector<unified_bin::BinName> names(4);
  if (qv::device::GetTotalBinNameInUnifiedBin(path, names) == 1) {
    const std::uint64_t count = std::min<std::uint64_t>(names.size(), header.BinFileNum);
    if (count > 0) QV_FUZZ_CHECK(Inside(header.BinNameBegAddr, count * unified_bin::kBinNameBytes, file_size));
    for (std::uint64_t i = 0; i < count; ++i)
      QV_FUZZ_CHECK(std::memcmp(&names[i], file.data() + header.BinNameBegAddr + i * unified_bin::kBinNameBytes,
                                unified_bin::kBinNameBytes) == 0);
  }

  for (std::uint16_t index = 0; index < 6; ++index) {
    std::uint32_t bin_size = 0, offset = 0;
    std::u16string token;
    unified_bin::BinName full{};
    std::uint8_t kind = 0xEE;
    const int r = GetBinInfoInUnifiedBin(&bin_size, &token, path, index, &full, &kind, &offset);
    if (index >= header.BinFileNum) QV_FUZZ_CHECK(r == 0);
    if (r != 1) continue;
    QV_FUZZ_CHECK(Inside(offset, bin_size, file_size));
    QV_FUZZ_CHECK(kind == unified_bin::kBinCardMode || kind == unified_bin::kBinCisOption ||
                  kind == unified_bin::kBinContainerText || kind == unified_bin::kBinCode);
  }

  for (const std::u16string& name : {bin_name, std::u16string(u"INIT"), std::u16string(u"FW")}) {
    std::uint32_t offset = 0, bin_size = 0;
    if (GetBinInfoInUnifiedBin(&offset, &bin_size, path, name, entry_type) == 1)
      QV_FUZZ_CHECK(Inside(offset, bin_size, file_size));
  }

  // The card-mode table by the whole ID and by its leading digits, then the CIS table.
  for (int table = 0; table < 3; ++table) {
    std::uint8_t kind = 0xEE;
    std::uint32_t offset = 0, bin_size = 0;
    std::u16string part_no, token;
    const int r = table == 2
                      ? qv::device::GetCISPartNo(&kind, &offset, path, 1, &part_no, flash_id, std::nullopt,
                                                 std::nullopt, &bin_size, &token)
                      : qv::device::GetCardModePartNo(&kind, &offset, path, 1, &part_no, flash_id, std::nullopt,
                                                      std::nullopt, &bin_size, &token,
                                                      table == 0 ? qv::device::FlashIdMatch::kWhole
                                                                 : qv::device::FlashIdMatch::kLeading);
    if (r == 1) {
      QV_FUZZ_CHECK(kind == (table == 2 ? 1 : 0));
      QV_FUZZ_CHECK(Inside(offset, bin_size, file_size));
    }
  }

  std::vector<std::uint8_t> out(read_length, 0xEE);
  const int r = qv::device::ReadBinFile(1, path, read_offset, out);
  if (read_offset > file_size) QV_FUZZ_CHECK(r == 0);
  if (r == 1) {
    const std::uint64_t got = std::min<std::uint64_t>(read_length, file_size - read_offset);
    QV_FUZZ_CHECK(got == 0 || std::memcmp(out.data(), file.data() + read_offset, got) == 0);
  }
  return 0;
}
