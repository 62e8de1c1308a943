// The main window as the operator meets it, on the offscreen platform with
// recorded outside calls: the start-up order and its failure exits, the
// header, the screen size, the location mode, the run control through the
// window's own handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "jobs/port_globals.h"
#include "platform/fake_clock.h"
#include "platform/window.h"
#include "recording_services.h"
#include "station_fixture.h"
#include "shared/window_messages.h"
#include "ui/controls.h"
#include "ui_test_util.h"
#include "window/main_dialog.h"

namespace qv::window {
namespace {

using testing::RecordingServices;
using testing::RunningStation;
using testing::Station;

// Drives the main dialog against recorded services and compares the calls, prompts, settings and
// board state it leaves. A Station holds back until Start(), so settings, profile values and a
// failing call can be put in place first; a RunningStation has already started unless it is built
// with false. After that, input arrives as button clicks or registered window messages, and
// results are read from the call list, the pool's record and the board. Work on other threads has
// to be awaited with SpinUntil or the fake clock before its result is checked.
TEST(MainWindowStartup, CallsInOrder) {
  Station s;
  // Adds the OpenStationLog entry to the list below, right after the read of this value; the
  // bracketed part of the file name is the station's date.
  s.services.profile[u"DIDero/EnableLogResult"] = 1;
  ASSERT_TRUE(s.Start());
  // The list is compared whole, so a missing, extra or moved call fails. The settings file is
  // loaded before the pool is made, the trigger program starts only after the check for its
  // window, and the device refresh comes last, when table, mapping and pool all exist.
  const std::vector<std::string> want = {
      "ReadProfileInt Other/DoNotShowNextTime",
      "ReadProfileInt DIDero/bShowAllUSBStorageDev",
      "AllocateDeviceTable",
      "StartUSBDeviceChangeNotification",
      "OpenMapping",
      "LoadMPSettingIni",
      "ReadProfileInt DIDero/bTarnwellCustom_2x4Hub",
      "ReadProfileInt DIDero/bGetDescOnDevArrival",
      "ReadProfileInt DIDero/bOnlyScanVXDev",
      "ReadProfileInt DIDero/ReverseSortingBoardPortIndex",
      "ReadProfileInt DIDero/bNoSerialSortingBoard",
      "InstallPopupHook",
      "LoadQCSettingIni",
      "CreatePool",
      "ReadProfileInt DIDero/EnableLogResult",
      "OpenStationLog C:\\QVLOG\\[20261217].MP_LINE7.txt",
      "TriggerWindowPresent",
      "StartProgram Z:\\station\\QV520MPTrigger.exe Z:\\station\\^QV520DIDero.exe",
      "RefreshAllUSBDevice 111",
  };
  EXPECT_EQ(s.services.calls, want);
  // The name ends in the start time down to the millisecond: 2026-12-17 06:05:04.321 gives
  // 20261217060504321.
  EXPECT_EQ(s.dlg->mapping_name(), u"Global\\PortSentryMappingObjectName_20261217060504321");
  EXPECT_EQ(s.services.questions, std::vector<std::u16string>{u"Z:\\station\\Configuration\\DIDero.ini"});
  EXPECT_TRUE(s.dlg->monitor_running());
  // The shared table: cleared, no board port, no connect type; the header.
  const SharedDeviceTable& t = *s.services.mapping;
  EXPECT_EQ(t.Header.hNotifyWnd, s.dlg->notify_window());
  EXPECT_EQ(t.Header.bOnlyScanVXDev, 1);
  // A slot without a port carries kNoUIPort rather than 0, because 0 is a real board port. ASSERT
  // ends the test at the first wrong slot instead of reporting the rest of the table.
  for (const UsbDeviceRecord& r : t.Slot) {
    ASSERT_EQ(r.UIPortIndex, kNoUIPort);
    ASSERT_EQ(r.ConnectType, 0);
    ASSERT_EQ(r.InstanceID[0], 0);
  }
  EXPECT_TRUE(s.services.prompts.Unexpected().empty());
}

// One start-up call fails per case. The device table and the mapping are released only if they had
// been obtained: a failing OpenMapping frees the table but closes no mapping, while a failing
// LoadMPSettingIni does both. The hook and the device notification are released in each case, even
// where start-up had not reached them.
TEST(MainWindowStartup, FailuresEndWithTheirTextAndUndoInOrder) {
  struct Case {
    const char* fail;
    const char16_t* text;
    std::vector<std::string> undo;  // the calls after the failing one
  };
  const Case cases[] = {
      {"AllocateDeviceTable",
       u"[OnInitDialog].Allocation UI Device Memory FAIL, Please Restart Program !!",
       {"AllocateDeviceTable", "RemovePopupHook", "StopUSBDeviceChangeNotification"}},
      {"StartUSBDeviceChangeNotification",
       u"[OnInitDialog].StartUSBDeviceChangeNotification FAIL, Please Restart Program !!",
       {"StartUSBDeviceChangeNotification", "FreeDeviceTable", "RemovePopupHook",
        "StopUSBDeviceChangeNotification"}},
      {"OpenMapping", u"[QV520DIDero_PortSentry].CreateFileMapping FAIL, Please Restart Program !!\n",
       {"OpenMapping", "FreeDeviceTable", "RemovePopupHook", "StopUSBDeviceChangeNotification"}},
      {"LoadMPSettingIni", u"[OnInitDialog].Load MP Setting Ini File Fail !!",
       {"LoadMPSettingIni", "FreeDeviceTable", "CloseMapping", "RemovePopupHook",
        "StopUSBDeviceChangeNotification"}},
  };
  for (const Case& c : cases) {
    Station s;
    // Names the one call that is to fail; start-up runs normally up to it.
    s.services.fail = c.fail;
    // The message box has to be announced before Start(), since it appears while start-up is still
    // running.
    s.services.prompts.ExpectMessage();
    EXPECT_FALSE(s.Start()) << c.fail;
    ASSERT_EQ(s.services.prompts.Shown().size(), 1u) << c.fail;
    EXPECT_EQ(s.services.prompts.Shown()[0].text, c.text) << c.fail;
    EXPECT_EQ(s.services.prompts.Shown()[0].caption, u"QV520DIDero");
    // CallsAfter returns the named call as its first entry, which is why each undo list opens with
    // the failing call itself.
    EXPECT_EQ(s.CallsAfter(c.fail), c.undo) << c.fail;
    EXPECT_EQ(s.dlg->result(), 0);
    // Ending the window afterwards undoes nothing twice.
    std::size_t calls = s.services.calls.size();
    s.dlg->EndWindow(2);
    EXPECT_EQ(s.services.calls.size(), calls) << c.fail;
  }
  // The counter-check: a start that succeeds must not have run the undo path, and RemovePopupHook
  // is common to all four failures above.
  Station ok;
  ASSERT_TRUE(ok.Start());
  EXPECT_EQ(std::count(ok.services.calls.begin(), ok.services.calls.end(), "RemovePopupHook"), 0);
}

TEST(MainWindowStartup, PortsPerBoardByVendorIndex) {
  const std::pair<int, int> cases[] = {{0, 16}, {1, 32}, {2, 8}, {3, 16}, {4, 8}};
  for (auto [vendor, ports] : cases) {
    Station s;
    // Set before Start(), because start-up derives both port counts from it.
    s.services.settings_.DIDeroOption.VendorIndex = static_cast<BYTE>(vendor);
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.services.mapping->Header.PortsPerBoard, ports) << vendor;
    // The window's own count has to agree with the shared header: index 1 gives 32 ports, 2 and 4
    // give 8, 0 and 3 give 16.
    EXPECT_EQ(s.dlg->board_ports(), ports == 32 ? 32 : (vendor == 2 || vendor == 4 ? 8 : 16));
  }
}

TEST(MainWindowStartup, SmallScreenForcesSixteenPortsAndShortCaptions) {
  Station s;
  // Has to come after the Station is built: the second Station below finds a large screen again
  // without any call here, so building one sets the size.
  ui::SetDesktopSizeOverride(QSize(800, 600));
  s.services.settings_.DIDeroOption.VendorIndex = 1;
  s.dlg = std::make_unique<CVXMPDlg>(s.services, s.loop);
  ASSERT_TRUE(s.dlg->OnInitDialog());
  EXPECT_TRUE(s.dlg->small_screen());
  // Index 1 asks for 32 ports. On 800 by 600 start-up replaces it with 0 in the window's own
  // settings, and the board count of 16 follows from that.
  EXPECT_EQ(s.dlg->settings().DIDeroOption.VendorIndex, 0);
  EXPECT_EQ(s.dlg->board_ports(), 16);
  EXPECT_EQ(ui::Control<QCheckBox>(s.dlg.get(), idc::kAutoMP)->text(), "Auto MP");
  EXPECT_EQ(ui::Control<QCheckBox>(s.dlg.get(), idc::kReserveResult)->text(), "Keep Rslt");
  EXPECT_EQ(ui::Control<QCheckBox>(s.dlg.get(), idc::kEraseFW)->text(), "Erase FW");
  Station big;
  ASSERT_TRUE(big.Start());
  EXPECT_FALSE(big.dlg->small_screen());
  EXPECT_EQ(ui::Control<QCheckBox>(big.dlg.get(), idc::kReserveResult)->text(), "Reserve MP Result");
}

// Modes 2 and 3 need PortLocation.ini in the station folder. Without it the mode drops to 0 in the
// settings, in the combo box and in the stored key, so all three agree.
TEST(MainWindowStartup, LocationModeWithoutTheMapFallsBackToZero) {
  for (int mode : {2, 3}) {
    Station s;
    s.services.settings_.DIDeroOption.LocationMode = static_cast<BYTE>(mode);
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.dlg->settings().DIDeroOption.LocationMode, 0);
    // Exactly one key is written: the fallback stores the mode and nothing else.
    ASSERT_EQ(s.services.written.size(), 1u);
    EXPECT_EQ(s.services.written[0].first, u"DIDero/LocationMode");
    EXPECT_EQ(s.services.written[0].second, u"0");
    EXPECT_EQ(ui::Control<QComboBox>(s.dlg.get(), idc::kLocationMode)->currentIndex(), 0);
  }
  Station with_map;
  with_map.services.settings_.DIDeroOption.LocationMode = 2;
  // The recorded file set takes the place of the disk; with the map listed, mode 2 survives and no
  // key is written.
  with_map.services.files.insert(u"Z:\\station\\PortLocation.ini");
  ASSERT_TRUE(with_map.Start());
  EXPECT_EQ(with_map.dlg->settings().DIDeroOption.LocationMode, 2);
  EXPECT_TRUE(with_map.services.written.empty());
}

