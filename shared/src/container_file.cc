/*
 * Opens a unified image container, checks that its tables and bins fit the file, and reads names
 * and bin contents by index or offset. Open accepts a file on its header alone. LoadLayout must
 * then succeed before Bin or ReadBinStart is used, because it builds the bin_starts_ table they
 * index. File access goes through StationFile::ReadAt, which refuses ranges outside the file.
 */
#include "shared/container_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/text.h"

namespace qv {
namespace {

using unified_bin::BinName;
using unified_bin::UnifiedBinHeader;

// Half-open, so a region that ends where another begins does not touch it.
struct Region {
  std::uint64_t begin;
  std::uint64_t end;  // one past the last byte
};

// The first two tests keep an empty region from overlapping anything. [0, 10) and [10, 20) do not
// overlap, since 10 < 10 is false.
bool Overlap(const Region& a, const Region& b) {
  return a.begin < a.end && b.begin < b.end && a.begin < b.end && b.begin < a.end;
}

bool MagicMatches(const UnifiedBinHeader& header) {
  const std::u16string_view magic = unified_bin::kMagic;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (header.Magic[i] != magic[i]) return false;
  // The zero unit after the text is required too, so a longer word that merely begins with the
  // magic is refused.
  return header.Magic[magic.size()] == 0;
}

void Trace(const TraceSink& sink, std::u16string_view format, std::u16string_view path) {
  const std::u16string line = platform::Format(format, path);
  if (sink)
    sink(line);
  else
    platform::OutputDebugText(line);
}

}  // namespace

std::u16string_view NameText(const BinName& name) {
  return platform::FieldText(name.Text, unified_bin::kBinNameChars);
}

std::optional<ContainerFile> ContainerFile::Open(std::u16string_view path,
                                                 const ReaderTexts& texts, TraceSink sink) {
  StationFile file;
  switch (file.Open(path)) {
    case StationFile::OpenResult::kOk:
      break;
    case StationFile::OpenResult::kNotFound:
      Trace(sink, texts.not_found, path);
      return std::nullopt;
    case StationFile::OpenResult::kOpenFailed:
      Trace(sink, texts.open, path);
      return std::nullopt;
  }
  ContainerFile container(std::move(file), std::u16string(path), texts, std::move(sink));
  // The header's fields lie at its end: a file shorter than the header is no
  // container, even when it starts with the magic.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(container.file_.size(), sizeof header_));
  if (!container.file_.ReadAt(0, &container.header_, want)) {
    Trace(sink, texts.read, path);
    return std::nullopt;
  }
  // A 100-byte file gets here with its 100 bytes read and is refused as no container; asking for
  // the full header would have reported a read error instead.
  if (want < sizeof header_ || !MagicMatches(container.header_)) {
    Trace(sink, texts.not_container, path);
    return std::nullopt;
  }
  return container;
}

// Checks the tables' places before reading them, then derives the start of each bin by adding up
// the lengths. With no bins the placement checks are skipped, so the addresses in the header do
// not matter.
bool ContainerFile::LoadLayout() {
  const std::uint64_t n = bin_count();
  const std::uint64_t file_size = file_.size();
  // The count n is 64 bits wide, so these sums cannot wrap around as 32-bit ones could and slip
  // past the size check.
  const Region names{header_.BinNameBegAddr, header_.BinNameBegAddr + n * sizeof(BinName)};
  const Region sizes{header_.LenBegAddr, header_.LenBegAddr + n * unified_bin::kSizeEntryBytes};
  auto inside = [&](const Region& r) {
    // Nothing may start inside the header, but a region may end exactly at the end of the file.
    return r.begin >= unified_bin::kHeaderBytes && r.end <= file_size;
  };
  if (n > 0 && (!inside(names) || !inside(sizes) || Overlap(names, sizes))) {
    TraceRead();
    return false;
  }
  std::vector<std::uint32_t> lengths(n);
  if (n > 0 && !file_.ReadAt(sizes.begin, lengths.data(), n * unified_bin::kSizeEntryBytes)) {
    TraceRead();
    return false;
  }
  // Holds one entry more than there are bins. A content start of 6000 with lengths 100 and 50
  // gives 6000, 6100 and 6150, so the last bin's size is also a plain difference.
  bin_starts_.assign(1, header_.ContentBegAddr);
  for (std::uint32_t length : lengths) bin_starts_.push_back(bin_starts_.back() + length);
  const Region content{header_.ContentBegAddr, bin_starts_.back()};
  // Offsets are handed out as 32-bit values.
  if (n > 0 && (!inside(content) || content.end > std::numeric_limits<std::uint32_t>::max() ||
                Overlap(content, names) || Overlap(content, sizes))) {
    bin_starts_.clear();
    TraceRead();
    return false;
  }
  // The name table in one read where it is small, as the lookups go through it
  // name by name; when that read fails, each name is read on its own as before.
  if (n > 0 && n * sizeof(BinName) <= kNameTableCacheBytes) {
    names_.resize(n);
    // Calls ReadAt directly and not Read, so a failure here is neither traced nor treated as an
    // error; the empty cache sends ReadBinName to the file.
    if (!file_.ReadAt(names.begin, names_.data(), n * sizeof(BinName))) names_.clear();
  }
  return true;
}

// Needs a successful LoadLayout and an index below the bin count, as neither is checked here.
BinExtent ContainerFile::Bin(std::uint16_t index) const {
  return {bin_starts_[index], bin_starts_[index + 1] - bin_starts_[index]};
}

bool ContainerFile::ReadBinName(std::uint16_t index, BinName* out) {
  if (index < names_.size()) {
    *out = names_[index];
    return true;
  }
  const std::uint64_t at = header_.BinNameBegAddr + std::uint64_t{index} * sizeof(BinName);
  return Read(at, {reinterpret_cast<std::uint8_t*>(out), sizeof(BinName)});
}

bool ContainerFile::ReadBinStart(std::uint16_t index, BinName* out) {
  const BinExtent bin = Bin(index);
  // Clearing first gives a bin shorter than a name a zero tail: a 32-byte bin leaves 488 zero
  // bytes, so its text ends within the record.
  std::memset(out, 0, sizeof *out);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bin.size, sizeof *out));
  return Read(bin.offset, {reinterpret_cast<std::uint8_t*>(out), n});
}

bool ContainerFile::Read(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (file_.ReadAt(offset, out.data(), out.size())) return true;
  TraceRead();
  return false;
}

void ContainerFile::TraceRead() const { Trace(sink_, texts_.read, path_); }

}  // namespace qv
