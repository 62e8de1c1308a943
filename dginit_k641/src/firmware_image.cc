// The engine's lookups in the unified image container and in plain firmware
// files. Containers and images are opened read-only, through the shared checked
// reader: every table, bin and entry lies inside the file before it is read.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "dginit_common/firmware_path.h"
#include "dginit_k641/dginit_k641.h"
#include "shared/container_file.h"
#include "shared/station_file.h"
#include "shared/unified_bin.h"

namespace {

using qv::ContainerFile;
using qv::ReaderTexts;
using unified_bin::BinName;
using unified_bin::SMCodeBinEntry;
using unified_bin::SMCodeBinHeader;

// Finds where a bin, or one code entry inside a bin, lies in a container file, and loads init code
// from there into a caller's buffer. FirmwareFilePath builds the path, a Lookup opens the
// container and searches its names, and the DGGetBinInfoInUnifiedBin overloads turn the hit into a
// file offset and a size. DoReadBinFile then opens the same path again as a plain file and reads
// that range. DoGetInitCodeFromBin runs this whole chain. The file is reopened for each step, so
// no open handle is shared between calls. Failures are reported as 0, with exceptions caught
// inside the lookups.
constexpr ReaderTexts kOpenTexts{
    u"[DGGetBinInfoInUnifiedBin] File(%s) not found!\n",
    u"[DGGetBinInfoInUnifiedBin] CreateFile(%s) failed!\n",
    u"[DGGetBinInfoInUnifiedBin] ReadFile(%s) failed!\n",
    u"[DGGetBinInfoInUnifiedBin] File(%s) is not unified bin file !\n",
};

// The text of a read fault in one stage of a lookup.
constexpr ReaderTexts ReadTexts(std::u16string_view read) { return {kOpenTexts.not_found, kOpenTexts.open, read, kOpenTexts.not_container}; }

// Each stage installs its own set through set_texts before it reads, so the trace tells which step
// failed; the kIndex sets belong to the lookup by number.
constexpr ReaderTexts kNameRead = ReadTexts(u"[DGGetBinInfoInUnifiedBin] ReadFile(%s) failed for finding bin name !\n");
constexpr ReaderTexts kLengthRead =
    ReadTexts(u"[DGGetBinInfoInUnifiedBin] ReadFile(%s) failed for getting bin length !\n");
constexpr ReaderTexts kBinHeaderRead =
    ReadTexts(u"[DGGetBinInfoInUnifiedBin] ReadFile(%s) failed for getting bin header info!\n");
constexpr ReaderTexts kCodeHeaderRead =
    ReadTexts(u"[DGGetBinInfoInUnifiedBin] ReadFile(%s) failed for getting header information of S / M Code!\n");
constexpr ReaderTexts kIndexNameRead =
    ReadTexts(u"[DGGetBinInfoInUnifiedBin] ReadFile(%s) failed for read name start address!\n");
constexpr ReaderTexts kIndexLengthRead =
    ReadTexts(u"[DGGetBinInfoInUnifiedBin] ReadFile(%s) failed for read bin length!\n");
constexpr ReaderTexts kIndexKindRead =
    ReadTexts(u"[DGGetBinInfoInUnifiedBin] ReadFile(%s) failed for reading bin type!\n");

// Counted in UTF-16 units, not bytes; longer name parts are cut to this.
constexpr std::size_t kNamePartsChars = 520;
// Applied to INIT_CODE_4 alone, in bytes.
constexpr std::uint32_t kInitCode4Cap = 0x4000;

// Folds a to z and leaves other units as they are, so the result does not depend on the locale.
std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// The entry type of the code bin that holds each init code; -1: none.
int EntryTypeOf(int type) {
  // The position is the init code type: type 0 looks for entry 7 and type 7 for entry 12, while
  // type 4 has no entry and is refused like a number outside the table.
  static constexpr std::array<int, 8> kEntryTypes = {7, 6, 5, 8, -1, 2, 3, 12};
  return type >= 0 && type < static_cast<int>(kEntryTypes.size()) ? kEntryTypes[type] : -1;
}

// Parts are split at '_' and counted from 1: part 2 of "A_B_C" is "B", and part 4 is empty. The
// last part runs to the end of the text.
std::u16string Part(std::u16string_view text, std::size_t number) {
  std::size_t start = 0;
  for (std::size_t i = 1; i < number; ++i) {
    const std::size_t at = text.find(u'_', start);
    if (at == std::u16string_view::npos) return {};
    start = at + 1;
  }
  const std::size_t end = text.find(u'_', start);
  return std::u16string(text.substr(start, end == std::u16string_view::npos ? text.npos : end - start));
}

using dginit_common::IsPlainName;
using dginit_common::StaysBelow;

}  // namespace

