// exFAT volumes: folders of entry sets, file data through contiguous runs or
// FAT chains, new files (allocation bitmap, entry set with its checksum and
// name hash) and deleted ones, as the published exFAT standard lays them out.
#include <algorithm>
#include <array>
#include <set>

#include "lun_files_internal.h"

namespace sim::files {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kEntry = 32;
// Top bit of an entry's type byte. Clearing it deletes the entry but leaves the type non-zero,
// which matters because a type of 0 ends the folder.
constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kBitmapEntry = 0x81;
constexpr std::uint8_t kUpcaseEntry = 0x82;
constexpr std::uint8_t kFileEntry = 0x85;
constexpr std::uint8_t kStreamEntry = 0xC0;
constexpr std::uint8_t kNameEntry = 0xC1;
constexpr std::uint8_t kAllocationPossible = 0x01;
constexpr std::uint8_t kNoFatChain = 0x02;
constexpr std::size_t kNameUnitsPerEntry = 15;
// Never a valid cluster number, so a chain walk that tests Valid stops on it.
constexpr std::uint32_t kFatEnd = 0xFFFFFFFF;
constexpr std::uint16_t kAttrDirectory = 0x10;
constexpr std::uint16_t kAttrArchive = 0x20;

// The volume's layout, counted in sectors from its start, except for clusters, a count, and root,
// a cluster number. OpenExFat checks it before an ExFatFiles is built on it.
struct Geometry {
  std::uint32_t fat_offset = 0;
  std::uint32_t fat_length = 0;
  std::uint32_t fats = 1;
  std::uint32_t heap = 0;
  std::uint32_t clusters = 0;
  std::uint32_t root = 0;
  std::uint32_t spc = 0;

  std::uint32_t ClusterBytes() const { return spc * kSector; }
  // Cluster numbers start at 2, so cluster 2 lies at the heap's first sector. With 8 sectors per
  // cluster, cluster 5 lies at heap + 24. The number must be Valid first, as c - 2 wraps for 0 and
  // 1.
  std::uint64_t ClusterLba(std::uint32_t c) const { return heap + std::uint64_t{c - 2} * spc; }
  bool Valid(std::uint32_t c) const { return c >= 2 && c < clusters + 2; }
};

// Where a run of clusters lies: contiguous from `first`, or the FAT's chain.
struct Extent {
  std::uint32_t first = 0;
  std::uint64_t bytes = 0;
  bool no_fat_chain = false;
};

// One entry set of a folder.
struct Entry {
  std::u16string name;
  std::uint16_t attributes = 0;
  Extent data;
  // Bytes from here up to data.bytes are allocated but hold no file data; Read answers them with
  // zeros.
  std::uint64_t valid_bytes = 0;
  std::size_t slot = 0;   // the file entry
  std::size_t slots = 0;  // with its secondary entries
};

// A folder held in memory: bytes is the content of clusters, in the same order. WriteFolder relies
// on bytes being exactly one cluster long for each number in the list, so the two must grow
// together.
struct Folder {
  Bytes bytes;
  std::vector<std::uint32_t> clusters;
  bool root = false;
};

// Rotates the sum right by one bit and adds the next byte, over the whole entry set. Bytes 2 and 3
// are left out because the result is stored there. A sum of 1 followed by a zero byte gives
// 0x8000.
std::uint16_t SetChecksum(const std::uint8_t* set, std::size_t bytes) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
  }
  return sum;
}

// Works on cached copies of the FAT, the allocation bitmap and the up-case table. Changes go to
// the caches first and note the touched sectors; nothing of them reaches the volume until
// FlushTables. Folders are not cached: they are read, changed in memory and written back whole.
class ExFatFiles : public FolderFiles<ExFatFiles, Folder, Entry> {
  // The base class calls the private hooks below (RootOf, FolderOf, EntriesOf, Find, DataBytes),
  // so it needs access to them.
  friend FolderFiles;

 public:
  ExFatFiles(const VolumeSectors& v, const Geometry& g) : FolderFiles(v), g_(g) {}