TEST(MainWindowStartup, FinishedProductQuestionOrDisabledButtons) {
  struct Case {
    int do_not_show, show_all;
    bool question, disabled;
  };
  // DoNotShowNextTime at 1 suppresses both effects. At 0 the other value decides: 0 asks the
  // question and leaves the buttons usable, 1 skips the question and disables them.
  const Case cases[] = {{0, 0, true, false}, {0, 1, false, true}, {1, 0, false, false}, {1, 1, false, false}};
  for (const Case& c : cases) {
    Station s;
    s.services.profile[u"Other/DoNotShowNextTime"] = c.do_not_show;
    s.services.profile[u"DIDero/bShowAllUSBStorageDev"] = c.show_all;
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.services.questions.size(), c.question ? 1u : 0u)
        << c.do_not_show << c.show_all;
    // Stop is checked together with the others: right after a normal start-up it is enabled
    // although no run is active.
    for (int id : {idc::kStartMP, idc::kSetting, idc::kStopMP})
      EXPECT_EQ(ui::FindControl(s.dlg.get(), id)->isEnabled(), !c.disabled) << id;
  }
}

// The application's start: the finished-product question comes while the
// window is still hidden; the window shows once its start-up has built it.
TEST(MainWindowStartup, TheWindowShowsOnlyOnceItsStartUpIsDone) {
  RecordingServices services;
  // No Station is used here, so the test sets the screen size itself and takes it back after
  // InitInstance, or later tests would inherit it.
  ui::SetDesktopSizeOverride(QSize(1920, 1080));
  platform::MessageLoop loop;
  CVXMPApp app(services);
  bool shown_when_running = false;
  std::u16string caption;
  app.InitInstance(false, loop, [&](CVXMPDlg& dlg) {
    EXPECT_FALSE(dlg.isVisible());
    // The callback runs while the window is still hidden. The zero timer moves the second look
    // into the event loop, after the window is shown, and EndWindow then lets InitInstance return.
    QTimer::singleShot(0, &dlg, [&] {
      shown_when_running = dlg.isVisible();
      caption = ui::Control<ui::CLabel>(&dlg, idc::kSettingLabel)->Text();
      dlg.EndWindow(ui::kIdCancel);
    });
  });
  ui::SetDesktopSizeOverride(QSize());
  // The single false says two things: the question was asked once, and the window was not visible
  // at that moment.
  EXPECT_EQ(services.window_shown_at_question, std::vector<bool>{false});
  EXPECT_TRUE(shown_when_running);
  EXPECT_FALSE(caption.empty());
}