// Returns an empty string for a name or folder it refuses and for a path that is too long.
// Depending on m_bIsYDIDero, the folder is either a full path under the tool folder or a path
// relative to m_szModuleDir.
std::u16string CDgInitK641::FirmwareFilePath(std::u16string_view name) const {
  // Has to stay the same text as kToolBinFolder in firmware_choice.cc, which decides m_bIsYDIDero;
  // if the two differ, folders accepted there are refused here.
  static constexpr std::u16string_view kToolFolder = u"C:\\QV520_FW_VER\\";
  const std::u16string_view folder = m_pszBinPath != nullptr ? std::u16string_view(m_pszBinPath) : std::u16string_view{};
  if (!IsPlainName(name)) return {};
  std::u16string path;
  if (m_bIsYDIDero == 1) {
    // The prefix is tested again because the flag was stored earlier and m_pszBinPath may have
    // changed since; it also makes the substr start valid.
    if (!folder.starts_with(kToolFolder) || !StaysBelow(folder.substr(kToolFolder.size()))) return {};
    path = platform::Format(u"%s%s", folder, name);
  } else {
    if (!StaysBelow(folder)) return {};
    // No separator is added between the pieces, so the module directory and the folder must bring
    // their own trailing backslash.
    path = platform::Format(u"%s%s%s", std::u16string_view(m_szModuleDir), folder, name);
  }
  // The strict comparison leaves one unit of kPathChars for a terminating zero.
  return path.size() < dginit_k641::kPathChars ? path : std::u16string{};
}

namespace {

// One opened container and the engine's trace switch.
class Lookup {
 public:
  // Gives nullopt when the container cannot be opened. The trace line is passed as an argument of
  // "%s", not as the format, so a percent sign in a path is printed as it is.
  static std::optional<Lookup> Open(const CDgInitK641& engine, std::u16string_view path) {
    auto sink = [&engine](std::u16string_view line) { engine.DbgTcharPrint(u"%s", line); };
    std::optional<ContainerFile> file = ContainerFile::Open(path, kOpenTexts, sink);
    if (!file) return std::nullopt;
    const auto& h = file->header();
    const std::uint16_t count = h.BinFileNum;  // copies: the header is packed
    const std::uint32_t names = h.BinNameBegAddr, sizes = h.LenBegAddr, content = h.ContentBegAddr;
    engine.DbgTcharPrint(u"[DGGetBinInfoInUnifiedBin] Unified bin header info - BinFileNum=%d, BinNameBegAddr=0x%08X, "
                         u"LenBegAddr=0x%08X, ContentBegAddr=0x%08X \n",
                         count, names, sizes, content);
    return Lookup(engine, std::move(*file));
  }

  ContainerFile& file() { return file_; }

  // The first bin whose upper-cased name equals `wanted` upper-cased.
  std::optional<std::uint16_t> FindByName(std::u16string_view wanted_name) {
    // Only the first 260 units of the wanted name take part in the comparison.
    const std::u16string wanted = Upper(wanted_name.substr(0, std::min<std::size_t>(wanted_name.size(), 260)));
    file_.set_texts(kNameRead);
    for (std::uint16_t i = 0; i < file_.bin_count(); ++i) {
      BinName name;
      // A failed read ends the search at once, without the not-found message below, because a
      // later match could not be called the first one.
      if (!file_.ReadBinName(i, &name)) return std::nullopt;
      if (Upper(qv::NameText(name)) == wanted) return i;
    }
    engine_.DbgTcharPrint(u"[DGGetBinInfoInUnifiedBin] Do not find specified bin name!\n");
    return std::nullopt;
  }