  std::optional<std::size_t> Read(std::u16string_view path, std::uint64_t offset,
                                  std::span<std::uint8_t> out, std::uint32_t& error) override {
    const auto found = LookupFile(path, error);
    if (!found) return std::nullopt;
    const Entry& e = found->second;
    // Reading at or past the end of the file succeeds with zero bytes. The test also keeps the
    // subtraction in the next line from wrapping.
    if (offset >= e.data.bytes) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), e.data.bytes - offset));
    const auto clusters = Clusters(e.data, error);
    if (!clusters) return std::nullopt;
    const std::uint32_t cb = g_.ClusterBytes();
    Bytes cluster(cb);
    // Goes cluster by cluster. With 4096-byte clusters, 6000 bytes from offset 5000 become 3192
    // bytes from position 904 of the cluster with index 1, then 2808 bytes from the start of index
    // 2.
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = offset + done;
      const std::size_t from = static_cast<std::size_t>(at % cb);
      const std::size_t take = std::min(n - done, cb - from);
      if (at >= e.valid_bytes) {
        std::fill_n(out.begin() + done, take, 0);  // past the valid data: zeros
      } else {
        const std::size_t index = static_cast<std::size_t>(at / cb);
        if (index >= clusters->size()) return Fail(error, platform::kErrorIoDevice, std::nullopt);
        if (!v_.Read(g_.ClusterLba((*clusters)[index]), cluster, error)) return std::nullopt;
        std::copy_n(cluster.begin() + from, take, out.begin() + done);
      }
      done += take;
    }
    return n;
  }

  bool Create(std::u16string_view path, std::uint64_t size, const platform::FileSource& source,
              std::uint32_t& error) override {
    std::vector<std::u16string> names;
    std::u16string name;
    if (!SplitNewPath(path, names, name, error)) return false;
    // Drops what an earlier Create reserved, as one that failed midway may have left clusters here
    // that were never marked in the bitmap.
    taken_.clear();
    if (!LoadTables(error)) return false;
    auto folder = OpenFolder(names, error);
    if (!folder) return false;
    if (FindEntry(ParseFolder(folder->bytes), name)) return Fail(error, platform::kErrorFileExists, false);
    // One file entry, one stream entry and a name entry for each 15 characters begun: a
    // 20-character name takes 4 slots.
    const std::size_t slots = 2 + (name.size() + kNameUnitsPerEntry - 1) / kNameUnitsPerEntry;
    auto at = FreeSlots(folder->bytes, slots);
    if (!at && !GrowRoot(*folder, error)) return false;
    // Growing adds a single cluster, which can still be too little: a 512-byte cluster brings 16
    // slots, while a 225-character name needs 17. The search is therefore repeated and its result
    // tested again.
    if (!at) at = FreeSlots(folder->bytes, slots);
    if (!at) return Fail(error, platform::kErrorDiskFull, false);
    const std::uint32_t cb = g_.ClusterBytes();
    // An empty file gets no clusters; its entry then keeps 0 as the first cluster.
    const auto count = static_cast<std::uint32_t>((size + cb - 1) / cb);
    const auto data = Allocate(count, error);
    if (!data) return false;
    // The order is data, then bitmap and FAT, then the folder. If a step fails, the name is not
    // yet on the volume, so no entry points to clusters that are unwritten or still marked free.
    if (!WriteData(data->clusters, size, source, error)) return false;
    for (std::uint32_t c : data->clusters) SetBit(c, true);
    if (!data->contiguous) Link(data->clusters);
    if (!FlushTables(error)) return false;
    const Bytes set = EntrySet(name, size, data->clusters.empty() ? 0 : data->clusters.front(),
                               data->contiguous);
    std::copy(set.begin(), set.end(), folder->bytes.begin() + *at * kEntry);
    return WriteFolder(*folder, error);
  }

  bool Delete(std::u16string_view path, std::uint32_t& error) override {
    auto found = LookupFile(path, error);
    if (!found) return false;
    auto& [held, entry] = *found;
    Folder* folder = &held;
    const Entry* e = &entry;
    // The cluster list must be taken before any FAT entry is cleared, because for a chained file
    // those entries are the only record of where it lies.
    const auto clusters = Clusters(e->data, error);
    if (!clusters) return false;
    // Turns 0x85, 0xC0 and 0xC1 into 0x05, 0x40 and 0x41. ParseFolder skips these and goes on to
    // the files behind them, and FreeSlots may reuse them.
    for (std::size_t s = e->slot; s < e->slot + e->slots; ++s) folder->bytes[s * kEntry] &= ~kInUse;
    // The reverse of Create: the entry goes first and the clusters are freed after it, so a
    // failure in between leaves clusters marked used rather than a live entry over free ones.
    if (!WriteFolder(*folder, error)) return false;
    for (std::uint32_t c : *clusters) {
      SetBit(c, false);
      // A run flagged as having no chain is not described by the FAT, so its FAT entries are left
      // alone.
      if (!e->data.no_fat_chain) SetFat(c, 0);
    }
    return FlushTables(error);
  }

 private:
  // --- what the shared folder walk needs ---
  std::optional<Folder> RootOf(std::uint32_t& error) {
    // Tables are loaded here and not in Root, because LoadTables itself calls Root to find them.
    // Delete depends on this for the bitmap it changes.
    if (!LoadTables(error)) return std::nullopt;
    return Root(error);
  }
  std::optional<Folder> FolderOf(const Entry& e, std::uint32_t& error) {
    const auto clusters = Clusters(e.data, error);
    if (!clusters) return std::nullopt;
    auto bytes = ReadClusters(*clusters, error);
    if (!bytes) return std::nullopt;
    // Marked as not the root, which makes GrowRoot refuse it.
    return Folder{std::move(*bytes), *clusters, false};
  }
  std::vector<Entry> EntriesOf(const Folder& f) const { return ParseFolder(f.bytes); }
  const Entry* Find(const std::vector<Entry>& entries, std::u16string_view name) const {
    return FindEntry(entries, name);
  }
  static std::uint64_t DataBytes(const Entry& e) { return e.data.bytes; }

  // --- the FAT, the allocation bitmap and the up-case table ---
  bool LoadFat(std::uint32_t& error) {
    if (!fat_.empty()) return true;
    auto fat = v_.ReadSectors(g_.fat_offset, g_.fat_length, error);
    if (!fat) return false;
    fat_ = std::move(*fat);
    return true;
  }

  // A number past the table reads as the end of the chain, so a damaged link ends the walk instead
  // of reading outside fat_.
  std::uint32_t GetFat(std::uint32_t n) const {
    const std::size_t at = std::size_t{n} * 4;
    return at + 4 <= fat_.size() ? Le32(fat_.data() + at) : kFatEnd;
  }

  void SetFat(std::uint32_t n, std::uint32_t value) {
    const std::size_t at = std::size_t{n} * 4;
    if (at + 4 > fat_.size()) return;
    PutLe32(fat_.data() + at, value);
    // Notes the sector within one FAT copy. With 512-byte sectors, cluster 300 has its entry at
    // byte 1200, in sector 2.
    fat_dirty_.insert(static_cast<std::uint32_t>(at / kSector));
  }

  // The clusters of a run; a chained run follows the FAT (a first cluster
  // whose entry is free counts as contiguous, as some formatters leave the
  // system files).
  std::optional<std::vector<std::uint32_t>> Clusters(const Extent& x, std::uint32_t& error) {
    std::vector<std::uint32_t> out;
    if (x.first == 0 || x.bytes == 0) return out;
    const std::uint32_t cb = g_.ClusterBytes();
    const std::uint64_t count = (x.bytes + cb - 1) / cb;
    // Bounds the list before it is built: a damaged length cannot ask for more clusters than the
    // volume has.
    if (count > g_.clusters) return Fail(error, platform::kErrorIoDevice, std::nullopt);
    if (!LoadFat(error)) return std::nullopt;
    if (x.no_fat_chain || GetFat(x.first) == 0) {
      if (!g_.Valid(x.first) || x.first - 2 + count > g_.clusters)
        return Fail(error, platform::kErrorIoDevice, std::nullopt);
      for (std::uint32_t i = 0; i < count; ++i) out.push_back(x.first + i);
      return out;
    }
    // Stops at the count the length calls for, so a FAT that loops cannot hold it here. A chain
    // that ends early is an error, not a shorter file.
    for (std::uint32_t c = x.first; g_.Valid(c) && out.size() < count; c = GetFat(c)) out.push_back(c);
    if (out.size() < count) return Fail(error, platform::kErrorIoDevice, std::nullopt);
    return out;
  }

  // Follows the FAT to its end with no length to go by, as the root folder has no entry that
  // records its size. A loop is caught once the list holds more clusters than the volume.
  std::optional<std::vector<std::uint32_t>> Chain(std::uint32_t first, std::uint32_t& error) {
    if (!LoadFat(error)) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = first; g_.Valid(c); c = GetFat(c)) {
      if (out.size() > g_.clusters) return Fail(error, platform::kErrorIoDevice, std::nullopt);
      out.push_back(c);
    }
    return out;
  }

  // A non-empty bitmap_ is the sign that loading was done. Bit, SetBit and Allocate index the
  // bitmap unchecked, so this must have succeeded before they run.
  bool LoadTables(std::uint32_t& error) {
    if (!bitmap_.empty()) return true;
    auto root = Root(error);
    if (!root || !LoadFat(error)) return false;
    Extent bitmap, upcase;
    for (std::size_t at = 0; at + kEntry <= root->bytes.size(); at += kEntry) {
      const std::uint8_t* e = root->bytes.data() + at;
      if (e[0] == 0) break;
      // The first entry of each kind wins. No chain flag is passed on, so Clusters decides from
      // the FAT whether the table is contiguous.
      if (e[0] == kBitmapEntry && bitmap.first == 0) bitmap = {Le32(e + 20), Le64(e + 24), false};
      if (e[0] == kUpcaseEntry && upcase.first == 0) upcase = {Le32(e + 20), Le64(e + 24), false};
    }
    const auto bitmap_clusters = Clusters(bitmap, error);
    // The bitmap needs a bit for every cluster; a shorter one would let Bit and SetBit run past
    // its end.
    if (!bitmap_clusters || bitmap_clusters->empty() || bitmap.bytes * 8 < g_.clusters)
      return Fail(error, platform::kErrorUnrecognizedVolume, false);
    bitmap_clusters_ = *bitmap_clusters;
    auto bytes = ReadClusters(bitmap_clusters_, error);
    if (!bytes) return false;
    bitmap_ = std::move(*bytes);
    return LoadUpcase(upcase, error);
  }

  // The up-case table: runs of mappings, 0xFFFF n skipping n identical ones.
  bool LoadUpcase(const Extent& x, std::uint32_t& error) {
    // Starts with each character mapped to itself, so the ranges the table skips, or does not
    // reach, need no further work.
    for (std::size_t c = 0; c < upcase_.size(); ++c) upcase_[c] = static_cast<char16_t>(c);
    const auto clusters = Clusters(x, error);
    if (!clusters) return false;
    const auto bytes = ReadClusters(*clusters, error);
    if (!bytes) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(x.bytes, bytes->size())) / 2;
    std::size_t ch = 0;
    for (std::size_t i = 0; i < n && ch < upcase_.size(); ++i) {
      const std::uint16_t v = Le16(bytes->data() + 2 * i);
      if (v == 0xFFFF && i + 1 < n) {
        // The unit after 0xFFFF is a count, consumed here by the pre-increment. At ch = 0, the
        // pair 0xFFFF, 0x0061 moves on to the letter a. A 0xFFFF in last place has no count and is
        // stored as a plain mapping.
        ch += Le16(bytes->data() + 2 * ++i);
      } else {
        upcase_[ch++] = static_cast<char16_t>(v);
      }
    }
    upcase_loaded_ = true;
    return true;
  }

  // Until the table is loaded only a to z are folded. The array has an entry for every 16-bit
  // value, so the index needs no check.
  char16_t Up(char16_t c) const { return upcase_loaded_ ? upcase_[c] : (c >= u'a' && c <= u'z' ? c - 32 : c); }

  bool SameName(std::u16string_view a, std::u16string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (Up(a[i]) != Up(b[i])) return false;
    return true;
  }

  // The same rotate-and-add as SetChecksum, over the up-cased name with the low byte of each
  // character first. Names that SameName calls equal therefore get the same hash.
  std::uint16_t NameHash(std::u16string_view name) const {
    std::uint16_t hash = 0;
    for (char16_t c : name) {
      const char16_t u = Up(c);
      for (std::uint8_t byte : {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)})
        hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
    }
    return hash;
  }

  // Bit 0 of byte 0 is cluster 2; cluster 11 is bit 1 of byte 1.
  bool Bit(std::uint32_t c) const { return (bitmap_[(c - 2) / 8] >> ((c - 2) % 8)) & 1; }
  void SetBit(std::uint32_t c, bool used) {
    const std::uint32_t i = c - 2;
    if (used)
      bitmap_[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    else
      bitmap_[i / 8] &= static_cast<std::uint8_t>(~(1u << (i % 8)));
    bitmap_dirty_.insert(i / 8 / kSector);
  }

  struct Allocation {
    std::vector<std::uint32_t> clusters;
    bool contiguous = true;
  };

  // `count` free clusters: the first free run that holds them all, else the
  // first free ones wherever they lie (then chained in the FAT).
  std::optional<Allocation> Allocate(std::uint32_t count, std::uint32_t& error) {
    Allocation a;
    if (count == 0) return a;
    // Clusters handed out during this Create count as used although their bitmap bits may not be
    // set yet: file data is marked only after it has been written.
    const auto is_free = [&](std::uint32_t c) { return !Bit(c) && taken_.count(c) == 0; };
    std::uint32_t run = 0;
    for (std::uint32_t c = 2; g_.Valid(c); ++c) {
      run = is_free(c) ? run + 1 : 0;
      // The run ends at c, so it began at c + 1 - count: with count 3 and c = 9 it is clusters 7,
      // 8 and 9.
      if (run == count) {
        for (std::uint32_t k = c + 1 - count; k <= c; ++k) a.clusters.push_back(k);
        taken_.insert(a.clusters.begin(), a.clusters.end());
        return a;
      }
    }
    // No single run is long enough, though the free clusters together may be. Nothing is reserved
    // unless the full count is found.
    a.contiguous = false;
    for (std::uint32_t c = 2; g_.Valid(c) && a.clusters.size() < count; ++c)
      if (is_free(c)) a.clusters.push_back(c);
    if (a.clusters.size() < count) return Fail(error, platform::kErrorDiskFull, std::nullopt);
    taken_.insert(a.clusters.begin(), a.clusters.end());
    return a;
  }

  void Link(const std::vector<std::uint32_t>& chain) {
    for (std::size_t i = 0; i < chain.size(); ++i)
      SetFat(chain[i], i + 1 < chain.size() ? chain[i + 1] : kFatEnd);
  }

  bool FlushTables(std::uint32_t& error) {
    // Every FAT copy gets the same sectors, though only the first is ever read. The dirty list is
    // cleared after all copies are written, so a failed write leaves it in place.
    for (std::uint32_t copy = 0; copy < g_.fats; ++copy)
      for (std::uint32_t s : fat_dirty_)
        if (!v_.Write(g_.fat_offset + std::uint64_t{copy} * g_.fat_length + s,
                      std::span(fat_).subspan(std::size_t{s} * kSector, kSector), error))
          return false;
    fat_dirty_.clear();
    const std::uint32_t per_cluster = g_.spc;
    for (std::uint32_t s : bitmap_dirty_) {
      // A dirty number counts sectors within the bitmap, whose clusters need not be adjacent. With
      // 8 sectors per cluster, sector 19 is sector 3 of the bitmap's third cluster.
      const std::uint32_t cluster = bitmap_clusters_.at(s / per_cluster);
      if (!v_.Write(g_.ClusterLba(cluster) + s % per_cluster,
                    std::span(bitmap_).subspan(std::size_t{s} * kSector, kSector), error))
        return false;
    }
    bitmap_dirty_.clear();
    return true;
  }


  Bytes EntrySet(std::u16string_view name, std::uint64_t size, std::uint32_t first, bool contiguous) const {
    const std::size_t names = (name.size() + kNameUnitsPerEntry - 1) / kNameUnitsPerEntry;
    Bytes b((2 + names) * kEntry, 0);
    std::uint8_t* file = b.data();
    file[0] = kFileEntry;
    // Counts the entries after this one: the stream entry and the name entries.
    file[1] = static_cast<std::uint8_t>(1 + names);
    PutLe16(file + 4, kAttrArchive);
    const std::uint32_t stamp = (std::uint32_t{kDosDate} << 16) | kDosTime;
    PutLe32(file + 8, stamp);
    PutLe32(file + 12, stamp);
    PutLe32(file + 16, stamp);
    std::uint8_t* stream = b.data() + kEntry;
    stream[0] = kStreamEntry;
    // An empty file has no first cluster and so does not get the contiguous flag, even though
    // Allocate reports it as contiguous.
    stream[1] = static_cast<std::uint8_t>(kAllocationPossible | (contiguous && first != 0 ? kNoFatChain : 0));
    stream[3] = static_cast<std::uint8_t>(name.size());
    PutLe16(stream + 4, NameHash(name));
    // Valid length and data length are equal, as Create has written the whole file by now.
    PutLe64(stream + 8, size);
    PutLe32(stream + 20, first);
    PutLe64(stream + 24, size);
    for (std::size_t k = 0; k < names; ++k) {
      std::uint8_t* e = b.data() + (2 + k) * kEntry;
      e[0] = kNameEntry;
      for (std::size_t i = 0; i < kNameUnitsPerEntry; ++i) {
        const std::size_t unit = k * kNameUnitsPerEntry + i;
        PutLe16(e + 2 + 2 * i, unit < name.size() ? name[unit] : 0);
      }
    }
    // Must come last: the checksum covers the name hash, the lengths and the name entries.
    PutLe16(file + 2, SetChecksum(b.data(), b.size()));
    return b;
  }

  // --- folders ---
  std::optional<Bytes> ReadClusters(const std::vector<std::uint32_t>& clusters, std::uint32_t& error) {
    Bytes b(clusters.size() * g_.ClusterBytes());
    for (std::size_t i = 0; i < clusters.size(); ++i)
      if (!v_.Read(g_.ClusterLba(clusters[i]), std::span(b).subspan(i * g_.ClusterBytes(), g_.ClusterBytes()), error))
        return std::nullopt;
    return b;
  }

  std::optional<Folder> Root(std::uint32_t& error) {
    const auto chain = Chain(g_.root, error);
    if (!chain || chain->empty()) return std::nullopt;
    auto bytes = ReadClusters(*chain, error);
    if (!bytes) return std::nullopt;
    return Folder{std::move(*bytes), *chain, true};
  }

  // Collects the file sets in use, up to the first entry of type 0. Sets without a stream entry,
  // or reaching past the folder's end, are passed over. The slot numbers kept in each Entry are
  // what Delete uses to find the set again.
  std::vector<Entry> ParseFolder(const Bytes& b) const {
    std::vector<Entry> out;
    const std::size_t slots = b.size() / kEntry;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const std::uint8_t* e = b.data() + slot * kEntry;
      if (e[0] == 0) break;
      if (e[0] != kFileEntry) continue;
      const std::size_t secondary = e[1];
      // A set needs at least a stream and one name entry. The second test keeps the reads of the
      // secondary entries inside the buffer.
      if (secondary < 2 || slot + secondary >= slots) continue;
      const std::uint8_t* stream = e + kEntry;
      if (stream[0] != kStreamEntry) continue;
      Entry entry;
      entry.attributes = Le16(e + 4);
      entry.slot = slot;
      entry.slots = secondary + 1;
      entry.data = {Le32(stream + 20), Le64(stream + 24), (stream[1] & kNoFatChain) != 0};
      entry.valid_bytes = Le64(stream + 8);
      const std::size_t length = stream[3];
      for (std::size_t k = 2; k <= secondary && entry.name.size() < length; ++k) {
        const std::uint8_t* n = e + k * kEntry;
        if (n[0] != kNameEntry) break;
        for (std::size_t i = 0; i < kNameUnitsPerEntry && entry.name.size() < length; ++i)
          entry.name.push_back(static_cast<char16_t>(Le16(n + 2 + 2 * i)));
      }
      out.push_back(std::move(entry));
      // Jumps over the secondary entries; the loop's own increment then moves to the next set.
      slot += secondary;
    }
    return out;
  }

  // The result points into the vector passed in and is only good while that lives. Create passes a
  // temporary and so tests the result for null and nothing more.
  const Entry* FindEntry(const std::vector<Entry>& entries, std::u16string_view name) const {
    for (const Entry& e : entries)
      if (SameName(e.name, name)) return &e;
    return nullptr;
  }

  static std::optional<std::size_t> FreeSlots(const Bytes& b, std::size_t count) {
    std::size_t run = 0;
    for (std::size_t slot = 0; slot < b.size() / kEntry; ++slot) {
      // Deleted entries and never-used ones both have the in-use bit clear, so a run may span the
      // two. With count 3 and a run ending at slot 7, the answer is slot 5.
      run = (b[slot * kEntry] & kInUse) == 0 ? run + 1 : 0;
      if (run == count) return slot + 1 - run;
    }
    return std::nullopt;
  }

  // One zeroed cluster more at the end of the root folder; a full sub-folder
  // (whose size its parent's entry keeps) is not grown.
  bool GrowRoot(Folder& f, std::uint32_t& error) {
    if (!f.root) return Fail(error, platform::kErrorDiskFull, false);
    const auto extra = Allocate(1, error);
    if (!extra) return false;
    const std::uint32_t c = extra->clusters.front();
    const Bytes zero(g_.ClusterBytes(), 0);
    // The zeros are written before the cluster is linked, so old content in it can never be read
    // as folder entries.
    if (!v_.Write(g_.ClusterLba(c), zero, error)) return false;
    SetBit(c, true);
    SetFat(f.clusters.back(), c);
    SetFat(c, kFatEnd);
    if (!FlushTables(error)) return false;
    // The folder in memory follows only after the tables are on the volume. It gains the cluster
    // and its zero bytes together, giving FreeSlots room to find and WriteFolder a matching list.
    f.clusters.push_back(c);
    f.bytes.resize(f.bytes.size() + g_.ClusterBytes(), 0);
    return true;
  }

  bool WriteFolder(const Folder& f, std::uint32_t& error) {
    for (std::size_t i = 0; i < f.clusters.size(); ++i)
      if (!v_.Write(g_.ClusterLba(f.clusters[i]),
                    std::span(f.bytes).subspan(i * g_.ClusterBytes(), g_.ClusterBytes()), error))
        return false;
    return true;
  }

  Geometry g_;
  // The first FAT copy, read whole on first use; empty means not loaded yet.
  Bytes fat_;
  std::set<std::uint32_t> fat_dirty_;
  Bytes bitmap_;
  // Where the bitmap itself lies, kept so that FlushTables can write back single sectors.
  std::vector<std::uint32_t> bitmap_clusters_;
  std::set<std::uint32_t> bitmap_dirty_;  // bitmap sectors changed
  std::set<std::uint32_t> taken_;         // allocated by the running Create
  std::array<char16_t, 65536> upcase_{};
  bool upcase_loaded_ = false;
};

}  // namespace

