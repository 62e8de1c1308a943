// qv_usbip_server BOARD [--port=N]: serves the drives of a board file over
// USB/IP on 127.0.0.1 (port N, default one the system chooses) until SIGINT or
// SIGTERM. Prints the port, then one line per drive: its bus ID, VID:PID and
// section.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "sim/board.h"
#include "sim/usbip_server.h"
#include "sim/usb_tree.h"
#include "station_drives.h"

namespace {

// The fallback covers only a missing or empty value; text with no hex digits gives 0. A leading 0x
// is accepted.
std::uint32_t Hex(const platform::ProfileDocument& d, std::u16string_view section,
                  std::u16string_view key, std::uint32_t otherwise) {
  const std::optional<std::u16string> raw = d.RawValue(section, key);
  if (!raw || raw->empty()) return otherwise;
  return static_cast<std::uint32_t>(std::strtoul(platform::ToUtf8(*raw).c_str(), nullptr, 16));
}

std::u16string Text(const platform::ProfileDocument& d, std::u16string_view section,
                    std::u16string_view key) {
  return d.RawValue(section, key).value_or(std::u16string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qv_usbip_server BOARD [--port=N]\n");
    return 2;
  }
  unsigned long port = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // The 7 skips the option's own text. The last --port wins, and other arguments are ignored.
    if (a.rfind("--port=", 0) == 0) port = std::strtoul(a.c_str() + 7, nullptr, 10);
  }
  // Tested before the value is narrowed to 16 bits, where 65536 would become 0 and so mean any
  // port.
  if (port > 65535) return 2;
  // The signals wait for sigwait below, on every thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // A new thread inherits its creator's mask, so this comes before the server starts its threads.
  // Otherwise a signal could end the process on one of them without running a destructor.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::vector<sim::usbip::ExportedDevice> devices;
  const sim::TargetFactory drives = sim::station::StationDriveFactory();
  sim::UsbTree tree;
  // The callback returns the same target it stores in devices, so the tree and the server share
  // one drive.
  const sim::BoardLoad load = sim::LoadBoardFile(
      tree, platform::FromUtf8(argv[1]), [&](const sim::BoardDrive& b) {
        std::shared_ptr<sim::ScsiTarget> target = drives(b);
        const platform::ProfileDocument& d = *b.document;
        sim::usbip::ExportedDevice e;
        // Taken before the push below, so the bus IDs run 1-1, 1-2 and on in the order of the
        // callbacks.
        e.busid = "1-" + std::to_string(devices.size() + 1);
        e.identity.vid = static_cast<std::uint16_t>(Hex(d, b.section, u"VID", 0x13FE));
        e.identity.pid = static_cast<std::uint16_t>(Hex(d, b.section, u"PID", 0x6300));
        e.identity.manufacturer = Text(d, b.section, u"Manufacturer");
        e.identity.product = Text(d, b.section, u"Product");
        e.identity.serial = Text(d, b.section, u"Serial");
        e.identity.max_power = static_cast<std::uint8_t>(
            std::strtoul(platform::ToUtf8(Text(d, b.section, u"MaxPower")).c_str(), nullptr, 10));
        // Covers a missing, non-numeric or zero MaxPower. The value goes into the configuration
        // descriptor as it is, in units of 2 mA, so 50 means 100 mA.
        if (e.identity.max_power == 0) e.identity.max_power = 50;
        e.bcd_device = static_cast<std::uint16_t>(Hex(d, b.section, u"BcdDevice", 0x0100));
        e.target = target;
        // Printed before the move below takes the strings out of e.
        std::printf("export %s %04X:%04X %s\n", e.busid.c_str(), e.identity.vid, e.identity.pid,
                    platform::ToUtf8(b.section).c_str());
        devices.push_back(std::move(e));
        return target;
      });
  if (!load.ok) {
    std::fprintf(stderr, "qv_usbip_server: %s\n", platform::ToUtf8(load.error).c_str());
    return 1;
  }
  std::string error;
  // The tree keeps its hubs; the drives answer to the server from here on.
  const auto server = sim::usbip::Server::Start(std::move(devices), static_cast<std::uint16_t>(port), &error);
  if (!server) {
    std::fprintf(stderr, "qv_usbip_server: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening 127.0.0.1:%u\n", server->port());
  // When stdout is a pipe it is buffered in blocks, and the port would stay in the buffer while
  // the process waits for a signal.
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  // Locals go in reverse order, so the server ends its threads and detaches from the targets
  // before the tree is destroyed.
  return 0;
}
