// FAT12/16/32 volumes: folders with long names, file data through the cluster
// chains, new files (clusters, every FAT copy, the FSInfo sector of FAT32) and
// deleted ones, as the published FAT standard lays them out.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "lun_files_internal.h"
#include "platform/text.h"

namespace sim::files {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kEntry = 32;
// The value contains the volume-id bit 0x08, so long-name slots must be told apart by comparing
// the whole attribute byte, not by testing single bits.
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kAttrVolumeId = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::size_t kLongNameUnits = 13;

// The layout that OpenFat works out once from the boot sector. Sector numbers count from the start
// of the volume, and clusters are numbered from 2.
struct Geometry {
  std::uint32_t spc = 0;
  std::uint32_t reserved = 0;
  std::uint32_t fats = 0;
  std::uint32_t root_sectors = 0;  // FAT12/16: the fixed root folder
  std::uint32_t fat_sectors = 0;
  std::uint32_t data = 0;  // first sector of cluster 2
  std::uint32_t clusters = 0;
  std::uint32_t root_cluster = 0;  // FAT32
  std::uint32_t fsinfo = 0;        // FAT32; 0 = none
  int bits = 0;

  std::uint32_t ClusterBytes() const { return spc * kSector; }
  // Cluster 2 sits at `data`, so with data = 100 and spc = 8, cluster 5 starts at sector 100 + 3 *
  // 8 = 124. The caller must pass c >= 2, because c - 2 is unsigned and would wrap.
  std::uint64_t ClusterLba(std::uint32_t c) const { return data + std::uint64_t{c - 2} * spc; }
  // With 100 clusters the valid numbers are 2 to 101. Chain walks stop at the first number outside
  // this range, so free, bad and end marks need no separate tests.
  bool Valid(std::uint32_t c) const { return c >= 2 && c < clusters + 2; }
  std::uint32_t EndMark() const { return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF; }
};

// One entry of a folder: its slots and what it names.
struct Entry {
  std::u16string name;  // the long name, else the short name as shown
  std::u16string shown_short;
  // The raw, space-padded bytes as stored, which NumberedShortName compares to keep short names
  // unique in the folder.
  std::array<std::uint8_t, 11> short_name{};
  std::uint8_t attributes = 0;
  std::uint32_t first_cluster = 0;
  std::uint32_t size = 0;
  std::size_t first_slot = 0;  // its first long-name slot, or its own slot
  std::size_t slot = 0;        // the short entry's slot
};

// A folder's bytes and the clusters they lie in (none: the fixed root).
struct Folder {
  // Cluster i of `clusters` holds the bytes from i * ClusterBytes() on; reading, growing and
  // writing a folder all rely on the two staying in step.
  Bytes bytes;
  std::vector<std::uint32_t> clusters;
  bool fixed_root = false;
};

// Rotates the sum right by one bit and adds the next byte, modulo 256. For "AB" the sum goes from
// 0x41 to 0x80 + 0x20 + 0x42 = 0xE2. Each long-name slot carries this value, which ties it to its
// short entry.
std::uint8_t ShortNameChecksum(const std::array<std::uint8_t, 11>& n) {
  std::uint8_t sum = 0;
  for (std::uint8_t c : n) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
  return sum;
}

// The short name as the system shows it: `e` holds its 11 bytes, `case_flags`
// the case bits of later systems (lower-case base 0x08, extension 0x10).
std::u16string ShownShortName(const std::uint8_t* e, std::uint8_t case_flags) {
  std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
  // A name that really begins with 0xE5 is stored with 0x05, since 0xE5 in that place marks a
  // deleted slot. EntrySlots does the reverse.
  if (static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(kDeleted);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  auto lower = [](std::string& s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  };
  if (case_flags & 0x08) lower(base);
  if (case_flags & 0x10) lower(ext);
  const std::string shown = ext.empty() ? base : base + "." + ext;
  return platform::FromCodePage(shown, platform::kAnsiCodePage);
}

// The long name that the slots before `slot` hold for its short entry, if
// they hold a whole and matching one.
std::optional<std::pair<std::u16string, std::size_t>> LongNameBefore(const Bytes& b,
                                                                     std::size_t slot) {
  const std::uint8_t* sfn = b.data() + slot * kEntry;
  std::array<std::uint8_t, 11> n;
  std::copy_n(sfn, 11, n.begin());
  const std::uint8_t sum = ShortNameChecksum(n);
  std::u16string name;
  // Long-name slots lie in reverse order before the short entry, so stepping backwards from it
  // yields the parts front to back. The bound of `slot` keeps the walk from passing the start of
  // the folder.
  for (std::size_t k = 1; k <= 20 && k <= slot; ++k) {
    const std::uint8_t* e = b.data() + (slot - k) * kEntry;
    // The slot k steps back must be in use, carry number k and match the checksum. Otherwise it is
    // left over from some other entry, and the caller falls back to the short name.
    if (e[11] != kAttrLongName || e[0] == kDeleted || e[13] != sum || (e[0] & 0x1F) != k)
      return std::nullopt;
    std::u16string part;
    // The 13 UTF-16 units lie in three groups, around the attribute, type and checksum bytes at 11
    // to 13 and the cluster word at 26.
    for (std::size_t at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) part.push_back(Le16(e + at));
    name += part;
    // Bit 0x40 marks the slot with the last part of the name, so the name is complete here. If the
    // walk ends without meeting it, the name counts as broken.
    if (e[0] & 0x40) {
      // A name whose length is a multiple of 13 fills its last slot and has no terminator, so
      // finding none is normal.
      const std::size_t end = name.find(u'\0');
      if (end != std::u16string::npos) name.resize(end);
      return std::pair(name, slot - k);
    }
  }
  return std::nullopt;
}

std::vector<Entry> ParseFolder(const Bytes& b) {
  std::vector<Entry> out;
  for (std::size_t slot = 0; (slot + 1) * kEntry <= b.size(); ++slot) {
    const std::uint8_t* e = b.data() + slot * kEntry;
    // A zero first byte ends the folder: no slot after it is in use.
    if (e[0] == 0) break;
    // Long-name slots are passed over here and read backwards once their short entry turns up.
    if (e[0] == kDeleted || e[11] == kAttrLongName || (e[11] & kAttrVolumeId) != 0) continue;
    // "." and ".." point to the folder itself and its parent; leaving them out keeps a walk down
    // the tree from going in circles.
    if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) continue;
    Entry entry;
    std::copy_n(e, 11, entry.short_name.begin());
    entry.attributes = e[11];
    // The cluster number is split in two: its low half is at offset 26, its high half at 20.
    entry.first_cluster = Le16(e + 26) | (std::uint32_t{Le16(e + 20)} << 16);
    entry.size = Le32(e + 28);
    entry.slot = entry.first_slot = slot;
    entry.shown_short = ShownShortName(e, e[12]);
    if (const auto long_name = LongNameBefore(b, slot)) {
      entry.name = long_name->first;
      entry.first_slot = long_name->second;
    } else {
      entry.name = entry.shown_short;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Matches the long or the short name, ignoring case. The result points into `entries` and is valid
// only as long as that vector is alive and unchanged.
const Entry* FindEntry(const std::vector<Entry>& entries, std::u16string_view name) {
  for (const Entry& e : entries)
    if (platform::EqualsNoCase(e.name, name) || platform::EqualsNoCase(e.shown_short, name))
      return &e;
  return nullptr;
}

// Lower-case letters, spaces, dots and everything outside ASCII are refused, so callers pass the
// character through Upper first.
bool ShortNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         std::u16string_view(u"$%'-_@~`!(){}^#&").find(c) != std::u16string_view::npos;
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The 8.3 form of `name` when it is one once upper-cased ("TESTFILE.QC").
std::optional<std::array<std::uint8_t, 11>> PlainShortName(std::u16string_view name) {
  // Splitting at the first dot leaves any second dot in `ext`, where the check below rejects it.
  // "TESTFILE.QC" becomes "TESTFILEQC " with one space of padding, while "a.b.c" has no plain
  // form.
  const std::size_t dot = name.find(u'.');
  const std::u16string_view base = name.substr(0, dot);
  const std::u16string_view ext = dot == std::u16string_view::npos ? u"" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find(u'.') != std::u16string_view::npos)
    return std::nullopt;
  std::array<std::uint8_t, 11> n;
  n.fill(' ');
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (!ShortNameChar(Upper(base[i]))) return std::nullopt;
    n[i] = static_cast<std::uint8_t>(Upper(base[i]));
  }
  for (std::size_t i = 0; i < ext.size(); ++i) {
    if (!ShortNameChar(Upper(ext[i]))) return std::nullopt;
    n[8 + i] = static_cast<std::uint8_t>(Upper(ext[i]));
  }
  return n;
}

// A short name "BASIS~N.EXT" for a long name, unused among `entries`.
std::optional<std::array<std::uint8_t, 11>> NumberedShortName(std::u16string_view name,
                                                              const std::vector<Entry>& entries) {
  // Here the last dot splits the name. Without a dot, `dot` is npos, and the loop below takes the
  // whole name as the base.
  const std::size_t dot = name.rfind(u'.');
  std::string base, ext;
  auto keep = [](char16_t c) {
    c = Upper(c);
    return static_cast<char>(ShortNameChar(c) ? c : u'_');
  };
  for (std::size_t i = 0; i < name.size() && i < dot; ++i)
    if (name[i] != u' ' && name[i] != u'.') base.push_back(keep(name[i]));
  if (dot != std::u16string_view::npos)
    for (std::size_t i = dot + 1; i < name.size() && ext.size() < 3; ++i)
      if (name[i] != u' ') ext.push_back(keep(name[i]));
  if (base.empty()) base = "_";
  for (int n = 1; n < 1000000; ++n) {
    const std::string tail = "~" + std::to_string(n);
    // The base shrinks as the number grows, so that both fit in 8 characters. "My report.text"
    // gives "MYREPO~1.TEX", and the tenth such name "MYREP~10.TEX". The largest tail, "~999999",
    // still leaves one base character.
    const std::string b = base.substr(0, 8 - tail.size()) + tail;
    std::array<std::uint8_t, 11> sn;
    sn.fill(' ');
    std::copy(b.begin(), b.end(), sn.begin());
    std::copy(ext.begin(), ext.end(), sn.begin() + 8);
    if (std::none_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.short_name == sn; }))
      return sn;
  }
  return std::nullopt;
}

