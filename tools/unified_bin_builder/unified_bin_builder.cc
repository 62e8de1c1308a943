/*
 * Turns names and byte blocks into binary images held in memory. BuildCodeBin, BuildNamedBin and
 * BuildTextBin each produce the bytes of one bin, which can then serve as the content of a
 * ContainerBin. BuildContainer lays such bins out behind a header, a name table and a size table
 * without looking inside them. A failed check returns through Fail, which drops whatever was
 * assembled so far and hands back the error text alone.
 */
#include "unified_bin_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/text.h"
#include "shared/unified_bin.h"

namespace qv::tools {
namespace {

using unified_bin::SMCodeBinEntry;
using unified_bin::SMCodeBinHeader;
using unified_bin::UnifiedBinHeader;

constexpr std::uint64_t kMaxUnits = std::numeric_limits<std::uint16_t>::max();

Built Fail(std::string error) { return {{}, std::move(error)}; }

// Copies the record's memory as it stands, so T must be trivially copyable and its layout must
// equal the stored layout; plain integers come out in the host's byte order.
template <typename T>
void Append(Bytes& out, const T& record) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
  out.insert(out.end(), p, p + sizeof record);
}

// Rounds up to whole units: with 1,024-byte units, 1 byte takes 1 unit, 1,025 bytes take 2, and 0
// bytes take none.
std::uint64_t UnitsFor(std::size_t bytes) {
  return (bytes + unified_bin::kCodeUnitBytes - 1) / unified_bin::kCodeUnitBytes;
}

// Refuses a name that fills the field, so at least one zero unit ends the text. The clearing
// matters because callers pass an uninitialised field that is written out whole.
bool PutName(unified_bin::BinName& field, std::u16string_view name) {
  if (name.size() >= unified_bin::kBinNameChars) return false;
  std::memset(&field, 0, sizeof field);
  std::copy(name.begin(), name.end(), field.Text);
  return true;
}

std::string Utf8(std::u16string_view text) { return platform::ToUtf8(text); }

}  // namespace

Built BuildCodeBin(std::string_view name, const std::vector<CodeEntrySpec>& entries) {
  if (name.size() > unified_bin::kCodeNameBytes) return Fail("code bin name longer than 16 bytes");
  if (entries.size() > 255) return Fail("more than 255 entries in code bin");
  SMCodeBinHeader header{};
  std::memcpy(header.Name, name.data(), name.size());
  header.Count = static_cast<std::uint8_t>(entries.size());
  Bytes out;
  Append(out, header);
  // Entry data gathers apart from the table, because the whole table has to precede the first data
  // byte.
  Bytes data;
  for (const CodeEntrySpec& spec : entries) {
    if (spec.name.size() > unified_bin::kCodeNameBytes)
      return Fail("entry name longer than 16 bytes: " + spec.name);
    // The division is exact, since the padding below leaves data at a whole number of units after
    // each entry. The start counts from the beginning of the data area, not of the bin.
    const std::uint64_t start = data.size() / unified_bin::kCodeUnitBytes;
    const std::uint64_t units = UnitsFor(spec.data.size());
    if (start > kMaxUnits || units > kMaxUnits) return Fail("entry data past 64 MiB: " + spec.name);
    SMCodeBinEntry entry{};
    std::memcpy(entry.Name, spec.name.data(), spec.name.size());
    entry.Type = spec.type;
    unified_bin::PutBe16(entry.StartBE, static_cast<std::uint16_t>(start));
    unified_bin::PutBe16(entry.SizeBE, static_cast<std::uint16_t>(units));
    Append(out, entry);
    data.insert(data.end(), spec.data.begin(), spec.data.end());
    // Pads to the unit boundary where the next entry starts. For example, 1,500 bytes at unit 3
    // take 2 units, so data grows to 5 * 1,024 = 5,120 bytes, the last 548 of them 0xFF.
    data.resize((start + units) * unified_bin::kCodeUnitBytes, 0xFF);
  }
  out.insert(out.end(), data.begin(), data.end());
  return {std::move(out), {}};
}

Built BuildNamedBin(std::u16string_view inner_name, std::span<const std::uint8_t> body) {
  const unified_bin::BinKind kind = unified_bin::KindOfBinText(inner_name);
  if (kind != unified_bin::kBinCardMode && kind != unified_bin::kBinCisOption)
    return Fail("named bin must begin CARDMODE or CISOPTION: " + Utf8(inner_name));
  unified_bin::BinName name;
  if (!PutName(name, inner_name)) return Fail("bin name longer than 259 units");
  // The limit covers the name too: 520 bytes of name leave at most 10,772 for the body. CIS-option
  // bins have no length check here.
  if (kind == unified_bin::kBinCardMode &&
      sizeof name + body.size() > unified_bin::kCardModeBinMaxBytes)
    return Fail("card-mode bin longer than 11,292 bytes: " + Utf8(inner_name));
  Bytes out;
  Append(out, name);
  out.insert(out.end(), body.begin(), body.end());
  return {std::move(out), {}};
}

Built BuildTextBin(std::u16string_view text) {
  if (unified_bin::KindOfBinText(text) != unified_bin::kBinContainerText)
    return Fail("container text must begin UNIFIEDBIN");
  const std::string bytes = platform::ToUtf16LeBytes(text);
  Bytes out(bytes.begin(), bytes.end());
  out.push_back(0);
  out.push_back(0);
  return {std::move(out), {}};
}

Built BuildContainer(const std::vector<ContainerBin>& bins) {
  if (bins.size() > std::numeric_limits<std::uint16_t>::max()) return Fail("more than 65,535 bins");
  // The offsets are summed in 64 bits so that they cannot wrap before the 32-bit check. As total
  // is the largest of them, passing that check also makes the narrowing casts of the offsets and
  // bin sizes below lossless.
  const std::uint64_t n = bins.size();
  const std::uint64_t names_at = unified_bin::kHeaderBytes;
  const std::uint64_t sizes_at = names_at + n * unified_bin::kBinNameBytes;
  const std::uint64_t content_at = sizes_at + n * unified_bin::kSizeEntryBytes;
  std::uint64_t total = content_at;
  for (const ContainerBin& bin : bins) total += bin.content.size();
  if (total > std::numeric_limits<std::uint32_t>::max()) return Fail("container larger than 4 GiB");

  auto header = std::make_unique<UnifiedBinHeader>();
  std::memset(header.get(), 0, sizeof *header);
  std::copy(unified_bin::kMagic.begin(), unified_bin::kMagic.end(), header->Magic);
  header->BinFileNum = static_cast<std::uint16_t>(n);
  header->BinNameBegAddr = static_cast<std::uint32_t>(names_at);
  header->LenBegAddr = static_cast<std::uint32_t>(sizes_at);
  header->ContentBegAddr = static_cast<std::uint32_t>(content_at);

  Bytes out;
  out.reserve(total);
  Append(out, *header);
  // The three loops must write in the order the offsets were computed, and all in the order of
  // bins, because a bin's name, size and content are matched by position alone.
  for (const ContainerBin& bin : bins) {
    unified_bin::BinName name;
    if (!PutName(name, bin.name)) return Fail("bin name longer than 259 units: " + Utf8(bin.name));
    Append(out, name);
  }
  for (const ContainerBin& bin : bins) Append(out, static_cast<std::uint32_t>(bin.content.size()));
  for (const ContainerBin& bin : bins)
    out.insert(out.end(), bin.content.begin(), bin.content.end());
  return {std::move(out), {}};
}

}  // namespace qv::tools
