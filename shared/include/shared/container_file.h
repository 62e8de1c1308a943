// One opened unified image container, for the readers of unified_bin.h.
//
// Open() does the common opening of every reader (existence, open, header read,
// magic) and traces with the reader's own texts. LoadLayout() then checks that
// the name table, the size table and the bins lie inside the file, behind the
// header and without overlapping, before anything of them is read; a container
// that fails is traced with the read text. Traces go to the debug output, or to
// the sink a reader gives (one with its own prefix or switch). Used by one
// thread for one call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/station_file.h"
#include "shared/unified_bin.h"

namespace qv {

// Trace texts of one reader; each takes the path as its one %s.
struct ReaderTexts {
  std::u16string_view not_found;
  std::u16string_view open;
  std::u16string_view read;
  std::u16string_view not_container;
};

// Where a reader's trace lines go; empty: the debug output.
using TraceSink = std::function<void(std::u16string_view line)>;

// Byte range of one bin in the file.
struct BinExtent {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

class ContainerFile {
 public:
  static std::optional<ContainerFile> Open(std::u16string_view path, const ReaderTexts& texts,
                                           TraceSink sink = {});

  const unified_bin::UnifiedBinHeader& header() const { return header_; }
  std::uint16_t bin_count() const { return header_.BinFileNum; }
  std::u16string_view path() const { return path_; }

  // Later reads trace with these texts (a reader that calls another's steps).
  void set_texts(const ReaderTexts& texts) { texts_ = texts; }

  // Checks the tables and bins and reads the size table; false traced.
  bool LoadLayout();
  // After LoadLayout: where bin `index` (< bin_count) lies.
  BinExtent Bin(std::uint16_t index) const;

  // Name-table entry `index`, whole (from memory after LoadLayout); false traced.
  bool ReadBinName(std::uint16_t index, unified_bin::BinName* out);
  // The first min(520, bin size) bytes of a bin, the rest zero; false traced.
  bool ReadBinStart(std::uint16_t index, unified_bin::BinName* out);
  // Exactly out.size() bytes at `offset`; false traced.
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out);

  void TraceRead() const;

 private:
  ContainerFile(StationFile file, std::u16string path, const ReaderTexts& texts, TraceSink sink)
      : file_(std::move(file)), path_(std::move(path)), texts_(texts), sink_(std::move(sink)) {}

  StationFile file_;
  std::u16string path_;
  ReaderTexts texts_;
  TraceSink sink_;
  unified_bin::UnifiedBinHeader header_{};
  static constexpr std::uint64_t kNameTableCacheBytes = 256 * 1024;

  std::vector<std::uint64_t> bin_starts_;  // bin_count + 1 offsets after LoadLayout
  std::vector<unified_bin::BinName> names_;  // the name table after LoadLayout, when small
};

// Text of a UTF-16 name field: the units before the first 0, at most 260.
std::u16string_view NameText(const unified_bin::BinName& name);

}  // namespace qv