// The slots of a new entry: its long-name slots (none when the name is its own
// short name), then the short entry.
Bytes EntrySlots(std::u16string_view name, const std::array<std::uint8_t, 11>& short_name,
                 bool long_name, std::uint32_t first_cluster, std::uint32_t size) {
  // Rounds up: 13 units need one slot, 14 need two.
  const std::size_t parts = long_name ? (name.size() + kLongNameUnits - 1) / kLongNameUnits : 0;
  Bytes b((parts + 1) * kEntry, 0);
  const std::uint8_t sum = ShortNameChecksum(short_name);
  for (std::size_t k = 1; k <= parts; ++k) {
    std::uint8_t* e = b.data() + (parts - k) * kEntry;
    // The last part is stored first and flagged with 0x40. A name of 27 units gives slots numbered
    // 0x43, 0x02, 0x01 and then the short entry, the order LongNameBefore expects.
    e[0] = static_cast<std::uint8_t>(k | (k == parts ? 0x40 : 0));
    e[11] = kAttrLongName;
    e[13] = sum;
    std::size_t unit = (k - 1) * kLongNameUnits;
    for (std::size_t at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
      // After the name come one zero unit and then 0xFFFF filling. With 15 units, the second slot
      // holds units 13 and 14, the zero, and ten fillers.
      const std::uint16_t c = unit < name.size() ? name[unit] : unit == name.size() ? 0 : 0xFFFF;
      PutLe16(e + at, c);
      ++unit;
    }
  }
  std::uint8_t* e = b.data() + parts * kEntry;
  std::copy(short_name.begin(), short_name.end(), e);
  if (e[0] == kDeleted) e[0] = 0x05;
  e[11] = kAttrArchive;
  PutLe16(e + 14, kDosTime);
  PutLe16(e + 16, kDosDate);
  PutLe16(e + 18, kDosDate);
  PutLe16(e + 20, static_cast<std::uint16_t>(first_cluster >> 16));
  PutLe16(e + 22, kDosTime);
  PutLe16(e + 24, kDosDate);
  PutLe16(e + 26, static_cast<std::uint16_t>(first_cluster));
  PutLe32(e + 28, size);
  return b;
}

