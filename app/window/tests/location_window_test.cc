// The location map as the operator meets it on the offscreen platform: the
// LocationMode combo, Auto Mode from the placed drives, the manual procedure
// driven by plugs, the three command buttons and the fake clock's blinking,
// the loaded map on the port buttons, and the board's arrangements.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <algorithm>
#include <map>
#include <cstring>

#include "platform/fake_clock.h"
#include "platform/text.h"
#include "platform/window.h"
#include "recording_services.h"
#include "shared/window_messages.h"
#include "ui/controls.h"
#include "ui_test_util.h"
#include "window/main_dialog.h"
#include "window/ui_device_table.h"

namespace qv::window {
namespace {

using testing::RecordingServices;


// Runs the main dialog on recording services and a fake clock, and compares what the operator
// would see with what is saved. A test builds a LocStation, prepares settings or files, and calls
// Start(); after that Choose, Plug, Tick and button clicks feed events in. Results are read from
// the dialog, its controls and the calls, writes, traces and prompts the services recorded. The
// map file is an entry of services.file_bytes under this path. Answers to message boxes must be
// queued with ExpectMessage before the step that opens the box.
const std::u16string kMapFile = u"Z:\\station\\PortLocation.ini";

// Copies no terminator, so the target must already be zeroed. The size is doubled because a
// char16_t unit takes two bytes.
void Put(char16_t* dst, std::u16string_view v) { std::memcpy(dst, v.data(), v.size() * 2); }

// The member order matters: the loop is built on the clock, and the dialog later on the services
// and the loop, so the things depended on come first.
struct LocStation {
  platform::FakeClock clock;
  RecordingServices services;
  std::unique_ptr<platform::MessageLoop> loop = std::make_unique<platform::MessageLoop>(clock);
  std::unique_ptr<CVXMPDlg> dlg;
  std::uint32_t arrival = platform::RegisterWindowMessage(UWM_USB_DEVICE_ARRIVAL_MSG_NAME);