  // The lookups call this before they ask for a bin's extent or read its start; the texts passed
  // in name the stage to blame if it fails.
  bool LoadLayout(const ReaderTexts& texts) {
    file_.set_texts(texts);
    return file_.LoadLayout();
  }

  // Kind and name parts of bin `index` from its own first 520 bytes.
  bool ReadKind(std::uint16_t index, const ReaderTexts& texts, std::uint8_t* kind, std::u16string* name_parts) {
    file_.set_texts(texts);
    BinName start;
    if (!file_.ReadBinStart(index, &start)) return false;
    const std::u16string_view text = qv::NameText(start);
    *kind = unified_bin::KindOfBinText(text);
    // Other kinds leave *name_parts untouched, which is why callers pass in a copy of their
    // current text. A start of "X_PN_ID_4_T" with one of these kinds gives "PN_ID_4_T"; absent
    // fields stay as empty parts.
    if (*kind == unified_bin::kBinCardMode || *kind == unified_bin::kBinCisOption) {
      const std::u16string part_no = Part(text, 2), flash_id = Part(text, 3), ce = Part(text, 4), type = Part(text, 5);
      engine_.DbgTcharPrint(u"[DGGetBinInfoInUnifiedBin] tszPartNo=%s, tszFlashID=%s, tszCENum=%s, tszFlashType=%s\n",
                            part_no, flash_id, ce, type);
      std::u16string parts = platform::Format(u"%s_%s_%s_%s", part_no, flash_id, ce, type);
      if (parts.size() > kNamePartsChars) parts.resize(kNamePartsChars);
      *name_parts = std::move(parts);
    }
    return true;
  }

 private:
  // Private, so a Lookup exists only around a container that Open has accepted.
  Lookup(const CDgInitK641& engine, ContainerFile file) : engine_(engine), file_(std::move(file)) {}
  // Held by reference: the engine must outlive the Lookup, which holds as long as it stays a local
  // of an engine method.
  const CDgInitK641& engine_;
  ContainerFile file_;
};

}  // namespace

// Finds the first entry of the given type in the named code bin. The offset written is counted
// from the start of the file, not of the bin, so it can go straight to DoReadBinFile. Both outputs
// keep their old values unless 1 is returned.
int CDgInitK641::DGGetBinInfoInUnifiedBin(std::u16string_view path, std::u16string_view bin_name,
                                          std::uint8_t entry_type, std::uint32_t* offset, std::uint32_t* size) {
  if (offset == nullptr || size == nullptr) return 0;
  try {
    std::optional<Lookup> lookup = Lookup::Open(*this, path);
    if (!lookup || !lookup->LoadLayout(kLengthRead)) return 0;
    const std::optional<std::uint16_t> index = lookup->FindByName(bin_name);
    if (!index) return 0;
    ContainerFile& file = lookup->file();
    const qv::BinExtent bin = file.Bin(*index);
    file.set_texts(kCodeHeaderRead);
    SMCodeBinHeader header{};
    // A bin shorter than the header is reported like a failed read; reading on would take bytes of
    // whatever follows the bin.
    if (bin.size < sizeof header) {
      file.TraceRead();
      return 0;
    }
    if (!file.Read(bin.offset, {reinterpret_cast<std::uint8_t*>(&header), sizeof header})) return 0;
    // The name may fill its array with no terminating zero, so the search is bounded by the
    // array's end.
    const std::u16string name(header.Name, std::find(header.Name, header.Name + sizeof header.Name, '\0'));
    DbgTcharPrint(u"[DGGetBinInfoInUnifiedBin] S/M code header info: Name = %s, Count = %d, SMCodeBinInfoSize =%d\n",
                  name, header.Count, static_cast<int>(sizeof header));
    // The offset of data position 0 is where the entry table ends. Checking it against the bin
    // size first keeps a wrong Count from reading entries out of the next bin.
    const std::uint64_t table_end = unified_bin::EntryDataOffsetInBin(header.Count, 0);
    if (table_end > bin.size) {
      file.TraceRead();
      return 0;
    }
    std::vector<SMCodeBinEntry> entries(header.Count);
    if (!entries.empty() && !file.Read(bin.offset + sizeof header, {reinterpret_cast<std::uint8_t*>(entries.data()),
                                                                   entries.size() * sizeof(SMCodeBinEntry)}))
      return 0;
    for (const SMCodeBinEntry& e : entries) {
      if (e.Type != entry_type) continue;
      // Start and size are stored big-endian, and the size counts units of kCodeUnitBytes: size
      // bytes 00 10 mean 16 units. The sums are made in 64 bits so that they cannot wrap before
      // the bounds check.
      const std::uint64_t at = unified_bin::EntryDataOffsetInBin(header.Count, unified_bin::Be16(e.StartBE));
      const std::uint64_t length = std::uint64_t{unified_bin::Be16(e.SizeBE)} * unified_bin::kCodeUnitBytes;
      // The entry's data must lie inside its bin.
      if (at + length > bin.size) {
        // The first entry of the type decides: if its data runs outside the bin the lookup fails,
        // and later entries of that type are not tried.
        file.TraceRead();
        return 0;
      }
      *offset = static_cast<std::uint32_t>(bin.offset + at);
      *size = static_cast<std::uint32_t>(length);
      return 1;
    }
    DbgTcharPrint(u"[DGGetBinInfoInUnifiedBin] Do not find specified S/M bin name!\n");
  } catch (...) {
  }
  return 0;
}