// ---- run control through the window's handlers ----

TEST(MainWindowRun, SwitchToHighSpeedRequestsOnlyForBoardPortsAndNeverHoldTheEnd) {
  // The window's clock never moves: a thread can only end through the stop.
  platform::FakeClock clock;
  // Built unstarted so that the fake clock is in the services before start-up. The clock is
  // declared first and therefore outlives the station that points to it.
  RunningStation s(false);
  s.services.window_clock = &clock;
  ASSERT_TRUE(s.Start());
  const std::uint32_t to_hs = platform::RegisterWindowMessage(UWM_SWITCH_TO_HIGH_SPEED_MSG_NAME);
  // The handler answers 0 to refused and accepted requests alike, so only the number of running
  // threads tells them apart.
  EXPECT_EQ(s.Send(to_hs, 40, 1), 0);
  EXPECT_EQ(s.Send(to_hs, 16, 1), 0);  // the 16-port board's ports end at 15
  ASSERT_NE(s.dlg->port_threads(), nullptr);
  EXPECT_EQ(s.dlg->port_threads()->Running(), 0);
  EXPECT_EQ(s.Send(to_hs, 3, 1), 0);  // the handler returns at once
  EXPECT_EQ(s.dlg->port_threads()->Running(), 1);
  // The thread waits its 3 s on the window's stop: the end stops it instead of
  // waiting them out.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  s.dlg->EndWindow(0);
  EXPECT_EQ(s.dlg->port_threads()->Running(), 0);
  EXPECT_EQ(clock.Now(), platform::Millis(0));
}

