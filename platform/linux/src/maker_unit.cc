#include "platform/linux/maker_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/linux/sysfs_names.h"
#include "platform/system_error.h"

namespace platform::linuxdev {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxProcFile = 4 << 20;
constexpr std::size_t kMaxLines = 100000;

// The kernel's escapes in mount and swap paths: "\040" and the like.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The blank-separated fields of a line, at most `max`.
std::vector<std::string_view> Fields(std::string_view line, std::size_t max) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size() && fields.size() < max) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

template <typename Visit>
void Lines(std::string_view text, Visit visit) {
  std::size_t count = 0;
  while (!text.empty() && count++ < kMaxLines) {
    const std::size_t end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// True when `path` is `dir` or lies below it (whole names compared).
bool AtOrBelow(std::string_view path, std::string_view dir) {
  if (dir == "/") return !path.empty() && path.front() == '/';
  return path == dir || (path.size() > dir.size() && path.substr(0, dir.size()) == dir &&
                         path[dir.size()] == '/');
}

bool Contains(const std::vector<UsbIdPair>& pairs, UsbIdPair p) {
  return std::find(pairs.begin(), pairs.end(), p) != pairs.end();
}

// The block device `dir` (named `name`): mounted at a system place, swap, held.
UnitVerdict CheckBlock(const SysfsReader& sys, const SystemUse& use, const fs::path& dir,
                       const std::string& name) {
  const std::optional<DeviceNumber> number = sys.DevNumber(dir / "dev");
  if (!number) return UnitVerdict::kUnreadable;
  for (const SystemUse::Mount& m : use.mounts) {
    const bool same = m.number == *number || (!m.source_name.empty() && m.source_name == name);
    if (same && SystemMountPoint(m.point)) return UnitVerdict::kSystemMount;
  }
  if (std::find(use.swap_names.begin(), use.swap_names.end(), name) != use.swap_names.end() ||
      std::find(use.swap_filesystems.begin(), use.swap_filesystems.end(), *number) !=
          use.swap_filesystems.end())
    return UnitVerdict::kSwap;
  const auto holders = sys.List(dir / "holders");
  if (!holders || !holders->empty()) return UnitVerdict::kHeld;
  return UnitVerdict::kMakerUnit;
}

}  // namespace

std::string_view VerdictText(UnitVerdict verdict) {
  switch (verdict) {
    case UnitVerdict::kMakerUnit:
      return "a USB drive of the maker";
    case UnitVerdict::kNotADevice:
      return "not a device";
    case UnitVerdict::kNotAUnit:
      return "not a unit of a USB drive";
    case UnitVerdict::kNotMassStorage:
      return "not a USB mass-storage interface";
    case UnitVerdict::kNotDiskOrCdrom:
      return "neither a disk nor a CD-ROM";
    case UnitVerdict::kOtherMaker:
      return "a drive of another maker";
    case UnitVerdict::kSystemMount:
      return "mounted at a system place";
    case UnitVerdict::kSwap:
      return "used as swap";
    case UnitVerdict::kHeld:
      return "held by another device";
    case UnitVerdict::kUnreadable:
      return "unreadable";
  }
  return "unknown";
}

std::vector<SystemUse::Mount> ParseMountInfo(std::string_view text) {
  std::vector<SystemUse::Mount> mounts;
  Lines(text, [&](std::string_view line) {
    // id parent major:minor root point options [tags...] - type source options
    const std::vector<std::string_view> f = Fields(line, 64);
    if (f.size() < 5) return;
    const std::optional<DeviceNumber> number = ParseDevNumber(f[2]);
    if (!number || f[4].empty() || f[4].front() != '/') return;
    SystemUse::Mount m;
    m.number = *number;
    m.point = Unescape(f[4]);
    const auto dash = std::find(f.begin() + 5, f.end(), std::string_view("-"));
    if (dash != f.end() && f.end() - dash > 2) {
      const std::string source = Unescape(*(dash + 2));
      if (source.rfind("/dev/", 0) == 0) m.source_name = fs::path(source).filename().string();
    }
    mounts.push_back(std::move(m));
  });
  return mounts;
}

void ParseSwaps(std::string_view text, SystemUse& use) {
  bool header = true;
  Lines(text, [&](std::string_view line) {
    if (std::exchange(header, false)) return;  // "Filename Type Size Used Priority"
    const std::vector<std::string_view> f = Fields(line, 2);
    if (f.size() < 2) return;
    const std::string path = Unescape(f[0]);
    if (f[1] == "partition") {
      use.swap_names.push_back(fs::path(path).filename().string());
      return;
    }
    // A swap file: the file system of the deepest mount that holds it.
    const SystemUse::Mount* holder = nullptr;
    for (const SystemUse::Mount& m : use.mounts)
      if (AtOrBelow(path, m.point) && (holder == nullptr || m.point.size() >= holder->point.size()))
        holder = &m;
    if (holder != nullptr) use.swap_filesystems.push_back(holder->number);
  });
}

SystemUse ReadSystemUse(const SystemRoots& roots) {
  SystemUse use;
  const SysfsReader proc(roots.proc);
  const std::optional<std::string> mountinfo = proc.Bytes(roots.proc / "self" / "mountinfo",
                                                         kMaxProcFile);
  if (!mountinfo) return use;
  use.mounts = ParseMountInfo(*mountinfo);
  use.readable = true;
  // A kernel without swap has no swaps file.
  if (const std::optional<std::string> swaps = proc.Bytes(roots.proc / "swaps", kMaxProcFile))
    ParseSwaps(*swaps, use);
  return use;
}

bool SystemMountPoint(std::string_view point) {
  if (point == "/") return true;
  for (std::string_view dir : {"/boot", "/usr", "/var", "/home"})
    if (AtOrBelow(point, dir)) return true;
  return false;
}

UnitCheck CheckUnitFolder(const SysfsReader& sys, const SystemUse& use,
                          const std::vector<UsbIdPair>& makers, const fs::path& unit_dir) {
  UnitCheck check;
  const fs::path unit = unit_dir.lexically_normal();
  const fs::path target = unit.parent_path();
  const fs::path host = target.parent_path();
  const fs::path interface = host.parent_path();
  const fs::path device = interface.parent_path();
  const std::optional<ScsiAddress> address = ParseScsiAddress(unit.filename().string());
  const std::optional<unsigned> target_host = ParseScsiTargetName(target.filename().string());
  const std::optional<unsigned> host_number = ParseScsiHostName(host.filename().string());
  const std::optional<UsbInterfaceName> i = ParseUsbInterfaceName(interface.filename().string());
  if (!SysfsReader(sys.root() / "devices").Inside(device) || !address || !target_host ||
      !host_number || *target_host != address->host || *host_number != address->host || !i ||
      i->device != device.filename().string())
    return check;
  check.unit = unit;

  const auto interface_class = sys.Number(interface / "bInterfaceClass", true, 0xFF);
  const std::optional<std::string> driver = sys.LinkName(interface / "driver");
  if (!interface_class) return check.verdict = UnitVerdict::kUnreadable, check;
  if (*interface_class != 0x08 || !driver || (*driver != "usb-storage" && *driver != "uas"))
    return check.verdict = UnitVerdict::kNotMassStorage, check;

  const auto vid = sys.Number(device / "idVendor", true, 0xFFFF);
  const auto pid = sys.Number(device / "idProduct", true, 0xFFFF);
  if (!vid || !pid) return check.verdict = UnitVerdict::kUnreadable, check;
  check.ids = UsbIdPair{static_cast<std::uint16_t>(*vid), static_cast<std::uint16_t>(*pid)};
  if (!Contains(makers, check.ids)) return check.verdict = UnitVerdict::kOtherMaker, check;

  const auto type = sys.Number(unit / "type", false, 0x1F);
  if (!type) return check.verdict = UnitVerdict::kUnreadable, check;
  if (*type != 0 && *type != 5) return check.verdict = UnitVerdict::kNotDiskOrCdrom, check;

  if (!use.readable) return check.verdict = UnitVerdict::kUnreadable, check;
  const fs::path block = unit / "block";
  for (const std::string& disk : sys.List(block).value_or(std::vector<std::string>{})) {
    const UnitVerdict v = CheckBlock(sys, use, block / disk, disk);
    if (v != UnitVerdict::kMakerUnit) return check.verdict = v, check;
    const auto parts = sys.List(block / disk);
    if (!parts) return check.verdict = UnitVerdict::kUnreadable, check;
    for (const std::string& part : *parts) {
      const fs::path p = block / disk / part;
      if (!sys.IsFolder(p) || !sys.Number(p / "partition", false, 65535)) continue;
      const UnitVerdict pv = CheckBlock(sys, use, p, part);
      if (pv != UnitVerdict::kMakerUnit) return check.verdict = pv, check;
    }
  }
  check.verdict = UnitVerdict::kMakerUnit;
  return check;
}

std::optional<NodeIdentity> StatNode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  NodeIdentity id;
  id.kind = S_ISBLK(st.st_mode)   ? NodeIdentity::Kind::kBlock
            : S_ISCHR(st.st_mode) ? NodeIdentity::Kind::kCharacter
                                  : NodeIdentity::Kind::kOther;
  id.number = DeviceNumber{major(st.st_rdev), minor(st.st_rdev)};
  return id;
}