// Describes a whole bin found by name. Results are gathered in locals and stored together at the
// end, so a failure leaves the caller's values alone.
int CDgInitK641::DGGetBinInfoInUnifiedBin(std::u16string_view path, std::u16string_view bin_name, std::uint8_t* kind,
                                          std::uint32_t* offset, std::uint32_t* size, std::u16string* name_parts) {
  if (kind == nullptr || offset == nullptr || size == nullptr || name_parts == nullptr) return 0;
  try {
    std::optional<Lookup> lookup = Lookup::Open(*this, path);
    if (!lookup || !lookup->LoadLayout(kLengthRead)) return 0;
    const std::optional<std::uint16_t> index = lookup->FindByName(bin_name);
    if (!index) return 0;
    const qv::BinExtent bin = lookup->file().Bin(*index);
    DbgTcharPrint(u"[DGGetBinInfoInUnifiedBin] Bin name = %s , Bin Size = %d\n", bin_name,
                  static_cast<std::uint32_t>(bin.size));
    std::uint8_t found_kind = 0;
    // Starts from the caller's text, since ReadKind fills it for two kinds only and it is moved
    // back in every successful case.
    std::u16string parts = *name_parts;
    if (!lookup->ReadKind(*index, kBinHeaderRead, &found_kind, &parts)) return 0;
    *kind = found_kind;
    *offset = static_cast<std::uint32_t>(bin.offset);
    *size = static_cast<std::uint32_t>(bin.size);
    *name_parts = std::move(parts);
    return 1;
  } catch (...) {
    return 0;
  }
}

// Same result as the lookup by name, for a bin chosen by its zero-based number, with the stored
// name returned in its original letter case.
int CDgInitK641::DGGetBinInfoInUnifiedBin(std::u16string_view path, std::uint16_t index, std::u16string* name,
                                          std::uint8_t* kind, std::uint32_t* offset, std::uint32_t* size,
                                          std::u16string* name_parts) {
  if (name == nullptr || kind == nullptr || offset == nullptr || size == nullptr || name_parts == nullptr) return 0;
  try {
    std::optional<Lookup> lookup = Lookup::Open(*this, path);
    // The number is checked before the layout is loaded, so running past the last bin ends quietly
    // with 0.
    if (!lookup || index >= lookup->file().bin_count()) return 0;
    if (!lookup->LoadLayout(kIndexLengthRead)) return 0;
    ContainerFile& file = lookup->file();
    file.set_texts(kIndexNameRead);
    BinName stored;
    if (!file.ReadBinName(index, &stored)) return 0;
    std::uint8_t found_kind = 0;
    std::u16string parts = *name_parts;
    if (!lookup->ReadKind(index, kIndexKindRead, &found_kind, &parts)) return 0;
    const qv::BinExtent bin = file.Bin(index);
    *name = std::u16string(qv::NameText(stored));
    *kind = found_kind;
    *offset = static_cast<std::uint32_t>(bin.offset);
    *size = static_cast<std::uint32_t>(bin.size);
    *name_parts = std::move(parts);
    return 1;
  } catch (...) {
    return 0;
  }
}