// The first run of `count` free slots (deleted or past the end mark).
std::optional<std::size_t> FreeSlots(const Bytes& b, std::size_t count) {
  std::size_t run = 0;
  const std::size_t slots = b.size() / kEntry;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint8_t first = b[slot * kEntry];
    // Everything from the end mark on is free, so deleted slots directly before it join the run.
    // With 16 slots, the mark at slot 10, two deleted slots before it and count 3, the result is
    // slot 8.
    if (first == 0) return slots - slot >= count - run ? std::optional(slot - run) : std::nullopt;
    // A slot in use breaks the run, because an entry's long-name slots and its short entry must be
    // adjacent.
    run = first == kDeleted ? run + 1 : 0;
    if (run == count) return slot + 1 - run;
  }
  return std::nullopt;
}

// Reads, creates and deletes files on one FAT volume. The base class drives the folder walk
// through the private hooks RootOf, FolderOf, EntriesOf, Find and DataBytes. FAT changes are made
// in the copy in memory by SetFat and reach the volume only through FlushFat; folder changes
// likewise need WriteFolder.
class FatFiles : public FolderFiles<FatFiles, Folder, Entry> {
  friend FolderFiles;

 public:
  FatFiles(const VolumeSectors& v, const Geometry& g) : FolderFiles(v), g_(g) {}

