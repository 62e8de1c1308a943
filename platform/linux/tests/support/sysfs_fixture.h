// A recorded sysfs tree (platform/linux/tests/fixtures/<name>/) copied into a
// folder of the test's own, where a test edits it: parts hidden and brought
// back as devices come and go, files written, links made. Its /dev holds
// regular files that a fake node identity gives the numbers of the recorded
// nodes. Git keeps no empty folders, so the copy adds the empty holders/
// folder that the kernel gives every block device and partition.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/maker_unit.h"
#include "platform/linux/sysfs_tree.h"
#include "test_util.h"

namespace platform::linuxdev::testing {

namespace fs = std::filesystem;

inline fs::path RecordedTrees() { return fs::path(QV_SYSFS_FIXTURES); }

// The maker pair of the recorded drives (the emulator's stick): the pair a test
// station's settings name for them.
inline constexpr UsbIdPair kRecordedPair{0x46F4, 0x0001};

// The recorded drives' device folders, under sys/.
inline constexpr char kPci03[] = "devices/pci0000:00/0000:00:03.0";
inline constexpr char kHub11[] = "devices/pci0000:00/0000:00:03.0/usb1/1-1";
inline constexpr char kDrive111[] = "devices/pci0000:00/0000:00:03.0/usb1/1-1/1-1.1";
inline constexpr char kHub112[] = "devices/pci0000:00/0000:00:03.0/usb1/1-1/1-1.2";
inline constexpr char kDrive1121[] = "devices/pci0000:00/0000:00:03.0/usb1/1-1/1-1.2/1-1.2.1";
inline constexpr char kDrive22[] = "devices/pci0000:00/0000:00:03.0/usb2/2-2";
inline constexpr char kDrive31[] = "devices/pci0000:00/0000:00:04.0/usb3/3-1";

class SysfsFixture {
 public:
  explicit SysfsFixture(std::string_view recorded = "qemu") {
    fs::copy(RecordedTrees() / recorded, dir_.path(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(dir_ / "dev");
    roots_ = SystemRoots{dir_ / "sys", dir_ / "dev", dir_ / "proc"};
    const fs::path blocks = roots_.sys / "class" / "block";
    for (const auto& e : fs::directory_iterator(blocks))
      fs::create_directories(fs::canonical(e.path()) / "holders");
  }

  const SystemRoots& roots() const { return roots_; }
  fs::path Sys(std::string_view rel) const { return roots_.sys / rel; }
  fs::path Proc(std::string_view rel) const { return roots_.proc / rel; }

  void Write(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    platform_test::WriteBytes(file, text);
  }
  void Link(const fs::path& link, const fs::path& target) const {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
  }
  // Moves a part of the tree out of sight (a device that leaves), or back.
  void Hide(const fs::path& path) {
    const fs::path stash = dir_ / "stash" / std::to_string(hidden_.size());
    fs::create_directories(stash.parent_path());
    fs::rename(path, stash);
    hidden_[path] = stash;
  }
  void Restore(const fs::path& path) {
    fs::rename(hidden_.at(path), path);
    hidden_.erase(path);
  }

  std::vector<UsbIdPair> makers{kRecordedPair};
  MakerIdSource Makers() const {
    return [this] { return makers; };
  }

  // A node under /dev that the fake identity shows as a block or character
  // device of `number`.
  fs::path Node(std::string_view name, NodeIdentity::Kind kind, DeviceNumber number) {
    const fs::path p = roots_.dev / name;
    platform_test::WriteBytes(p, "");
    nodes_[fs::canonical(p)] = NodeIdentity{kind, number};
    return p;
  }
  // Finds nodes through links (also /proc/self/fd/N), as stat(2) does.
  NodeIdentityFn Identity() const {
    return [this](const fs::path& p) -> std::optional<NodeIdentity> {
      std::error_code ec;
      const fs::path real = fs::canonical(p, ec);
      if (ec) return std::nullopt;
      auto it = nodes_.find(real);
      if (it != nodes_.end()) return it->second;
      return fs::exists(real) ? std::optional<NodeIdentity>(NodeIdentity{}) : std::nullopt;
    };
  }

 private:
  platform_test::TempDir dir_;
  SystemRoots roots_;
  std::map<fs::path, fs::path> hidden_;
  std::map<fs::path, NodeIdentity> nodes_;
};

}  // namespace platform::linuxdev::testing