// A short read still counts as success: with a file of 100 bytes, offset 90 and length 20, ten
// bytes are read, the last ten of the buffer stay untouched and 1 is returned. Callers that care
// must fill the buffer beforehand.
int CDgInitK641::DoReadBinFile(std::u16string_view path, std::uint32_t offset, std::uint32_t length,
                               std::uint8_t* buffer) {
  // A null buffer is accepted for a length of 0, where nothing is written.
  if (buffer == nullptr && length != 0) return 0;
  qv::StationFile file;
  switch (file.Open(path)) {
    case qv::StationFile::OpenResult::kOk:
      break;
    case qv::StationFile::OpenResult::kNotFound:
      DbgTcharPrint(u"[DoReadBinFile] File(%s) not found!\n", path);
      return 0;
    case qv::StationFile::OpenResult::kOpenFailed:
      DbgTcharPrint(u"[DoReadBinFile] Open bin file(%s) failed!\n", path);
      return 0;
  }
  // An offset past the end reads nothing and fails; a file that ends earlier
  // gives the bytes up to its end.
  const std::uint64_t n = offset <= file.size() ? std::min<std::uint64_t>(length, file.size() - offset) : length;
  // With an offset past the end n is the full length, so the whole buffer is zeroed before the
  // call fails.
  std::fill_n(buffer, n, 0);
  if (offset > file.size() || !file.ReadAt(offset, buffer, static_cast<std::size_t>(n))) {
    DbgTcharPrint(u"[DoReadBinFile] Read Bin File(%s) failed!\n", path);
    return 0;
  }
  return 1;
}

// Copies one init code into the buffer and its size into *length. The buffer is written only on
// success.
int CDgInitK641::DoGetInitCodeFromBin(int type, std::uint8_t* buffer, std::uint32_t buffer_size,
                                      std::uint32_t* length) {
  if (buffer == nullptr || length == nullptr) return 0;
  try {
    const std::u16string path =
        FirmwareFilePath(m_szMPBinFileName != nullptr ? std::u16string_view(m_szMPBinFileName) : std::u16string_view{});
    DbgTcharPrint(u"[DoGetInitCodeFromBin] enInitCodeType = %d, Full file path = %s\n", type, path);
    const int entry_type = EntryTypeOf(type);
    if (entry_type < 0) {
      DbgTcharPrint(u"[DoGetInitCodeFromBin] Unknown Init code type !\n");
      return 0;
    }
    const std::u16string_view bin = m_pszMCodeName != nullptr ? std::u16string_view(m_pszMCodeName) : u"";
    std::uint32_t offset = 0, size = 0;
    if (!DGGetBinInfoInUnifiedBin(path, bin, static_cast<std::uint8_t>(entry_type), &offset, &size)) {
      DbgTcharPrint(u"[DoGetInitCodeFromBin] DGGetBinInfoInUnifiedBin() fail !\n");
      return 0;
    }
    // The cap must come before the size check: an entry of 0x5000 bytes is shortened to 0x4000 and
    // then fits a buffer of 0x4000.
    if (type == dginit_k641::INIT_CODE_4) size = std::min(size, kInitCode4Cap);
    // Nothing is written past the caller's buffer: a larger entry is refused.
    if (size > buffer_size) {
      *length = size;
      // Here *length holds the size needed although the call fails; the other failures leave it
      // unchanged.
      return 0;
    }
    // Bytes that DoReadBinFile does not reach, when the file ends early, stay 0xFF and are copied
    // out as such.
    std::vector<std::uint8_t> code(size, 0xFF);
    if (!DoReadBinFile(path, offset, size, code.data())) {
      DbgTcharPrint(u"[DoGetInitCodeFromBin] DoReadBinFile() fail !\n");
      return 0;
    }
    std::copy(code.begin(), code.end(), buffer);
    *length = size;
    return 1;
  } catch (const std::bad_alloc&) {
    // Covers the allocations made here; the lookup catches its own and reports them as a plain
    // failure.
    DbgTcharPrint(u"[DoGetInitCodeFromBin] malloc() fail !\n");
    return 0;
  } catch (...) {
    return 0;
  }
}