  std::optional<std::size_t> Read(std::u16string_view path, std::uint64_t offset,
                                  std::span<std::uint8_t> out, std::uint32_t& error) override {
    const auto found = LookupFile(path, error);
    if (!found) return std::nullopt;
    const Entry& e = found->second;
    // Reading at or past the end of the file succeeds with zero bytes.
    if (offset >= e.size) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), e.size - offset));
    const auto chain = Chain(e.first_cluster, error);
    if (!chain) return std::nullopt;
    const std::uint32_t cb = g_.ClusterBytes();
    Bytes cluster(cb);
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = offset + done;
      const std::size_t index = static_cast<std::size_t>(at / cb);
      // The chain is shorter than the size in the folder entry promises, so the volume is
      // inconsistent and the read fails.
      if (index >= chain->size()) return Fail(error, platform::kErrorIoDevice, std::nullopt);
      if (!v_.Read(g_.ClusterLba((*chain)[index]), cluster, error)) return std::nullopt;
      const std::size_t from = static_cast<std::size_t>(at % cb);
      // Takes at most the rest of the current cluster. With 4096-byte clusters, 4000 bytes from
      // offset 5000 come as 3192 bytes from index 1, starting at 904, then 808 bytes from index 2.
      const std::size_t take = std::min(n - done, cb - from);
      std::copy_n(cluster.begin() + from, take, out.begin() + done);
      done += take;
    }
    return n;
  }

  bool Create(std::u16string_view path, std::uint64_t size, const platform::FileSource& source,
              std::uint32_t& error) override {
    // Clusters that an earlier failed Create set aside but never linked become available again.
    taken_.clear();
    grown_ = 0;
    std::vector<std::u16string> names;
    std::u16string name;
    if (!SplitNewPath(path, names, name, error)) return false;
    // The folder entry stores the size in 32 bits.
    if (size > 0xFFFFFFFFu) return Fail(error, platform::kErrorDiskFull, false);
    auto folder = OpenFolder(names, error);
    if (!folder) return false;
    const std::vector<Entry> entries = ParseFolder(folder->bytes);
    if (FindEntry(entries, name)) return Fail(error, platform::kErrorFileExists, false);
    const auto plain = PlainShortName(name);
    // A plain short name is stored in upper case, so "readme.txt" also gets long-name slots to
    // keep its spelling, while "README.TXT" needs none.
    const bool long_name = !plain || ShownShortName(plain->data(), 0) != name;
    const auto short_name = plain ? plain : NumberedShortName(name, entries);
    if (!short_name) return Fail(error, platform::kErrorFileExists, false);
    if (!LoadFat(error)) return false;
    const std::uint32_t cb = g_.ClusterBytes();
    // Rounds up to whole clusters: 4097 bytes at 4096 per cluster need two. An empty file gets
    // none, and its entry then has first cluster 0.
    const auto data = Allocate(static_cast<std::uint32_t>((size + cb - 1) / cb), error);
    if (!data) return false;
    Bytes slots = EntrySlots(name, *short_name, long_name, data->empty() ? 0 : data->front(),
                             static_cast<std::uint32_t>(size));
    auto at = FreeSlots(folder->bytes, slots.size() / kEntry);
    // Growing happens after the data clusters are allocated but before they are linked; `taken_`
    // keeps the new folder cluster from being one of them.
    if (!at && !GrowFolder(*folder, error)) return false;
    if (!at) at = FreeSlots(folder->bytes, slots.size() / kEntry);
    if (!at || !WriteData(*data, size, source, error)) return false;
    Link(*data);
    // The data and the FAT go out before the folder, so the entry appears only once its chain is
    // on the volume. A failure before that leaves no entry pointing at clusters still marked free.
    if (!FlushFat(error)) return false;
    std::copy(slots.begin(), slots.end(), folder->bytes.begin() + *at * kEntry);
    if (!WriteFolder(*folder, error)) return false;
    // The free count drops by the file's clusters plus those added to the folder: 3 for data and 1
    // for growth pass -4.
    return UpdateFsInfo(-static_cast<std::int64_t>(data->size() + grown_), data->empty() ? 0 : data->back(), error);
  }

  bool Delete(std::u16string_view path, std::uint32_t& error) override {
    auto found = LookupFile(path, error);
    if (!found) return false;
    auto& [held, entry] = *found;
    Folder* folder = &held;
    const Entry* e = &entry;
    if (!LoadFat(error)) return false;
    const auto chain = e->first_cluster == 0 ? std::optional(std::vector<std::uint32_t>{})
                                             : Chain(e->first_cluster, error);
    if (!chain) return false;
    // Only the first byte of each slot changes, from the first long-name slot to the short entry.
    for (std::size_t slot = e->first_slot; slot <= e->slot; ++slot) folder->bytes[slot * kEntry] = kDeleted;
    // The entry goes before its clusters are freed. If the FAT write then fails, clusters may stay
    // occupied without an owner, but no entry names clusters that a new file could take.
    if (!WriteFolder(*folder, error)) return false;
    for (std::uint32_t c : *chain) SetFat(c, 0);
    if (!FlushFat(error)) return false;
    // Passing 0 as the last cluster leaves the allocation hint as it is.
    return UpdateFsInfo(static_cast<std::int64_t>(chain->size()), 0, error);
  }

 private:
  // --- what the shared folder walk needs ---
  std::optional<Folder> RootOf(std::uint32_t& error) { return RootFolder(error); }
  std::optional<Folder> FolderOf(const Entry& e, std::uint32_t& error) {
    return ReadChainFolder(e.first_cluster, error);
  }
  std::vector<Entry> EntriesOf(const Folder& f) const { return ParseFolder(f.bytes); }
  const Entry* Find(const std::vector<Entry>& entries, std::u16string_view name) const {
    return FindEntry(entries, name);
  }
  static std::uint64_t DataBytes(const Entry& e) { return e.size; }

  // --- the FAT ---
  bool LoadFat(std::uint32_t& error) {
    // The table is read once and kept for the life of the object, so later calls see earlier
    // changes made through SetFat.
    if (!fat_.empty()) return true;
    auto fat = v_.ReadSectors(g_.reserved, g_.fat_sectors, error);
    if (!fat) return false;
    fat_ = std::move(*fat);
    return true;
  }

  // A number past the end of the table reads as an end mark, which ends a chain and never looks
  // free. The same holds while no table is loaded, so LoadFat must come before Allocate.
  std::uint32_t GetFat(std::uint32_t n) const {
    if (g_.bits == 12) {
      // FAT12 packs two entries into three bytes. Entries 2 and 3 share bytes 3 to 5: with 34 12
      // AB there, entry 2 is 0x1234 & 0x0FFF = 0x234 and entry 3 is 0xAB12 >> 4 = 0xAB1.
      const std::size_t at = n + n / 2;
      if (at + 2 > fat_.size()) return g_.EndMark();
      const std::uint16_t v = Le16(fat_.data() + at);
      return (n & 1) ? v >> 4 : v & 0x0FFF;
    }
    const std::size_t at = std::size_t{n} * (g_.bits / 8);
    if (at + g_.bits / 8 > fat_.size()) return g_.EndMark();
    return g_.bits == 16 ? Le16(fat_.data() + at) : Le32(fat_.data() + at) & 0x0FFFFFFF;
  }

  void SetFat(std::uint32_t n, std::uint32_t value) {
    std::size_t at = 0, width = 0;
    if (g_.bits == 12) {
      at = n + n / 2;
      width = 2;
      if (at + 2 > fat_.size()) return;
      const std::uint16_t old = Le16(fat_.data() + at);
      // The neighbouring entry owns the other four bits of this word, so they are kept. Setting
      // entry 3 to 0x123 over 0xAB12 gives 0x1232.
      PutLe16(fat_.data() + at, static_cast<std::uint16_t>(
                                    (n & 1) ? (old & 0x000F) | (value << 4) : (old & 0xF000) | (value & 0x0FFF)));
    } else {
      width = g_.bits / 8;
      at = std::size_t{n} * width;
      if (at + width > fat_.size()) return;
      // The top four bits of a FAT32 entry are not part of the cluster number and are carried over
      // unchanged.
      if (g_.bits == 16)
        PutLe16(fat_.data() + at, static_cast<std::uint16_t>(value));
      else
        PutLe32(fat_.data() + at, (Le32(fat_.data() + at) & 0xF0000000) | (value & 0x0FFFFFFF));
    }
    dirty_.insert(static_cast<std::uint32_t>(at / kSector));
    // A FAT12 entry can straddle a sector boundary, and then both sectors must be written.
    // Otherwise this names the same sector again, which the set absorbs.
    dirty_.insert(static_cast<std::uint32_t>((at + width - 1) / kSector));
  }

  bool FlushFat(std::uint32_t& error) {
    for (std::uint32_t copy = 0; copy < g_.fats; ++copy)
      for (std::uint32_t s : dirty_) {
        const std::span<const std::uint8_t> sector(fat_.data() + std::size_t{s} * kSector, kSector);
        if (!v_.Write(g_.reserved + std::uint64_t{copy} * g_.fat_sectors + s, sector, error)) return false;
      }
    // Reached only when every copy has been written; after a failure the sectors stay marked for
    // the next flush.
    dirty_.clear();
    return true;
  }

  std::optional<std::vector<std::uint32_t>> Chain(std::uint32_t first, std::uint32_t& error) {
    if (!LoadFat(error)) return std::nullopt;
    std::vector<std::uint32_t> chain;
    for (std::uint32_t c = first; g_.Valid(c); c = GetFat(c)) {
      // A chain without a loop cannot hold more clusters than the volume has, so a longer one must
      // revisit some cluster and would never end.
      if (chain.size() > g_.clusters) return Fail(error, platform::kErrorIoDevice, std::nullopt);
      chain.push_back(c);
    }
    return chain;
  }

  // `count` free clusters, the first free from the allocation hint on.
  std::optional<std::vector<std::uint32_t>> Allocate(std::uint32_t count, std::uint32_t& error) {
    std::vector<std::uint32_t> out;
    std::uint32_t c = 2;
    // Starts at cluster 2 and looks at each cluster at most once. It skips those in `taken_`,
    // which the FAT still shows as free because Link has not run yet.
    for (std::uint32_t seen = 0; out.size() < count && seen < g_.clusters; ++seen) {
      if (GetFat(c) == 0 && taken_.count(c) == 0) out.push_back(c);
      c = g_.Valid(c + 1) ? c + 1 : 2;
    }
    if (out.size() < count) return Fail(error, platform::kErrorDiskFull, std::nullopt);
    taken_.insert(out.begin(), out.end());
    return out;
  }

  // Points each cluster to the next and ends the last: {5, 6, 9} sets 5 to 6, 6 to 9 and 9 to the
  // end mark. An empty chain changes nothing.
  void Link(const std::vector<std::uint32_t>& chain) {
    for (std::size_t i = 0; i < chain.size(); ++i)
      SetFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : g_.EndMark());
  }


  bool UpdateFsInfo(std::int64_t free_change, std::uint32_t last, std::uint32_t& error) {
    if (g_.fsinfo == 0) return true;
    auto s = v_.ReadSectors(g_.fsinfo, 1, error);
    if (!s) return false;
    std::uint8_t* p = s->data();
    // A sector without the expected signatures is left untouched, and the operation still
    // succeeds, since files can be found without these figures.
    if (Le32(p) != 0x41615252 || Le32(p + 484) != 0x61417272) return true;
    const std::uint32_t free = Le32(p + 488);
    // 0xFFFFFFFF means the free count is unknown, so there is nothing to adjust.
    if (free != 0xFFFFFFFF) PutLe32(p + 488, static_cast<std::uint32_t>(free + free_change));
    // The hint for the next search is the cluster after the last one used, wrapping to 2 at the
    // end of the volume.
    if (last != 0) PutLe32(p + 492, g_.Valid(last + 1) ? last + 1 : 2);
    return v_.Write(g_.fsinfo, *s, error);
  }

  // --- folders ---
  std::optional<Folder> ReadChainFolder(std::uint32_t first, std::uint32_t& error) {
    const auto chain = Chain(first, error);
    if (!chain) return std::nullopt;
    Folder f;
    f.clusters = *chain;
    f.bytes.resize(chain->size() * g_.ClusterBytes());
    for (std::size_t i = 0; i < chain->size(); ++i)
      if (!v_.Read(g_.ClusterLba((*chain)[i]),
                   std::span(f.bytes).subspan(i * g_.ClusterBytes(), g_.ClusterBytes()), error))
        return std::nullopt;
    return f;
  }

  std::optional<Folder> RootFolder(std::uint32_t& error) {
    if (g_.bits == 32) return ReadChainFolder(g_.root_cluster, error);
    // The fixed root of FAT12/16 lies directly behind the last FAT copy and belongs to no cluster.
    auto bytes = v_.ReadSectors(g_.reserved + std::uint64_t{g_.fats} * g_.fat_sectors, g_.root_sectors, error);
    if (!bytes) return std::nullopt;
    Folder f;
    f.bytes = std::move(*bytes);
    f.fixed_root = true;
    return f;
  }

  // One zeroed cluster more at the end of a folder (not the fixed root).
  bool GrowFolder(Folder& f, std::uint32_t& error) {
    // The fixed root has a set size, and a folder without clusters has no last one to link from.
    if (f.fixed_root || f.clusters.empty()) return Fail(error, platform::kErrorDiskFull, false);
    const auto extra = Allocate(1, error);
    if (!extra) return false;
    const Bytes zero(g_.ClusterBytes(), 0);
    // The zeroes make the new slots read as past the end mark; old contents of the cluster would
    // otherwise be parsed as entries.
    if (!v_.Write(g_.ClusterLba(extra->front()), zero, error)) return false;
    // These links are only in memory until Create calls FlushFat.
    SetFat(f.clusters.back(), extra->front());
    SetFat(extra->front(), g_.EndMark());
    f.clusters.push_back(extra->front());
    f.bytes.resize(f.bytes.size() + g_.ClusterBytes(), 0);
    ++grown_;
    return true;
  }

  bool WriteFolder(const Folder& f, std::uint32_t& error) {
    if (f.fixed_root)
      return v_.Write(g_.reserved + std::uint64_t{g_.fats} * g_.fat_sectors, f.bytes, error);
    for (std::size_t i = 0; i < f.clusters.size(); ++i)
      if (!v_.Write(g_.ClusterLba(f.clusters[i]),
                    std::span(f.bytes).subspan(i * g_.ClusterBytes(), g_.ClusterBytes()), error))
        return false;
    return true;
  }

  Geometry g_;
  Bytes fat_;                          // the first FAT, loaded on first use
  std::set<std::uint32_t> dirty_;      // its sectors changed since the last flush
  std::set<std::uint32_t> taken_;      // allocated by the running Create, not yet linked
  std::size_t grown_ = 0;              // clusters it added to its folder
};

}  // namespace