MakerUnitCheck::MakerUnitCheck(SystemRoots roots, MakerIdSource makers, NodeIdentityFn identity)
    : roots_(std::move(roots)), makers_(std::move(makers)), identity_(std::move(identity)) {}

UnitCheck MakerUnitCheck::CheckNode(const fs::path& node) const {
  UnitCheck check;
  const std::optional<NodeIdentity> id = identity_ ? identity_(node) : std::nullopt;
  if (!id) return check.verdict = UnitVerdict::kUnreadable, check;
  if (id->kind == NodeIdentity::Kind::kOther) return check.verdict = UnitVerdict::kNotADevice, check;
  const SysfsReader sys(roots_.sys);
  const fs::path classes =
      roots_.sys / "class" / (id->kind == NodeIdentity::Kind::kBlock ? "block" : "scsi_generic");
  std::optional<fs::path> found;
  for (const std::string& name : sys.List(classes).value_or(std::vector<std::string>{})) {
    const std::optional<fs::path> dir = sys.Resolve(classes / name);
    if (dir && sys.DevNumber(*dir / "dev") == id->number) {
      found = dir;
      break;
    }
  }
  if (!found) return check;  // kNotAUnit: no SCSI generic node or block device of that number
  fs::path unit;
  if (id->kind == NodeIdentity::Kind::kCharacter) {
    if (found->parent_path().filename() != "scsi_generic") return check;
    unit = found->parent_path().parent_path();
  } else {
    const fs::path disk = sys.Number(*found / "partition", false, 65535) ? found->parent_path()
                                                                         : *found;
    if (disk.parent_path().filename() != "block") return check;
    unit = disk.parent_path().parent_path();
  }
  const std::vector<UsbIdPair> makers = makers_ ? makers_() : std::vector<UsbIdPair>{};
  return CheckUnitFolder(sys, ReadSystemUse(roots_), makers, unit);
}

int MakerUnitCheck::Open(const fs::path& node, int flags, std::uint32_t* error,
                         std::optional<DeviceNumber> expected) const {
  auto fail = [error](std::uint32_t e) {
    if (error != nullptr) *error = e;
    return -1;
  };
  const std::optional<NodeIdentity> before = identity_ ? identity_(node) : std::nullopt;
  if (!before || (expected && before->number != *expected)) return fail(kErrorFileNotFound);
  if (!CheckNode(node).passed()) return fail(kErrorAccessDenied);
  const int fd = ::open(node.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return fail(e == ENOENT || e == ENXIO || e == ENODEV ? kErrorFileNotFound
                : e == EACCES || e == EPERM            ? kErrorAccessDenied
                : e == ENOMEDIUM                       ? kErrorNotReady
                                                       : kErrorGenFailure);
  }
  // The node opened is the node checked: not one put in its place since.
  const std::optional<NodeIdentity> opened =
      identity_(fs::path("/proc/self/fd") / std::to_string(fd));
  if (!opened || opened->kind != before->kind || opened->number != before->number) {
    ::close(fd);
    return fail(kErrorAccessDenied);
  }
  if (error != nullptr) *error = kErrorSuccess;
  return fd;
}

}  // namespace platform::linuxdev