TEST(MainWindowRun, StartReportsAndControls) {
  RunningStation s;
  s.PlaceDrive(0);
  s.PlaceDrive(1);
  s.PlaceDrive(3);
  // The pool turns port 3 away when it is started. The port still appears in the added list, which
  // records attempts, but its board state stays idle.
  s.services.pool->refused = {3};
  auto* start = ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStartMP);
  start->click();
  EXPECT_EQ(s.services.pool->added, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(s.dlg->board().port_state(0), kPortRunning);
  EXPECT_EQ(s.dlg->board().port_state(3), kPortIdle);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(ui::FindControl(s.dlg.get(), idc::kStopMP)->isEnabled());
  EXPECT_EQ(ui::Control<ui::CLabel>(s.dlg.get(), idc::kPortMain + 0)->Text(), u"Preparing ...");
  // Port 1 is still running, so Start stays disabled. The failure of port 1 ends the last running
  // port and enables it again; the refused port 3 holds nothing up.
  s.Send(s.success, 0, 0);
  EXPECT_FALSE(start->isEnabled());
  // The second message value is the failure code, and the board keeps it as the result of the
  // port: 62552 here.
  s.Send(s.failure, 1, 62552);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(s.dlg->board().port_result(0), kResultPass);
  EXPECT_EQ(s.dlg->board().port_result(1), 62552);
  EXPECT_EQ(s.dlg->board().passed(), 1);
  EXPECT_EQ(s.dlg->board().failed(), 1);
  // Out of range: traced, nothing changes.
  s.Send(s.success, 40, 0);
  EXPECT_EQ(s.dlg->board().passed(), 1);
}

