// A main window on recorded services, as the window's Qt tests start it: the
// station (started or not) and one with drives placed on its ports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/window.h"
#include "recording_services.h"
#include "shared/window_messages.h"
#include "ui/controls.h"
#include "window/main_dialog.h"
#include "window/ui_device_table.h"

namespace qv::window::testing {

// Owns the services and loop that the dialog is built on; they are declared before it and so
// outlive it.
struct Station {
  RecordingServices services;
  platform::MessageLoop loop;
  std::unique_ptr<CVXMPDlg> dlg;
  Station() { ui::SetDesktopSizeOverride(QSize(1920, 1080)); }
  ~Station() {
    // Destroyed by hand so the dialog is gone before the desktop size override is lifted.
    dlg.reset();
    ui::SetDesktopSizeOverride(QSize());
  }
  // `dlg` stays null until this runs, so anything that uses the dialog must come after it.
  bool Start() {
    dlg = std::make_unique<CVXMPDlg>(services, loop);
    return dlg->OnInitDialog();
  }
  // Returns the recorded calls from the first match on, the match included, or an empty list when
  // there is none.
  std::vector<std::string> CallsAfter(const std::string& first) const {
    auto it = std::find(services.calls.begin(), services.calls.end(), first);
    return {it, services.calls.end()};
  }
};

struct RunningStation : Station {
  std::uint32_t show_msg = platform::RegisterWindowMessage(UWM_SHOW_MSG_TO_PORT_MSG_NAME);
  std::uint32_t success = platform::RegisterWindowMessage(UWM_ADD_MP_SUCCESS_COUNT_MSG_NAME);
  std::uint32_t failure = platform::RegisterWindowMessage(UWM_ADD_MP_FAIL_COUNT_MSG_NAME);
  // `start` false: the test fills the settings and starts it.
  explicit RunningStation(bool start = true) {
    if (start) EXPECT_TRUE(Start());
  }
  void PlaceDrive(int port) {
    auto r = std::make_unique<UsbDeviceRecord>();
    std::u16string id = u"USB\\VID_13FE&PID_6300\\" + platform::FromUtf8(std::to_string(port));
    // Copies two bytes per UTF-16 unit and no terminator, so the string's end rests on the record
    // being zero after it.
    std::memcpy(r->InstanceID, id.c_str(), id.size() * 2);
    std::u16string path = u"\\\\?\\usbstor#disk" + platform::FromUtf8(std::to_string(port));
    std::memcpy(r->DeviceHandle, path.c_str(), path.size() * 2);
    // The table pointer must already be set, so start the window first.
    GetUIDeviceTable()->Place(port, *r);
  }
  platform::LResult Send(std::uint32_t m, platform::WParam w, platform::LParam l) {
    return platform::SendMessage(dlg->notify_window(), m, w, l);
  }
};


}  // namespace qv::window::testing
