// A larger tree grown from the recorded one: hubs cloned from the recorded hub
// 1-1 and drives from the recorded drive 1-1.1 (its interface, SCSI host,
// target, unit, disk, partition and generic node), each under new names and
// numbers, and linked in bus/usb/devices and the block and SCSI generic classes
// as the kernel links them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sysfs_fixture.h"

namespace platform::linuxdev::testing {

class GrownTree {
 public:
  // The drives already recorded use hosts 0-3, sg0-sg3 and sda-sdd.
  explicit GrownTree(SysfsFixture& f) : f_(f) {}

  // A hub `name` ("1-3") in the device folder `parent` (under sys/).
  void AddHub(const std::string& parent, const std::string& name) {
    const fs::path from = f_.Sys(kHub11);
    const fs::path to = f_.Sys(parent) / name;
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from))
      if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
    CopyTree(from / "1-1:1.0", to / (name + ":1.0"), {});
    Device(to, name, "HUB-" + name);
  }

  // A drive `name` ("1-3.2") in the device folder `parent`; returns its number
  // among the grown drives' SCSI hosts.
  int AddDrive(const std::string& parent, const std::string& name) {
    const int k = next_++;
    const std::string host = std::to_string(k);
    const std::string disk = DiskName(k);
    const Renames renames = {{"1-1.1", name},           {"host2", "host" + host},
                             {"target2:0:0", "target" + host + ":0:0"},
                             {"2:0:0:0", host + ":0:0:0"}, {"sg2", "sg" + host},
                             {"sdc", disk},               {"sdc1", disk + "1"}};
    const fs::path to = f_.Sys(parent) / name;
    CopyTree(f_.Sys(kDrive111), to, renames);
    char serial[16];
    std::snprintf(serial, sizeof serial, "QV%010d", 100 + k);
    Device(to, name, serial);
    const fs::path unit = to / (name + ":1.0") / ("host" + host) / ("target" + host + ":0:0") /
                          (host + ":0:0:0");
    const unsigned major = k < 16 ? 8 : 65 + static_cast<unsigned>(k - 16) / 16;
    const unsigned minor = static_cast<unsigned>(k % 16) * 16;
    f_.Write(unit / "block" / disk / "dev", Number(major, minor));
    f_.Write(unit / "block" / disk / (disk + "1") / "dev", Number(major, minor + 1));
    f_.Write(unit / "scsi_generic" / ("sg" + host) / "dev", Number(21, static_cast<unsigned>(k)));
    fs::create_directories(unit / "block" / disk / "holders");
    fs::create_directories(unit / "block" / disk / (disk + "1") / "holders");
    ClassLink("block", disk, unit / "block" / disk);
    ClassLink("block", disk + "1", unit / "block" / disk / (disk + "1"));
    ClassLink("scsi_generic", "sg" + host, unit / "scsi_generic" / ("sg" + host));
    return k;
  }

  int drives_added() const { return next_ - kFirst; }

 private:
  using Renames = std::vector<std::pair<std::string, std::string>>;
  static constexpr int kFirst = 4;

  static std::string Number(unsigned major, unsigned minor) {
    return std::to_string(major) + ":" + std::to_string(minor) + "\n";
  }
  // sda .. sdz, sdaa ...: the kernel's disk names.
  static std::string DiskName(int k) {
    std::string letters;
    for (int n = k + 1; n > 0; n = (n - 1) / 26)
      letters.insert(letters.begin(), static_cast<char>('a' + (n - 1) % 26));
    return "sd" + letters;
  }
  static std::string Renamed(const std::string& name, const Renames& renames) {
    for (const auto& [from, to] : renames) {
      if (name == from) return to;
      if (name.rfind(from + ":", 0) == 0) return to + name.substr(from.size());  // its interface
    }
    return name;
  }
  static void CopyTree(const fs::path& from, const fs::path& to, const Renames& renames) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) {
      const fs::path target = to / Renamed(e.path().filename().string(), renames);
      if (e.is_symlink()) fs::copy_symlink(e.path(), target);
      else if (e.is_directory()) CopyTree(e.path(), target, renames);
      else fs::copy_file(e.path(), target);
    }
  }
  // The new device's own numbers and its links in bus/usb/devices.
  void Device(const fs::path& dir, const std::string& name, const std::string& serial) {
    const unsigned devnum = static_cast<unsigned>(next_devnum_++);
    f_.Write(dir / "devnum", std::to_string(devnum) + "\n");
    f_.Write(dir / "dev", Number(189, devnum));
    f_.Write(dir / "serial", serial + "\n");
    const fs::path devices = f_.Sys("bus/usb/devices");
    f_.Link(devices / name, fs::relative(dir, devices));
    f_.Link(devices / (name + ":1.0"), fs::relative(dir / (name + ":1.0"), devices));
  }
  void ClassLink(const std::string& cls, const std::string& name, const fs::path& target) {
    const fs::path dir = f_.Sys("class") / cls;
    f_.Link(dir / name, fs::relative(target, dir));
  }

  SysfsFixture& f_;
  int next_ = kFirst;
  int next_devnum_ = 40;
};

// The recorded tree grown to 32 drives: hub 1-1 filled (1-1.3 .. 1-1.8), hub
// 1-1.2 filled (1-1.2.2 .. 1-1.2.8), and new hubs on the xHCI's USB 2 ports 3
// and 4, with drives 1-3.1 .. 1-3.8 and 1-4.1 .. 1-4.7.
inline void GrowTo32Drives(SysfsFixture& f) {
  GrownTree grown(f);
  const std::string hub11 = kHub11;
  const std::string usb1 = fs::path(hub11).parent_path().string();
  for (int p = 3; p <= 8; ++p) grown.AddDrive(hub11, "1-1." + std::to_string(p));
  for (int p = 2; p <= 8; ++p) grown.AddDrive(kHub112, "1-1.2." + std::to_string(p));
  grown.AddHub(usb1, "1-3");
  grown.AddHub(usb1, "1-4");
  for (int p = 1; p <= 8; ++p) grown.AddDrive(usb1 + "/1-3", "1-3." + std::to_string(p));
  for (int p = 1; p <= 7; ++p) grown.AddDrive(usb1 + "/1-4", "1-4." + std::to_string(p));
}

}  // namespace platform::linuxdev::testing