// The count and record observers: each count of a board port once the board
// has taken it, each record of a board port with whether it was shown.
TEST(MainWindowRun, CountsAndShownRecordsReachTheirObservers) {
  RunningStation s;
  s.PlaceDrive(0);
  s.PlaceDrive(1);
  std::vector<std::string> seen;
  s.dlg->SetCountObserver([&](int port, bool passed, std::intptr_t value) {
    // The state is read from the board inside the callback, so the recorded text shows whether the
    // board had already been updated when the observer ran.
    seen.push_back(std::to_string(port) + (passed ? " passed " : " failed ") + std::to_string(value) + " state " +
                   std::to_string(s.dlg->board().port_state(port)));
  });
  s.dlg->SetRecordObserver([&](const PortMessage& m, bool shown) {
    seen.push_back("record " + std::to_string(m.port) + (shown ? " shown" : " dropped"));
  });
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStartMP)->click();
  s.Send(s.failure, 1, 62552);
  _stShowMsgToPort record{};
  record.Port = 1;
  // The message carries only the record's address. The local record is good enough because Send
  // returns the handler's answer, so the handler is done before the record is changed for the next
  // call.
  s.Send(s.show_msg, reinterpret_cast<platform::WParam>(&record), 0);
  record.Port = 5;  // no drive there: dropped
  s.Send(s.show_msg, reinterpret_cast<platform::WParam>(&record), 0);
  s.Send(s.success, 0, 0);
  s.Send(s.success, 40, 0);  // out of range: nothing
  EXPECT_EQ(seen, (std::vector<std::string>{"1 failed 62552 state 2", "record 1 shown", "record 5 dropped",
                                            "0 passed 0 state 1"}));
}

TEST(MainWindowRun, AHandWrittenRecordAndTheEmptyPortCode) {
  RunningStation s;
  s.PlaceDrive(2);
  // Filled byte by byte to pin the layout the senders rely on: port at byte 0, colour from byte 1,
  // text from byte 5, background mark at byte 561. The zero fill also ends the text.
  std::vector<std::uint8_t> bytes(569, 0);
  bytes[0] = 2;
  // Read as a little-endian number together with the zero in byte 4, these bytes give 0x00FF0000.
  // The lowest byte is red, so this is blue, the value TextColor() returns below.
  bytes[1] = 0x00; bytes[2] = 0x00; bytes[3] = 0xFF;  // blue
  const char text[] = "Init Code I";
  // Two bytes for each character, low byte first: 'I' goes to byte 5, 'n' to byte 7, and the high
  // bytes between them stay 0.
  for (int i = 0; text[i]; ++i) bytes[5 + 2 * i] = static_cast<std::uint8_t>(text[i]);
  bytes[561] = 1;  // main background marked
  _stShowMsgToPort record;
  std::memcpy(&record, bytes.data(), sizeof record);
  s.Send(s.show_msg, reinterpret_cast<platform::WParam>(&record), 0);
  auto* main = ui::Control<ui::CLabel>(s.dlg.get(), idc::kPortMain + 2);
  EXPECT_EQ(main->Text(), u"Init Code I");
  EXPECT_EQ(main->TextColor(), 0xFF0000u);
  EXPECT_EQ(main->BkColor(), kMarkBkColor);
  EXPECT_TRUE(main->CenterImage());
  // Enlarged so that pixel (1, 1) lies in the background, clear of the centred text; the check
  // then covers what is painted and not just the stored colour.
  main->resize(60, 60);
  EXPECT_EQ(main->grab().toImage().pixelColor(1, 1), QColor(255, 255, 0));
  // An empty port: dropped, except the speed-switch failures, which show and set it idle.
  record.Port = 7;
  s.Send(s.show_msg, reinterpret_cast<platform::WParam>(&record), 0);
  EXPECT_TRUE(ui::Control<ui::CLabel>(s.dlg.get(), idc::kPortMain + 7)->Text().empty());
  // The same record for the same empty port is now shown, so the status code alone makes the
  // difference.
  record.StatusCode = 62626;
  s.Send(s.show_msg, reinterpret_cast<platform::WParam>(&record), 0);
  EXPECT_EQ(ui::Control<ui::CLabel>(s.dlg.get(), idc::kPortMain + 7)->Text(), u"Init Code I");
  EXPECT_EQ(s.dlg->board().port_state(7), kPortIdle);
}

