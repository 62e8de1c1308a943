/*
 * Builds a simulated USB tree from a board profile. LoadBoardFile reads and parses the file, then
 * LoadBoard sets the tree-wide values, adds the controllers and an optional system disk, and lets
 * PlugAll plug the hubs and drives. One Reader serves all the section readers; it records the
 * first bad value in BoardLoad::error and hands back a fallback, so a section is read to its end
 * and failed() is checked before its spec is plugged. A failed load does not undo what was already
 * added to the tree.
 */
#include "sim/board.h"

#include <optional>
#include <vector>

#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace sim {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Splits at commas and trims spaces around each item, while spaces inside an item stay and empty
// items vanish: " a b ,, c" gives "a b" and "c".
std::vector<std::u16string> List(std::u16string_view text) {
  std::vector<std::u16string> out;
  std::u16string item;
  auto flush = [&] {
    while (!item.empty() && item.back() == u' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    item.clear();
  };
  for (char16_t c : text) {
    if (c == u',') {
      flush();
    } else if (c != u' ' || !item.empty()) {
      item.push_back(c);
    }
  }
  flush();
  return out;
}

// Takes digits alone, so a sign, a space or a stray letter gives nullopt. The limit of ten
// characters, counted after an optional 0x, fits the largest 32-bit decimal, 4294967295, and keeps
// the 64-bit sum from overflowing (ten hex digits need 40 bits), which makes the range check at
// the end exact.
std::optional<std::uint32_t> ParseNumber(std::u16string_view text, int base) {
  if (base == 16 && text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t c : text) {
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Reads one section; remembers the first bad value.
class Reader {
 public:
  // Keeps references only: the document and the load must outlive the reader.
  Reader(const platform::ProfileDocument& doc, BoardLoad& load) : doc_(doc), load_(load) {}

  // A section without any keys counts as missing.
  bool Has(std::u16string_view section) const { return !doc_.Keys(section).empty(); }

  std::u16string Text(std::u16string_view section, std::u16string_view key,
                      std::u16string_view fallback = {}) const {
    return platform::ProfileStringValue(doc_.RawValue(section, key), fallback, 260);
  }

  // An empty value yields the fallback without an error. A malformed value, or one above `max`, is
  // recorded and yields the fallback too, so callers can go on reading. There is no lower limit: 0
  // passes.
  std::uint32_t Number(std::u16string_view section, std::u16string_view key, std::uint32_t fallback,
                       std::uint32_t max, int base = 10) {
    const std::u16string text = Text(section, key);
    if (text.empty()) return fallback;
    std::optional<std::uint32_t> v = ParseNumber(text, base);
    if (!v || *v > max) {
      Fail(section, key, text);
      return fallback;
    }
    return *v;
  }

  // Goes through Number with a maximum of 1, so "true" or 2 is a bad value.
  bool Flag(std::u16string_view section, std::u16string_view key, bool fallback) {
    return Number(section, key, fallback ? 1 : 0, 1) != 0;
  }

  // The error text doubles as the failure flag that failed() tests.
  void Fail(std::u16string_view section, std::u16string_view key, std::u16string_view text) {
    if (!load_.error.empty()) return;
    load_.error = platform::Format(u"[%s] %s=%s: bad value", section, key, text);
  }
  bool failed() const { return !load_.error.empty(); }
  const platform::ProfileDocument& doc() const { return doc_; }

 private:
  const platform::ProfileDocument& doc_;
  BoardLoad& load_;
};

VolumeSpec ReadVolume(Reader& r, std::u16string_view s) {
  VolumeSpec v;
  v.label = r.Text(s, u"Label");
  v.file_system = r.Text(s, u"FileSystem", u"FAT32");
  v.serial_number = r.Number(s, u"SerialNumber", v.serial_number, 0xFFFFFFFFu, 16);
  v.bytes_per_sector = r.Number(s, u"BytesPerSector", 512, 4096);
  v.sectors_per_cluster = r.Number(s, u"SectorsPerCluster", 64, 256);
  // Sizes are given in MiB and kept as whole clusters, rounded down. With 512-byte sectors and 64
  // sectors per cluster a cluster has 32768 bytes, so TotalMiB=1024 gives 1073741824 / 32768 =
  // 32768 clusters.
  const std::uint64_t cluster = std::uint64_t{v.bytes_per_sector} * v.sectors_per_cluster;
  const std::uint64_t total = r.Number(s, u"TotalMiB", 0, 16 * 1024 * 1024) * kMiB;
  const std::uint64_t free_bytes = r.Number(s, u"FreeMiB", 0, 16 * 1024 * 1024) * kMiB;
  // A sector or cluster size of 0 passes the range check; this guard avoids dividing by it and
  // leaves the cluster counts as the spec starts them.
  if (cluster != 0) {
    v.total_clusters = static_cast<std::uint32_t>(total / cluster);
    // Capped at the total, so a FreeMiB above TotalMiB means a wholly free volume.
    v.free_clusters = static_cast<std::uint32_t>(std::min(free_bytes, total) / cluster);
  }
  const std::u16string letter = r.Text(s, u"Letter");
  // One bare character is expected: "E:" is a bad value, and an empty one leaves the spec's own
  // letter.
  if (letter.size() > 1) r.Fail(s, u"Letter", letter);
  if (letter.size() == 1) v.letter = letter[0];
  const std::u16string mount = r.Text(s, u"Mount", u"OnArrival");
  if (platform::EqualsNoCase(mount, u"Later")) {
    v.mount = MountMode::kLater;
  } else if (!platform::EqualsNoCase(mount, u"OnArrival")) {
    r.Fail(s, u"Mount", mount);
  }
  v.mount_delay = platform::Millis(r.Number(s, u"MountDelayMs", 0, 3'600'000));
  return v;
}

LunSpec ReadLun(Reader& r, std::u16string_view s) {
  LunSpec l;
  const std::u16string kind = r.Text(s, u"Kind", u"Disk");
  if (platform::EqualsNoCase(kind, u"CdRom")) {
    l.kind = LunKind::kCdrom;
  } else if (!platform::EqualsNoCase(kind, u"Disk")) {
    r.Fail(s, u"Kind", kind);
  }
  l.removable = r.Flag(s, u"Removable", true);
  l.vendor = r.Text(s, u"Vendor", l.vendor);
  l.product = r.Text(s, u"Product", l.product);
  l.revision = r.Text(s, u"Revision", l.revision);
  // Each listed name is itself a section to read, and the list order becomes the order in the
  // spec.
  for (const std::u16string& v : List(r.Text(s, u"Volumes"))) l.volumes.push_back(ReadVolume(r, v));
  return l;
}

// An absent key keeps the value HubSpec starts with. The maximum given to Number is what makes
// each narrowing cast lossless.
HubSpec ReadHub(Reader& r, std::u16string_view s) {
  HubSpec h;
  h.ports = static_cast<std::uint8_t>(r.Number(s, u"Ports", h.ports, 15));
  h.vid = static_cast<std::uint16_t>(r.Number(s, u"VID", h.vid, 0xFFFF, 16));
  h.pid = static_cast<std::uint16_t>(r.Number(s, u"PID", h.pid, 0xFFFF, 16));
  h.serial = r.Text(s, u"Serial");
  h.manufacturer = r.Text(s, u"Manufacturer");
  h.product = r.Text(s, u"Product", h.product);
  h.speed = static_cast<std::uint8_t>(r.Number(s, u"Speed", h.speed, 3));
  return h;
}

DeviceSpec ReadDrive(Reader& r, std::u16string_view s) {
  DeviceSpec d;
  d.vid = static_cast<std::uint16_t>(r.Number(s, u"VID", d.vid, 0xFFFF, 16));
  d.pid = static_cast<std::uint16_t>(r.Number(s, u"PID", d.pid, 0xFFFF, 16));
  d.bcd_device = static_cast<std::uint16_t>(r.Number(s, u"BcdDevice", d.bcd_device, 0xFFFF, 16));
  d.serial = r.Text(s, u"Serial");
  d.manufacturer = r.Text(s, u"Manufacturer");
  d.product = r.Text(s, u"Product");
  d.speed = static_cast<std::uint8_t>(r.Number(s, u"Speed", d.speed, 3));
  d.max_power = static_cast<std::uint8_t>(r.Number(s, u"MaxPower", d.max_power, 255));
  const std::vector<std::u16string> luns = List(r.Text(s, u"Luns"));
  // Listed units replace the ones DeviceSpec starts with; an absent or empty list keeps those.
  if (!luns.empty()) d.luns.clear();
  for (const std::u16string& l : luns) d.luns.push_back(ReadLun(r, l));
  return d;
}

// Hubs are plugged before drives, each in listed order, so a port behind a board hub exists once
// it is needed, provided that hub is listed earlier. Stops at the first failure; nodes plugged
// until then stay in the tree and in load.nodes.
bool PlugAll(UsbTree& tree, Reader& r, BoardLoad& load, const TargetFactory& factory, const std::string& folder) {
  for (const std::u16string& hub : List(r.Text(u"Board", u"Hubs"))) {
    const std::u16string port = r.Text(hub, u"Port");
    HubSpec spec = ReadHub(r, hub);
    if (r.failed()) return false;
    const UsbTree::NodeId id = tree.PlugHub(port, spec);
    if (id == 0) {
      load.error = platform::Format(u"[%s] Port=%s: no such free port", hub, port);
      return false;
    }
    load.nodes[hub] = id;
  }
  for (const std::u16string& drive : List(r.Text(u"Board", u"Drives"))) {
    const std::u16string port = r.Text(drive, u"Port");
    DeviceSpec spec = ReadDrive(r, drive);
    if (r.failed()) return false;
    if (factory) {
      std::u16string refusal;
      // The factory declines a drive by writing a reason to `refusal`, a local string, so it must
      // not keep that pointer after the call.
      spec.target = factory(BoardDrive{drive, port, &r.doc(), folder, &refusal});
      if (!refusal.empty()) {
        load.error = platform::Format(u"[%s]: %s", drive, refusal);
        return false;
      }
    }
    const UsbTree::NodeId id = tree.PlugDevice(port, std::move(spec));
    if (id == 0) {
      load.error = platform::Format(u"[%s] Port=%s: no such free port", drive, port);
      return false;
    }
    load.nodes[drive] = id;
  }
  return true;
}

}  // namespace

BoardLoad LoadBoard(UsbTree& tree, const platform::ProfileDocument& board,
                    const TargetFactory& factory, const std::string& folder) {
  // Only the result of PlugAll is stored in load.ok, so each earlier return leaves it at its
  // starting value.
  BoardLoad load;
  Reader r(board, load);
  if (!r.Has(u"Board")) {
    load.error = u"[Board]: missing";
    return load;
  }
  load.name = r.Text(u"Board", u"Name");
  const std::uint32_t controllers = r.Number(u"Board", u"Controllers", 1, 8);
  tree.SetReenumerationGap(platform::Millis(r.Number(u"Board", u"ReenumerationGapMs", 0, 60'000)));
  const std::u16string system_disk = r.Text(u"Board", u"SystemDisk");
  if (system_disk.size() > 1 ||
      (system_disk.size() == 1 && !(system_disk[0] >= u'A' && system_disk[0] <= u'Z')))
    r.Fail(u"Board", u"SystemDisk", system_disk);
  // The sections are Controller0, Controller1 and so on; an absent one gives four root ports with
  // USB 3. A bad value found earlier in [Board] keeps the loop from adding any controller.
  for (std::uint32_t i = 0; i < controllers && !r.failed(); ++i) {
    const std::u16string s = platform::Format(u"Controller%u", i);
    const auto ports = static_cast<std::uint8_t>(r.Number(s, u"RootPorts", 4, 15));
    const bool usb3 = r.Flag(s, u"Usb3", true);
    if (!r.failed()) tree.AddHostController(ports, usb3);
  }
  if (r.failed()) return load;
  if (system_disk.size() == 1) {
    // Half of the clusters are free. The sector size stays at the spec's default; at 512 bytes the
    // disk would come to 0x01000000 * 8 * 512 bytes, or 64 GiB.
    VolumeSpec v;
    v.file_system = u"NTFS";
    v.total_clusters = 0x01000000;
    v.free_clusters = 0x00800000;
    v.sectors_per_cluster = 8;
    tree.AddSystemDisk(system_disk[0], v);
  }
  load.ok = PlugAll(tree, r, load, factory, folder);
  return load;
}

BoardLoad LoadBoardFile(UsbTree& tree, std::u16string_view path, const TargetFactory& factory) {
  std::optional<std::string> bytes = platform::ReadProfileBytes(path);
  if (!bytes) {
    BoardLoad load;
    load.error = platform::Format(u"%s: cannot be read", path);
    return load;
  }
  // The parsed document is a temporary that lives until LoadBoard returns, long enough for the
  // references and pointers handed out during the load.
  return LoadBoard(tree, platform::ProfileDocument::Parse(*bytes), factory,
                   platform::NativePath(path).parent_path().string());
}

}  // namespace sim