std::unique_ptr<LunFiles> OpenFat(const VolumeSectors& v, std::span<const std::uint8_t> b,
                                  std::uint32_t& error) {
  Geometry g;
  g.spc = b[13];
  g.reserved = Le16(b.data() + 14);
  g.fats = b[16];
  // Each root entry takes 32 bytes, rounded up to whole sectors: 512 entries fill 32 sectors of
  // 512 bytes. FAT32 has zero here, as its root is a cluster chain.
  g.root_sectors = (Le16(b.data() + 17) * 32u + kSector - 1) / kSector;
  // A 16-bit count of zero means that the 32-bit field holds the value; the FAT size below works
  // the same way.
  const std::uint32_t total = Le16(b.data() + 19) != 0 ? Le16(b.data() + 19) : Le32(b.data() + 32);
  g.fat_sectors = Le16(b.data() + 22) != 0 ? Le16(b.data() + 22) : Le32(b.data() + 36);
  // The volume is laid out as reserved sectors, FAT copies, fixed root, then data.
  g.data = g.reserved + g.fats * g.fat_sectors + g.root_sectors;
  if (g.fat_sectors == 0 || total <= g.data || total > v.sectors())
    return Fail(error, platform::kErrorUnrecognizedVolume, nullptr);
  g.clusters = (total - g.data) / g.spc;
  // The cluster count alone decides the type: 4084 clusters make FAT12, 4085 FAT16, and 65525
  // FAT32.
  g.bits = g.clusters < 4085 ? 12 : g.clusters < 65525 ? 16 : 32;
  if (g.bits == 32) {
    g.root_cluster = Le32(b.data() + 44);
    g.fsinfo = Le16(b.data() + 48);
    // The FSInfo sector must lie inside the reserved area, after the boot sector; any other value
    // is treated as none, and UpdateFsInfo then does nothing.
    if (g.fsinfo == 0 || g.fsinfo >= g.reserved) g.fsinfo = 0;
  }
  auto files = std::make_unique<FatFiles>(v, g);
  return files;
}

}  // namespace sim::files