TEST(MainWindowRun, RefreshKeepsTheSerialCounter) {
  RunningStation s;
  // Needs more than 32 bits: a counter cut to 32 bits on the way would come back as 5, and one
  // taken from the reloaded file as 7.
  s.dlg->settings().ProductInfo.SNCount = 0x100000005ULL;
  s.services.settings_.ProductInfo.SNCount = 7;
  s.services.calls.clear();
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kRefresh)->click();
  EXPECT_EQ(s.dlg->settings().ProductInfo.SNCount, 0x100000005ULL);
  EXPECT_EQ(s.services.calls, (std::vector<std::string>{"LoadMPSettingIni", "LoadQCSettingIni",
                                                        "RefreshAllUSBDevice 111"}));
  // A settings file that cannot be read: the message, and the board stays.
  s.services.fail = "LoadMPSettingIni";
  s.services.prompts.ExpectMessage();
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kRefresh)->click();
  ASSERT_EQ(s.services.prompts.Shown().size(), 1u);
  EXPECT_EQ(s.services.prompts.Shown()[0].text, u"[OnBnClickedButtonRefresh].Load MP Setting Ini File Fail !!");
}

TEST(MainWindowRun, StopWithAndWithoutAutoMP) {
  for (bool auto_mp : {false, true}) {
    RunningStation s;
    s.PlaceDrive(0);
    ui::Control<QCheckBox>(s.dlg.get(), idc::kAutoMP)->setChecked(auto_mp);
    ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStartMP)->click();
    ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStopMP)->click();
    EXPECT_EQ(s.services.pool->stop_all, 1);
    // Port 0 has not reported an end yet. Without Auto MP, Start therefore stays disabled as
    // during any run; with it, Start is available as soon as Stop was pressed.
    EXPECT_EQ(ui::FindControl(s.dlg.get(), idc::kStartMP)->isEnabled(), auto_mp);
  }
}

TEST(MainWindowRun, PortMenu) {
  RunningStation s;
  s.PlaceDrive(4);
  std::vector<std::pair<int, bool>> shown;
  int answer = kCmdPortStart;
  // Takes the place of the popup menu: it receives the command and enabled pairs and returns the
  // chosen command. The answer is captured by reference, so the test can change it between clicks.
  s.dlg->SetMenuChooser([&](const std::vector<std::pair<int, bool>>& items) {
    shown = items;
    return answer;
  });
  // click() does nothing on a disabled button, so the port button is enabled by hand before the
  // menu can open.
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kPortButton + 4)->setEnabled(true);
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kPortButton + 4)->click();
  EXPECT_EQ(s.services.pool->added, (std::vector<int>{4}));
  EXPECT_EQ(s.dlg->board().port_state(4), kPortRunning);
  answer = kCmdPortStop;
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kPortButton + 4)->click();
  // These are the items of the second menu, opened while the port runs: only Stop is enabled.
  EXPECT_EQ(shown, (std::vector<std::pair<int, bool>>{{kCmdPortStart, false}, {kCmdPortStatus, false},
                                                      {kCmdPortStop, true}}));
  EXPECT_EQ(s.services.pool->stopped, (std::vector<int>{4}));
}

// A drive that PortSentry reports into slot `slot`, on board port `port`.
void PutSlot(SharedDeviceTable& t, int slot, int port, const std::u16string& serial) {
  UsbDeviceRecord& r = t.Slot[slot];
  // Clears an earlier drive and also ends the strings, since the copies below bring no terminating
  // zero.
  std::memset(&r, 0, sizeof r);
  std::u16string id = u"USB\\VID_13FE&PID_6300\\" + serial;
  std::memcpy(r.InstanceID, id.c_str(), id.size() * 2);
  // 15 characters of two bytes each; the braces, the backslash and the four digits are counted.
  std::memcpy(r.DriverKeyName, u"{36FC9E60}\\0001", 15 * 2);
  std::u16string path = u"\\\\?\\usbstor#" + serial;
  std::memcpy(r.DeviceHandle, path.c_str(), path.size() * 2);
  // The port becomes the last part of the path: port 4 gives 0-0-1-4.
  std::u16string topo = u"0-0-1-" + platform::FromUtf8(std::to_string(port));
  std::memcpy(r.TopologyPath, topo.c_str(), topo.size() * 2);
  // The product line is read from this place in the inquiry data. VXNT1 is placed on the board,
  // while the arrival test shows that VXNTZ is not.
  std::memcpy(r.InquiryData + 40, "VXNT1", 5);
  r.ConnectType = 3;
  r.UIPortIndex = static_cast<std::uint8_t>(port);
}