// Reads the geometry from the boot sector b, which must hold at least 111 bytes, and refuses a
// volume whose clusters would not fit. The FAT, bitmap and up-case table are not read until a file
// is asked for.
std::unique_ptr<LunFiles> OpenExFat(const VolumeSectors& v, std::span<const std::uint8_t> b,
                                    std::uint32_t& error) {
  // Bytes 108 and 109 are powers of two: 9 means 512-byte sectors, the only size taken, and at
  // most 16 allows clusters of up to 65536 sectors, or 32 MiB.
  if (b[108] != 9 || b[109] > 16) return Fail(error, platform::kErrorUnrecognizedVolume, nullptr);
  Geometry g;
  g.fat_offset = Le32(b.data() + 80);
  g.fat_length = Le32(b.data() + 84);
  g.heap = Le32(b.data() + 88);
  g.clusters = Le32(b.data() + 92);
  g.root = Le32(b.data() + 96);
  g.fats = b[110] == 2 ? 2 : 1;
  g.spc = 1u << b[109];
  // Computed in 64 bits, since cluster count times cluster size can exceed 32. This check is what
  // lets the rest of the code turn any Valid cluster into a sector without testing it against the
  // volume's end.
  if (g.fat_length == 0 || std::uint64_t{g.heap} + std::uint64_t{g.clusters} * g.spc > v.sectors() ||
      !g.Valid(g.root))
    return Fail(error, platform::kErrorUnrecognizedVolume, nullptr);
  return std::make_unique<ExFatFiles>(v, g);
}

}  // namespace sim::files
