// The "linux" backend set: this machine's USB tree from sysfs, its device nodes
// and the kernel's device events, installed as the process's backends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/backend_sets.h"
#include "platform/device_events.h"
#include "platform/device_nodes.h"
#include "platform/linux/device_events_netlink.h"
#include "platform/linux/device_nodes_sysfs.h"
#include "platform/linux/maker_unit.h"
#include "platform/linux/scsi_sg.h"
#include "platform/linux/sysfs_names.h"
#include "platform/linux/usb_sysfs.h"
#include "platform/linux/volume_letters.h"
#include "platform/linux/volumes_block.h"
#include "platform/paths.h"
#include "platform/scsi.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "platform/volumes.h"

namespace platform {
namespace {

using linuxdev::SysfsDevices;

// Bit 21 of the effective capabilities: CAP_SYS_ADMIN, which umount2 needs.
bool MayUnmount(const std::filesystem::path& proc) {
  const linuxdev::SysfsReader reader(proc);
  const std::optional<std::string> status = reader.Bytes(proc / "self" / "status", 1 << 16);
  if (!status) return false;
  // The newline ties the match to the start of a line. The pattern has eight characters, which `at
  // + 8` steps over. A status that cannot be read or lacks the line means no.
  const std::size_t at = status->find("\nCapEff:");
  if (at == std::string::npos) return false;
  std::size_t i = at + 8;
  while (i < status->size() && ((*status)[i] == '\t' || (*status)[i] == ' ')) ++i;
  unsigned long long caps = 0;
  int digits = 0;
  // Sixteen hex digits fill 64 bits, so the shifts lose nothing. Reading stops at the first
  // character that is no digit and no lower-case a to f. The text 0000000000200000 gives 1 << 21,
  // and the answer is yes.
  for (; i < status->size() && digits < 16; ++i, ++digits) {
    const char c = (*status)[i];
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) break;
    caps = caps << 4 | static_cast<unsigned>(v);
  }
  return digits > 0 && (caps >> 21 & 1) != 0;
}

// AT_EACCESS asks with the effective ids, which also decide an open; the default would be the real
// ones.
bool ReadWrite(const std::filesystem::path& node) {
  return ::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

std::string Hex4(unsigned v) {
  // The mask keeps the text to four digits, which fit with their end mark: 0x58F becomes "058F".
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
  return text;
}

// Installs its backends while it lives and puts the earlier ones back at its end. Nested sets have
// to end in reverse order of their start, or the later one would put back pointers to backends
// already destroyed.
class LinuxBackendSet : public BackendSet {
 public:
  explicit LinuxBackendSet(const BackendSetOptions& options)
      : devices_(linuxdev::SystemRoots{}, options.makers),
        check_(devices_.roots(), options.makers),
        letters_(devices_, DriveRoot()),
        usb_(linuxdev::MakeSysfsUsbBus(devices_, linuxdev::UsbfsControl(devices_.roots().dev))),
        nodes_(linuxdev::MakeSysfsDeviceNodes(devices_)),
        scsi_(linuxdev::MakeSgScsiTransport(letters_, check_)),
        volumes_(linuxdev::MakeBlockVolumes(letters_, check_, ProgramDrive())),
        saved_usb_(UsbBackend()), saved_nodes_(DeviceNodesBackend()),
        saved_events_(DeviceEventSource()), saved_volumes_(VolumesBackend()),
        saved_scsi_(ScsiTransportBackend()) {
    // Done in the body, when letters_ is complete: Start already calls the letter function for its
    // first table, and the event thread calls it again later.
    events_ = linuxdev::NetlinkDeviceEvents::Start(
        devices_,
        [this](const linuxdev::Unit& u, const linuxdev::Partition* p) {
          return letters_.LetterOf(u, p);
        },
        -1, &events_error_);
    // Start can fail before it reaches its own rebuild, so the tree is read here for the backends
    // and for Lines.
    if (!events_) devices_.Rebuild();
    SetUsbBackend(usb_.get());
    SetDeviceNodesBackend(nodes_.get());
    SetDeviceEventSource(events_.get());
    SetVolumesBackend(volumes_.get());
    SetScsiTransportBackend(scsi_.get());
  }
  ~LinuxBackendSet() override {
    // This body runs before the members are destroyed, so the process no longer points at these
    // backends when they go.
    SetUsbBackend(saved_usb_);
    SetDeviceNodesBackend(saved_nodes_);
    SetDeviceEventSource(saved_events_);
    SetVolumesBackend(saved_volumes_);
    SetScsiTransportBackend(saved_scsi_);
  }

  std::vector<std::string> Lines() const {
    const linuxdev::SystemRoots& roots = devices_.roots();
    std::vector<std::string> lines;
    lines.push_back("devices:        linux (" + roots.sys.string() + ")");
    lines.push_back(events_ ? "device events:  kernel uevents"
                            : "device events:  none (" + events_error_ + ")");
    const auto tree = devices_.Snapshot();
    // Collected apart so that they are listed after all drives. A lacking right is only reported
    // and does not stop the set from starting.
    std::vector<std::string> lacking;
    for (const linuxdev::Unit& u : tree->units) {
      // u.node is the index of the unit's USB node in the same snapshot, so both have to come from
      // one `tree`.
      const linuxdev::UsbNode& n = tree->nodes[static_cast<std::size_t>(u.node)];
      const std::filesystem::path sg = roots.dev / u.sg_name;
      const std::filesystem::path block = roots.dev / u.block_name;
      lines.push_back("maker drive:    " + ToUtf8(n.topology) + " " +
                      Hex4(n.device_descriptor.idVendor) + ":" +
                      Hex4(n.device_descriptor.idProduct) + " " + sg.string() + " " +
                      block.string());
      for (const std::filesystem::path& node : {sg, block})
        if (!ReadWrite(node)) lacking.push_back("read-write on " + node.string());
    }
    if (tree->units.empty()) lines.push_back("maker drives:   none");
    if (!MayUnmount(roots.proc)) lacking.push_back("unmounting (CAP_SYS_ADMIN)");
    for (const std::string& right : lacking) lines.push_back("lacking right:  " + right);
    return lines;
  }

 private:
  static linuxdev::BlockVolumeServices ProgramDrive() {
    linuxdev::BlockVolumeServices s;
    s.program_drive = NativePath(u"C:\\");
    return s;
  }

  // The order of the members matters. devices_, check_ and letters_ come first because the
  // backends are built on them. Destruction runs backwards, so events_ joins its thread while
  // letters_ and devices_, which that thread uses, still exist. The saved pointers are not owned.
  SysfsDevices devices_;
  const linuxdev::MakerUnitCheck check_;
  linuxdev::VolumeLetters letters_;
  std::unique_ptr<UsbBus> usb_;
  std::unique_ptr<DeviceNodes> nodes_;
  std::unique_ptr<ScsiTransport> scsi_;
  std::unique_ptr<Volumes> volumes_;
  std::unique_ptr<linuxdev::NetlinkDeviceEvents> events_;
  std::string events_error_;
  UsbBus* saved_usb_;
  DeviceNodes* saved_nodes_;
  DeviceEvents* saved_events_;
  Volumes* saved_volumes_;
  ScsiTransport* saved_scsi_;
};

}  // namespace

BackendSetStart StartLinuxBackends(const BackendSetOptions& options) {
  auto set = std::make_unique<LinuxBackendSet>(options);
  BackendSetStart start;
  // Lines has to be read before the move, which leaves `set` empty. By then the constructor has
  // already installed the backends.
  start.lines = set->Lines();
  start.set = std::move(set);
  return start;
}

}  // namespace platform