TEST(MainWindowArrival, ARemovalBetweenSnapshotAndApplyKeepsTheDriveOff) {
  RunningStation s;
  std::uint32_t arrival = platform::RegisterWindowMessage(UWM_USB_DEVICE_ARRIVAL_MSG_NAME);
  std::uint32_t removal = platform::RegisterWindowMessage(UWM_USB_DEVICE_REMOVE_MSG_NAME);
  PutSlot(*s.services.mapping, 0, 4, u"AAA1");
  PutSlot(*s.services.mapping, 1, 6, u"BBB2");
  // The pass takes its snapshot, then the first drive is removed before it applies.
  s.services.hold_copies = true;
  // One message for slot 0 is enough for both drives: the pass also places the one in slot 1, as
  // the check of port 6 shows.
  EXPECT_EQ(s.Send(arrival, 0, 0), 1);
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return s.services.copies_made.load() == 1; }));
  // Copies of the two strings that identify the drive; a removal names it by instance and driver
  // key, not by slot.
  std::u16string id(s.services.mapping->Slot[0].InstanceID);
  std::u16string key(s.services.mapping->Slot[0].DriverKeyName);
  EXPECT_EQ(s.Send(removal, reinterpret_cast<platform::WParam>(id.c_str()),
                   reinterpret_cast<platform::LParam>(key.c_str())),
            1);
  // Slot 0 is still filled in the shared table, so neither the held copy nor the table says that
  // the drive is gone. Only the removal message can keep port 4 empty.
  s.services.hold_copies = false;
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return s.dlg->ArrivalsInFlight() == 0; }));
  auto e = std::make_unique<UsbDeviceRecord>();
  GetUIDeviceTable()->Read(4, *e);
  EXPECT_EQ(e->InstanceID[0], 0);  // not brought back
  GetUIDeviceTable()->Read(6, *e);
  EXPECT_EQ(std::u16string(e->InstanceID), u"USB\\VID_13FE&PID_6300\\BBB2");
  EXPECT_TRUE(ui::Control<ui::CButtonST>(s.dlg.get(), idc::kPortButton + 6)->isEnabled());
  // A drive of another product line is not placed.
  std::memcpy(s.services.mapping->Slot[2].InquiryData + 40, "VXNTZ", 5);
  PutSlot(*s.services.mapping, 2, 9, u"ZZZ3");
  // Has to follow PutSlot, which zeroes the slot and writes VXNT1 into it.
  std::memcpy(s.services.mapping->Slot[2].InquiryData + 40, "VXNTZ", 5);
  EXPECT_EQ(s.Send(arrival, 2, 0), 0);
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return s.dlg->ArrivalsInFlight() == 0; }));
  GetUIDeviceTable()->Read(9, *e);
  EXPECT_EQ(e->InstanceID[0], 0);
}