  // Desktop size and vendor index are set here, ahead of Start(), because the board's arrangement
  // at start depends on both.
  explicit LocStation(int vendor = 0, QSize desk = QSize(1920, 1080)) {
    ui::SetDesktopSizeOverride(desk);
    services.settings_.DIDeroOption.VendorIndex = static_cast<BYTE>(vendor);
  }
  // The dialog goes first because it was built on the loop. The empty size then takes the desktop
  // override back, so the next test does not inherit this one's screen.
  ~LocStation() {
    dlg.reset();
    loop.reset();
    ui::SetDesktopSizeOverride(QSize());
  }
  void Start() {
    dlg = std::make_unique<CVXMPDlg>(services, *loop);
    // A failed ASSERT in a helper leaves only the helper; the test that called Start() would run
    // on.
    ASSERT_TRUE(dlg->OnInitDialog());
  }
  ui::CButtonST* Button(int id) { return ui::Control<ui::CButtonST>(dlg.get(), id); }
  ui::CButtonST* Port(int p) { return Button(idc::kPortButton + p); }
  QComboBox* Combo() { return ui::Control<QComboBox>(dlg.get(), idc::kLocationMode); }
  void Choose(int mode) {
    Combo()->setCurrentIndex(mode);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is sent by hand.
    emit Combo()->activated(mode);
  }
  // A device plugged into the socket at `path`.
  void Plug(int slot, const std::u16string& path) {
    UsbDeviceRecord& r = services.mapping->Slot[slot];
    // A slot can be used again, and Put writes no terminator, so leftovers of a longer earlier
    // text would stay attached to the new one.
    std::memset(&r, 0, sizeof r);
    Put(r.InstanceID, u"USB\\VID_13FE&PID_6300\\S" + path);
    Put(r.DriverKeyName, u"{36FC9E60}\\0001");
    Put(r.TopologyPath, path);
    // Sent last, once the record is complete, since the message carries just the slot number.
    // Tests check the outcome right after this call.
    platform::SendMessage(dlg->notify_window(), arrival, slot, 0);
  }
  void Tick(int ms = 300) {
    // Moving the clock alone runs nothing; the timers that have come due are handled in Pump. One
    // default step of 300 ms moves the blinking on by one picture.
    clock.Advance(platform::Millis(ms));
    loop->Pump();
  }
  int Refreshes() const {
    // Matches the whole recorded text, argument included. Tests compare against a count taken
    // beforehand, since start-up may have refreshed already.
    return static_cast<int>(std::count(services.calls.begin(), services.calls.end(), "RefreshAllUSBDevice 111"));
  }
  // A drive placed on `port`, on `hub_port` of the hub at `hub` (`ports` ports).
  void PlaceOnHub(int port, const std::u16string& hub, int hub_port, int ports,
                  const std::u16string& parent = u"1") {
    // Puts the drive straight into the device table with no arrival message. The hub chain runs
    // from the parent down to the drive's own hub: hub 1-2 with hub_port 1 gives chain 1, 1-2 and
    // topology 1-2-1.
    auto r = std::make_unique<UsbDeviceRecord>();
    Put(r->InstanceID, u"USB\\VID_13FE&PID_6300\\P" + platform::FromUtf8(std::to_string(port)));
    Put(r->DeviceHandle, u"\\\\?\\usbstor#p" + platform::FromUtf8(std::to_string(port)));
    Put(r->TopologyPath, hub + u"-" + platform::FromUtf8(std::to_string(hub_port)));
    Put(r->HubChain[0].TopologyPath, parent);
    r->HubChain[0].NumberOfPorts = 4;
    Put(r->HubChain[1].TopologyPath, hub);
    r->HubChain[1].NumberOfPorts = static_cast<std::uint8_t>(ports);
    r->UIPortIndex = static_cast<std::uint8_t>(port);
    GetUIDeviceTable()->Place(port, *r);
  }
};

// Two hubs of four ports fill 8 of 16 places, and the other 8 are counted as skipped. PortIndex
// counts from 1 but the last path part from 0, so PortIndex5 holds 1-3-0.
const char kTwoHubs[] =
    "[PortLocationMapInfo]\r\nSkipPortCount=8\r\nLocatePortCount=8\r\n"
    "PortIndex1=1-2-0\r\nPortIndex2=1-2-1\r\nPortIndex3=1-2-2\r\nPortIndex4=1-2-3\r\n"
    "PortIndex5=1-3-0\r\nPortIndex6=1-3-1\r\nPortIndex7=1-3-2\r\nPortIndex8=1-3-3\r\n"
    "PortIndex9=0\r\nPortIndex10=0\r\nPortIndex11=0\r\nPortIndex12=0\r\n"
    "PortIndex13=0\r\nPortIndex14=0\r\nPortIndex15=0\r\nPortIndex16=0\r\n";

TEST(LocationCombo, AutoModeWritesTheMapFromTheHubsAndRefreshesOnce) {
  LocStation s;
  s.Start();
  // One drive on a hub is enough: all four ports of that hub are expected in the map, including
  // the three empty ones.
  s.PlaceOnHub(0, u"1-2", 1, 4);
  s.PlaceOnHub(1, u"1-3", 2, 4);
  int before = s.Refreshes();
  s.Choose(2);
  EXPECT_EQ(s.services.file_bytes[kMapFile], kTwoHubs);
  EXPECT_EQ(s.dlg->settings().DIDeroOption.LocationMode, 2);
  ASSERT_FALSE(s.services.written.empty());
  EXPECT_EQ(s.services.written.back().first, u"DIDero/LocationMode");
  EXPECT_EQ(s.services.written.back().second, u"2");
  EXPECT_EQ(s.Refreshes(), before + 1);
  // The table counts from 0, so entry 4 is PortIndex5 and its button reads 05. Entry 9 is
  // PortIndex10, whose value 0 means no path.
  EXPECT_EQ(s.dlg->location_table()[4].path, u"1-3-0");
  EXPECT_EQ(s.dlg->location_table()[9].path, u"");
  EXPECT_EQ(s.Port(4)->text(), "05");
  // A mapped port with no drive has a disabled button, while an unmapped one stays enabled.
  EXPECT_FALSE(s.Port(4)->isEnabled());
  EXPECT_EQ(s.dlg->port_bitmap(9), kBitmapUnmapped);
  EXPECT_TRUE(s.Port(9)->isEnabled());
}

TEST(LocationCombo, AutoModeWhoseFileCannotBeWrittenTracesAndKeepsTheMode) {
  LocStation s;
  s.Start();
  s.PlaceOnHub(0, u"1-2", 1, 4);
  // Set after Start(), so that only the write made by the choice fails.
  s.services.fail_file_writes = true;
  s.Choose(2);
  EXPECT_EQ(s.services.file_writes, 1);
  EXPECT_TRUE(s.services.file_bytes.empty());
  // The mode is taken over only once the file is written. After the failure both the setting and
  // the combo stand at 0 again.
  EXPECT_EQ(s.dlg->settings().DIDeroOption.LocationMode, 0);
  EXPECT_EQ(s.Combo()->currentIndex(), 0);
  const std::u16string trace = u"[UpdateUIDevTopologyToLocateFile].CreateFile(Z:\\station\\PortLocation.ini) FAIL !!\n";
  EXPECT_NE(std::find(s.services.traces.begin(), s.services.traces.end(), trace), s.services.traces.end());
}

// Shows how the existence of the file decides what a choice does. Modes 0 and 1 do not need it.
// With a file, modes 2 and 3 are taken over even though no drive is placed here. Without one, mode
// 2 has nothing to build from and mode 3 starts the manual procedure.
TEST(LocationCombo, ModesWithAndWithoutAFile) {
  struct Case {
    int choose;
    bool file;
    int mode;        // LocationMode after
    bool written;    // LocationMode written and one Refresh
    bool locating;
  };
  const Case cases[] = {
      {0, false, 0, true, false}, {1, false, 1, true, false}, {0, true, 0, true, false},
      {1, true, 1, true, false},  {2, true, 2, true, false},  {3, true, 3, true, false},
      {2, false, 0, true, false},  // no drive on a hub: mode unchanged, no file
      {3, false, 0, false, true},  // the manual procedure starts, nothing else
  };
  for (const Case& c : cases) {
    LocStation s;
    if (c.file) s.services.file_bytes[kMapFile] = kTwoHubs;
    s.Start();
    // Only the manual procedure opens a box, so only this case may queue an answer.
    if (!c.file && c.choose == 3) s.services.prompts.ExpectMessage();
    std::size_t writes = s.services.written.size();
    int refreshes = s.Refreshes();
    s.Choose(c.choose);
    std::string at = std::to_string(c.choose) + (c.file ? " with file" : " without file");
    EXPECT_EQ(s.dlg->settings().DIDeroOption.LocationMode, c.mode) << at;
    EXPECT_EQ(s.services.written.size(), writes + (c.written ? 1 : 0)) << at;
    if (c.written) {
      EXPECT_EQ(s.services.written.back().second, platform::FromUtf8(std::to_string(c.mode))) << at;
    }
    EXPECT_EQ(s.Refreshes(), refreshes + (c.written ? 1 : 0)) << at;
    EXPECT_EQ(s.dlg->locate_active(), c.locating) << at;
    // Choosing a mode here neither creates the file nor removes it.
    EXPECT_EQ(s.services.file_bytes.count(kMapFile) > 0, c.file) << at;
    EXPECT_EQ(s.Button(idc::kStartMP)->text(), c.locating ? "Finish" : "Start MP") << at;
    if (c.choose <= 1) {
      // Modes 0 and 1 number the ports themselves, with or without a file.
      EXPECT_EQ(s.Port(3)->text(), "04") << at;
      EXPECT_FALSE(s.Port(3)->isEnabled()) << at;
    }
    if (!c.file && c.choose == 2) {
      EXPECT_EQ(s.Combo()->currentIndex(), 0) << at;
    }
    EXPECT_TRUE(s.services.prompts.Unexpected().empty()) << at;
  }
}

TEST(LocationLoad, ValuesOnThePortButtons) {
  LocStation s;
  // Set before Start() so that the map is loaded while the dialog initialises.
  s.services.settings_.DIDeroOption.LocationMode = 3;
  // 2 + 258 = 260 characters, to show that a long path comes through whole.
  const std::u16string long_path = u"1-" + std::u16string(258, u'7');
  s.services.file_bytes[kMapFile] =
      "[PortLocationMapInfo]\r\nPortIndex1=1-2-0\r\nPortIndex2=12\r\nPortIndex3=0\r\nPortIndex4=\r\n"
      "PortIndex5=" + platform::ToUtf8(long_path) + "\r\n";
  s.Start();
  EXPECT_EQ(s.dlg->location_table()[0].path, u"1-2-0");
  EXPECT_EQ(s.Port(0)->text(), "01");
  EXPECT_FALSE(s.Port(0)->isEnabled());
  EXPECT_EQ(s.dlg->port_bitmap(0), 0);
  // In turn: a value without a dash, a zero, an empty value, and PortIndex6, which the file does
  // not have. All four must look the same. Port 4 is left out because it holds the long path.
  for (int p : {1, 2, 3, 5}) {
    EXPECT_EQ(s.dlg->location_table()[p].path, u"") << p;
    EXPECT_EQ(s.Port(p)->text(), "") << p;
    EXPECT_EQ(s.dlg->port_bitmap(p), kBitmapUnmapped) << p;
    EXPECT_TRUE(s.Port(p)->isEnabled()) << p;
  }
  EXPECT_EQ(s.dlg->location_table()[4].path, long_path);
  EXPECT_FALSE(s.Port(4)->isEnabled());
}

// Starts with no map file, so choosing mode 3 enters the manual procedure instead of loading a
// map. The queued message answers the box that opens first.
struct Manual : LocStation {
  Manual() {
    Start();
    services.prompts.ExpectMessage();
    Choose(3);
  }
};

// Follows a full run on 16 ports: the changed buttons, the blinking, a plug, a repeated plug, a
// skip, and the finish that comes by itself.
TEST(LocationManual, LookBlinkPlugsSkipAndTheEnd) {
  Manual s;
  ASSERT_TRUE(s.dlg->locate_active());
  EXPECT_EQ(s.services.prompts.Shown().back().text,
            u"Before start to locat port, please eject all USB storage device.");
  EXPECT_EQ(s.Button(idc::kStartMP)->text(), "Finish");
  EXPECT_EQ(s.Button(idc::kSetting)->text(), "Abort");
  EXPECT_EQ(s.Button(idc::kRefresh)->text(), "Skip");
  EXPECT_FALSE(s.Button(idc::kStopMP)->isEnabled());
  for (int p = 0; p < 16; ++p) {
    // All ports wait with picture B, so the first tick must show A on the next port and the second
    // B again.
    EXPECT_EQ(s.dlg->port_bitmap(p), kBitmapBlinkB);
    EXPECT_TRUE(s.Port(p)->isEnabled());
    EXPECT_EQ(s.Port(p)->text(), "");
  }
  ui::testing::SaveTextPicture(s.dlg.get(), "board_locate");
  s.Tick();
  EXPECT_EQ(s.dlg->port_bitmap(0), kBitmapBlinkA);
  s.Tick();
  EXPECT_EQ(s.dlg->port_bitmap(0), kBitmapBlinkB);
  s.Plug(0, u"1-2-0");
  EXPECT_EQ(s.dlg->port_bitmap(0), kBitmapLocated);
  // The slot differs but the path does not, and the path decides, so the count stays at 1.
  s.Plug(1, u"1-2-0");  // the same socket again
  EXPECT_EQ(s.dlg->locate().located(), 1);
  s.Tick();
  EXPECT_EQ(s.dlg->port_bitmap(1), kBitmapBlinkA);
  // While locating, the Refresh button works as Skip: it leaves the port without a path and moves
  // on to the next.
  s.Button(idc::kRefresh)->click();  // Skip
  EXPECT_EQ(s.dlg->port_bitmap(1), kBitmapUnmapped);
  ui::testing::SaveTextPicture(s.dlg.get(), "board_locate_progress");  // located, skipped, blinking, waiting
  // Fourteen plugs fill ports 2 to 15. Located counts the skipped port too: 1 plug, 1 skip and 14
  // plugs make 16.
  for (int p = 2; p < 16; ++p) s.Plug(p % 60, u"1-3-" + platform::FromUtf8(std::to_string(p)));
  EXPECT_EQ(s.dlg->locate().located(), 16);
  // A plug past the last port changes nothing.
  s.Plug(40, u"1-9-9");
  EXPECT_EQ(s.dlg->locate().located(), 16);
  EXPECT_EQ(s.dlg->location_table()[15].path, u"1-3-15");
  // Timer 1 finishes once all are located.
  s.services.prompts.ExpectMessage();
  int refreshes = s.Refreshes();
  // The last plug does not end the procedure; the next timer step does, and it opens the closing
  // box, so the answer is queued before the tick.
  s.Tick();
  EXPECT_FALSE(s.dlg->locate_active());
  EXPECT_EQ(s.services.prompts.Shown().back().text, u"Complete all ports location map");
  // The skipped port is written as 0 and counts in both numbers, hence Skip 1 and Locate 16.
  std::string want = "[PortLocationMapInfo]\r\nSkipPortCount=1\r\nLocatePortCount=16\r\nPortIndex1=1-2-0\r\nPortIndex2=0\r\n";
  for (int p = 2; p < 16; ++p)
    want += "PortIndex" + std::to_string(p + 1) + "=1-3-" + std::to_string(p) + "\r\n";
  EXPECT_EQ(s.services.file_bytes[kMapFile], want);
  EXPECT_EQ(s.dlg->settings().DIDeroOption.LocationMode, 3);
  EXPECT_EQ(s.services.written.back().second, u"3");
  EXPECT_EQ(s.Refreshes(), refreshes + 1);
  EXPECT_EQ(s.Button(idc::kStartMP)->text(), "Start MP");
  EXPECT_EQ(s.Button(idc::kSetting)->text(), "Setting");
  EXPECT_EQ(s.Button(idc::kRefresh)->text(), "Refresh");
  EXPECT_TRUE(s.Button(idc::kStopMP)->isEnabled());
  // A timer still running would act again here and could open a box that nothing had queued.
  s.Tick();  // the timer is gone
  EXPECT_TRUE(s.services.prompts.Unexpected().empty());
}

TEST(LocationManual, FinishEarlyAsksAndSavesTheCounts) {
  Manual s;
  s.Plug(0, u"1-2-0");
  s.Plug(1, u"1-2-1");
  // Answering No leaves the procedure running and writes nothing; the plug that follows is still
  // recorded.
  s.services.prompts.ExpectMessage(ui::kResultNo);
  s.Button(idc::kStartMP)->click();
  EXPECT_TRUE(s.dlg->locate_active());
  EXPECT_TRUE(s.services.file_bytes.empty());
  s.Plug(2, u"1-2-2");
  s.services.prompts.ExpectMessage(ui::kResultYes);
  // Yes leads to a second box with the totals, so two answers are queued.
  s.services.prompts.ExpectMessage();
  s.Button(idc::kStartMP)->click();
  EXPECT_FALSE(s.dlg->locate_active());
  EXPECT_EQ(s.services.prompts.Shown().back().text, u"Total located port map number is 3, Skip 0 port(s)");
  std::string bytes = s.services.file_bytes[kMapFile];
  // The first 88 characters reach just past "PortIndex2=", so the header, both counts and the
  // first port are compared exactly.
  EXPECT_EQ(bytes.substr(0, 88),
            "[PortLocationMapInfo]\r\nSkipPortCount=0\r\nLocatePortCount=3\r\nPortIndex1=1-2-0\r\nPortIndex2=");
  // An early finish still writes the ports not reached, as zeros.
  EXPECT_NE(bytes.find("PortIndex16=0\r\n"), std::string::npos);
  EXPECT_EQ(s.Port(2)->text(), "03");
  EXPECT_TRUE(s.services.prompts.Unexpected().empty());
}

TEST(LocationManual, FinishWithNothingLocatedSavesNothing) {
  Manual s;
  s.services.prompts.ExpectMessage(ui::kResultYes);
  s.services.prompts.ExpectMessage();
  int refreshes = s.Refreshes();
  s.Button(idc::kStartMP)->click();
  EXPECT_FALSE(s.dlg->locate_active());
  // With nothing located, Yes ends the procedure without a file or a refresh, and the combo
  // returns to 0.
  EXPECT_EQ(s.services.file_writes, 0);
  EXPECT_EQ(s.Refreshes(), refreshes);
  EXPECT_EQ(s.Button(idc::kStartMP)->text(), "Start MP");
  EXPECT_EQ(s.Combo()->currentIndex(), 0);
  EXPECT_TRUE(s.services.prompts.Unexpected().empty());
}

TEST(LocationManual, AbortAfterThreePortsAsksThenClearsTheBoard) {
  Manual s;
  for (int p = 0; p < 3; ++p) s.Plug(p, u"1-2-" + platform::FromUtf8(std::to_string(p)));
  s.services.prompts.ExpectMessage(ui::kResultNo);
  s.Button(idc::kSetting)->click();
  EXPECT_TRUE(s.dlg->locate_active());
  EXPECT_EQ(s.services.prompts.Shown().back().text, u"Are you sure to give up the port location map?");
  // Proves that No kept the count: the fourth plug makes 4 and does not start again at 1.
  s.Plug(3, u"1-2-3");
  EXPECT_EQ(s.dlg->locate().located(), 4);
  s.services.prompts.ExpectMessage(ui::kResultYes);
  int refreshes = s.Refreshes();
  s.Button(idc::kSetting)->click();
  EXPECT_FALSE(s.dlg->locate_active());
  // Giving up writes no file but still refreshes once.
  EXPECT_EQ(s.Refreshes(), refreshes + 1);
  EXPECT_TRUE(s.services.file_bytes.empty());
  for (int p = 0; p < 16; ++p) {
    // The board returns to its plain numbering, 01 to 16, with disabled buttons, and the paths
    // located so far no longer show.
    EXPECT_EQ(s.Port(p)->text(), QString::asprintf("%02d", p + 1));
    EXPECT_FALSE(s.Port(p)->isEnabled());
    EXPECT_EQ(s.dlg->port_bitmap(p), 0);
  }
  EXPECT_EQ(s.Button(idc::kSetting)->text(), "Setting");
  EXPECT_TRUE(s.services.prompts.Unexpected().empty());
}

// ---- the board's arrangements ----

void ExpectShownPorts(CVXMPDlg* dlg, int n) {
  // A port has three controls, with ids of base + port. isVisibleTo asks whether a control would
  // show if the dialog did, so the dialog itself need not be on screen.
  for (int p = 0; p < 32; ++p)
    for (int base : {idc::kPortButton, idc::kPortMain, idc::kPortSub})
      EXPECT_EQ(ui::FindControl(dlg, base + p)->isVisibleTo(dlg), p < n) << base + p;
  // One frame spans four ports: 16 ports show 4 frames and 32 show all 8.
  for (int f = 0; f < 8; ++f)
    EXPECT_EQ(ui::FindControl(dlg, kFrameFirst + f)->isVisibleTo(dlg), f < n / 4) << f;
}

TEST(BoardLayoutWindow, SixteenThirtyTwoAndCompact) {
  {
    LocStation s(0);
    s.Start();
    ExpectShownPorts(s.dlg.get(), 16);
    ui::testing::SaveTextPicture(s.dlg.get(), "board_16");
    // The toggle to 32 and back gives every rectangle back.
    std::map<int, QRect> before;
    // Keyed by control id. Widgets without an id would share a key, so the comparison below looks
    // only at ids from 0 up.
    for (QWidget* w : s.dlg->findChildren<QWidget*>()) before[ui::ControlId(w)] = w->geometry();
    // The setting is changed directly, so nothing rearranges the board until LayoutBoard is
    // called.
    s.dlg->settings().DIDeroOption.VendorIndex = 1;
    s.dlg->LayoutBoard(0);
    ExpectShownPorts(s.dlg.get(), 32);
    s.dlg->settings().DIDeroOption.VendorIndex = 0;
    s.dlg->LayoutBoard(0);
    for (QWidget* w : s.dlg->findChildren<QWidget*>())
      if (ui::ControlId(w) >= 0) {
        EXPECT_EQ(w->geometry(), before[ui::ControlId(w)]) << ui::ControlId(w);
      }
  }
  {
    LocStation s(1);
    s.Start();
    ExpectShownPorts(s.dlg.get(), 32);
    ui::testing::SaveTextPicture(s.dlg.get(), "board_32");
  }
  {
    // Vendor index 1 gives 32 ports on the large desktop, but on this small one only 16 are shown.
    LocStation s(1, QSize(800, 600));
    s.Start();
    EXPECT_EQ(s.dlg->size(), QSize(800, 572));
    ExpectShownPorts(s.dlg.get(), 16);
    const QRect window(0, 0, 800, 572);
    for (QWidget* w : s.dlg->findChildren<QWidget*>()) {
      // geometry() is relative to the parent, so only direct children of the dialog can be
      // compared with its rectangle. Hidden ones may lie outside.
      if (ui::ControlId(w) < 0 || !w->isVisibleTo(s.dlg.get()) || w->parentWidget() != s.dlg.get()) continue;
      EXPECT_TRUE(window.contains(w->geometry())) << ui::ControlId(w);
    }
    ui::testing::SaveTextPicture(s.dlg.get(), "board_compact");
  }
}

}  // namespace
}  // namespace qv::window
