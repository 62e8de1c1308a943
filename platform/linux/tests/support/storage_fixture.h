// The recorded tree with the nodes of its four drives under its /dev (regular
// files the fake identity shows as the recorded sg and block nodes), the model
// read from it, its drive letters (links in a drive root of the test's own) and
// the maker-unit check; an SG_IO stand-in that records each request and
// answers as the test says.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/linux/maker_unit.h"
#include "platform/linux/scsi_sg.h"
#include "platform/linux/volume_letters.h"
#include "sysfs_fixture.h"

namespace platform::linuxdev::testing {

// The recorded drives' interface paths, by block device.
inline std::u16string InterfacePathOf(const SysfsTree& tree, std::string_view block) {
  for (const Unit& u : tree.units)
    if (u.block_name == block) return u.interface_path;
  return {};
}

// One SG_IO as the stand-in saw it.
struct SeenSgIo {
  ino_t node = 0;  // the inode of the file the descriptor is open on
  int direction = 0;
  std::vector<std::uint8_t> cdb;
  std::vector<std::uint8_t> data_out;  // a write's bytes
  unsigned dxfer_len = 0;
  unsigned timeout_ms = 0;
  unsigned char mx_sb_len = 0;
};

class StorageFixture {
 public:
  StorageFixture() {
    using Kind = NodeIdentity::Kind;
    for (unsigned i = 0; i < 4; ++i) f.Node("sg" + std::to_string(i), Kind::kCharacter, {21, i});
    const char* disks[] = {"sda", "sdb", "sdc", "sdd"};
    for (unsigned i = 0; i < 4; ++i) {
      f.Node(disks[i], Kind::kBlock, {8, 16 * i});
      f.Node(std::string(disks[i]) + "1", Kind::kBlock, {8, 16 * i + 1});
    }
    devices = std::make_unique<SysfsDevices>(f.roots(), f.Makers());
    devices->Rebuild();
    letters = std::make_unique<VolumeLetters>(*devices, drive_root.path());
    check = std::make_unique<MakerUnitCheck>(f.roots(), f.Makers(), f.Identity());
  }

  ino_t Inode(std::string_view node) const {
    struct stat st {};
    ::stat((f.roots().dev / node).c_str(), &st);
    return st.st_ino;
  }

  // The SG_IO stand-in: records the request, then `answer` fills the header
  // (and the data and sense through its pointers); its result is the errno.
  SgIoFn SgIo() {
    return [this](int fd, sg_io_hdr_t& h) {
      SeenSgIo s;
      struct stat st {};
      ::fstat(fd, &st);
      s.node = st.st_ino;
      s.direction = h.dxfer_direction;
      s.cdb.assign(h.cmdp, h.cmdp + h.cmd_len);
      if (h.dxfer_direction == SG_DXFER_TO_DEV)
        s.data_out.assign(static_cast<std::uint8_t*>(h.dxferp),
                          static_cast<std::uint8_t*>(h.dxferp) + h.dxfer_len);
      s.dxfer_len = h.dxfer_len;
      s.timeout_ms = h.timeout;
      s.mx_sb_len = h.mx_sb_len;
      seen.push_back(std::move(s));
      return answer ? answer(h) : 0;
    };
  }

  SysfsFixture f;
  platform_test::TempDir drive_root;
  std::unique_ptr<SysfsDevices> devices;
  std::unique_ptr<VolumeLetters> letters;
  std::unique_ptr<MakerUnitCheck> check;
  std::vector<SeenSgIo> seen;
  std::function<int(sg_io_hdr_t&)> answer;
};

}  // namespace platform::linuxdev::testing