TEST(MainWindowRun, AutoMPStartsADriveThatArrivesDuringARunItsDelayLater) {
  platform::FakeClock clock;
  Station s;
  s.services.window_clock = &clock;
  s.services.settings_.DIDeroOption.DoAutoMP = 1;
  // In seconds: the clock steps below put the start at 3000 ms, not at 2999.
  s.services.settings_.OtherSetting.AutoMPDelayTime = 3;
  ASSERT_TRUE(s.Start());
  const std::uint32_t arrival = platform::RegisterWindowMessage(UWM_USB_DEVICE_ARRIVAL_MSG_NAME);
  // Returns only when no pass is in flight, so the drive is on its port before the next step. The
  // answer 1 means that the arrival was accepted.
  const auto arrive = [&](int slot, int port, const std::u16string& serial) {
    PutSlot(*s.services.mapping, slot, port, serial);
    EXPECT_EQ(platform::SendMessage(s.dlg->notify_window(), arrival, slot, 0), 1);
    ASSERT_TRUE(ui::testing::SpinUntil([&] { return s.dlg->ArrivalsInFlight() == 0; }));
  };
  arrive(0, 1, u"AAA1");
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStartMP)->click();
  ASSERT_EQ(s.services.pool->added, std::vector<int>{1});
  ASSERT_FALSE(ui::FindControl(s.dlg.get(), idc::kAutoMP)->isEnabled()) << "a run is active";
  // The baseline for the thread counts below, which look only at the delayed starts added after
  // it.
  const int threads_before = s.dlg->port_threads()->Running();
  // Two drives arrive during the run; the second is pulled before its delay ends.
  arrive(1, 4, u"BBB2");
  arrive(2, 6, u"CCC3");
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return s.dlg->port_threads()->Running() >= threads_before + 2; }));
  // The pulled drive is taken out of the shared table and the window's table alike, so its delayed
  // start finds an empty port when the time comes.
  std::memset(&s.services.mapping->Slot[2], 0, sizeof(UsbDeviceRecord));
  GetUIDeviceTable()->Clear(6);
  // Every delayed start is waiting before the time moves.
  ASSERT_TRUE(clock.AwaitWaiters(s.dlg->port_threads()->Running()));
  clock.Advance(platform::Millis(2999));
  // A condition that stays false keeps the event loop turning up to the limit, which gives a start
  // that came too early the chance to show itself.
  ui::testing::SpinUntil([] { return false; }, 50);
  EXPECT_EQ(s.services.pool->added, std::vector<int>{1}) << "not before its delay";
  clock.Advance(platform::Millis(1));
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return s.services.pool->added.size() >= 2; }));
  // Each arrival pass shows every placed port again, so the first drive may
  // have a second start pending: the pool refuses it while the port is busy.
  clock.Advance(platform::Millis(3000));
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return s.dlg->port_threads()->Running() == threads_before; }));
  ui::testing::SpinUntil([] { return false; }, 50);
  const std::vector<int>& added = s.services.pool->added;
  EXPECT_EQ(added.front(), 1);
  EXPECT_GE(std::count(added.begin(), added.end(), 4), 1);
  EXPECT_EQ(std::count(added.begin(), added.end(), 6), 0) << "the pulled drive is not started";
  EXPECT_EQ(s.dlg->board().port_state(4), kPortRunning);
  s.dlg->EndWindow(0);
}

TEST(MainWindowRun, QcStartTakesFreshLettersAndDropsOldOnes) {
  RunningStation s;
  s.dlg->settings().DIDeroOption.ActionItem = 3;
  s.PlaceDrive(2);
  // The port's letters of an earlier QC run: E and G.
  jobs::g_PortDriveLetters.Set(2, {u'E', u'G', 0});
  // PortSentry's synchronous refresh finds the drive with the letter F only.
  auto entry = std::make_unique<UsbDeviceRecord>();
  GetUIDeviceTable()->Read(2, *entry);
  // Slot 5 gets the drive's own entry with another letter, so the refresh recognises the same
  // drive and has a new letter to report.
  std::memcpy(&s.services.mapping->Slot[5], entry.get(), sizeof *entry);
  s.services.mapping->Slot[5].tchDriveLetter[0] = u'F';
  s.services.calls.clear();
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStartMP)->click();
  EXPECT_EQ(s.services.calls.front(), "RefreshAllUSBDevice 110");
  // The row is replaced, not merged: a merge would leave G behind the new letter F.
  EXPECT_EQ(jobs::g_PortDriveLetters.Get(2), (jobs::PortDriveLetterRow{u'F', 0, 0}));
  GetUIDeviceTable()->Read(2, *entry);
  EXPECT_EQ(entry->tchDriveLetter[0], u'F');
  EXPECT_EQ(s.dlg->board().port_state(2), kPortRunning);
}

TEST(MainWindowEnd, EscapeJoinsThePoolAndFreesInOrder) {
  RunningStation s;
  s.services.calls.clear();
  ui::testing::KeyClick(s.dlg.get(), Qt::Key_Escape);
  // Uninitialize comes before FreeDeviceTable, so port work has ended when the table goes away. No
  // trigger window exists here, so the mapping, hook and notification are released at once.
  EXPECT_EQ(s.services.calls,
            (std::vector<std::string>{"Uninitialize", "FreeDeviceTable", "SaveMPSettingIni",
                                      "FindTriggerWindow", "CloseMapping", "RemovePopupHook",
                                      "StopUSBDeviceChangeNotification"}));
  EXPECT_EQ(s.dlg->result(), ui::kIdCancel);
}

}  // namespace
}  // namespace qv::window
