// The handler's messages as the main window takes them: remote starts with
// their mask, the result line, the stop and the refused starts.
#include <QCoreApplication>

#include "loopback_peer.h"
#include "platform/fake_clock.h"
#include "station_fixture.h"
#include "hang_limit.h"
#include "ulinkio/functions.h"

namespace qv::window::testing {
namespace {

struct HandlerStation : RunningStation {
  std::uint32_t start_msg = platform::RegisterWindowMessage(UWM_HANDLER_START_MP_MSG_NAME);
  std::uint32_t stop_msg = platform::RegisterWindowMessage(UWM_HANDLER_STOP_MP_MSG_NAME);
  HandlerStation() : RunningStation(false) {
    services.settings_.RemoteIOSetting.CommMode = 2;
    EXPECT_TRUE(Start());
  }
  bool Traced(std::u16string_view part) const {
    for (const std::u16string& line : services.traces)
      if (line.find(part) != std::u16string::npos) return true;
    return false;
  }
  void RemoteStart(std::u16string mask) {
    Send(start_msg, reinterpret_cast<platform::WParam>(&mask), 0);
    // The press comes after the send has returned, as a click.
    QCoreApplication::processEvents();
  }
};

TEST(HandlerStart, TheMaskStartsItsPortsAndTheLastEndSendsTheLine) {
  HandlerStation s;
  for (int p : {0, 1, 2, 3}) s.PlaceDrive(p);
  s.RemoteStart(u"1101");
  EXPECT_EQ(s.services.pool->added, (std::vector<int>{0, 1, 3}));
  EXPECT_TRUE(s.dlg->remote_start_pending());
  EXPECT_EQ(s.dlg->remote_test_mask(), u"1101");
  // A second start during the run is dropped, with a trace.
  s.RemoteStart(u"0010");
  EXPECT_EQ(s.services.pool->added, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(s.dlg->remote_test_mask(), u"1101");
  EXPECT_TRUE(s.Traced(u"@START_TEST \"0010\" dropped: a remote start is pending"));
  s.Send(s.success, 0, 0);
  s.Send(s.failure, 1, 62524);
  EXPECT_TRUE(s.services.sent.empty()) << "no line before the last port ends";
  s.Send(s.failure, 3, 1234);
  // Port 0's information cannot be read here: it has no field.
  EXPECT_EQ(s.services.sent, std::vector<std::string>{"@TEST_DONE 2524 FFFF 1234+"});
  EXPECT_FALSE(s.dlg->remote_start_pending());
  EXPECT_TRUE(s.dlg->remote_test_mask().empty());
  // The next start is taken again.
  s.RemoteStart(u"0010");
  EXPECT_EQ(s.services.pool->added, (std::vector<int>{0, 1, 3, 2}));
}

TEST(HandlerStart, AFailedDriveThatLeftItsPortKeepsItsFailureInTheLine) {
  HandlerStation s;
  s.PlaceDrive(0);
  s.PlaceDrive(1);
  s.RemoteStart(u"11");
  ASSERT_EQ(s.services.pool->added, (std::vector<int>{0, 1}));
  s.Send(s.failure, 0, 62552);
  // The failed drive re-enumerates: its port is reset before the last port ends.
  const std::uint32_t remove = platform::RegisterWindowMessage(UWM_USB_DEVICE_REMOVE_MSG_NAME);
  const std::u16string id = u"USB\\VID_13FE&PID_6300\\0", key = u"key";
  s.Send(remove, reinterpret_cast<platform::WParam>(id.c_str()), reinterpret_cast<platform::LParam>(key.c_str()));
  ASSERT_EQ(s.dlg->board().port_state(0), kPortIdle);
  s.Send(s.success, 1, 0);
  EXPECT_EQ(s.services.sent, std::vector<std::string>{"@TEST_DONE 2552+"});
}

TEST(HandlerStart, NoPortToStartSendsTheLineAtOnce) {
  HandlerStation s;
  s.PlaceDrive(1);
  s.RemoteStart(u"1011");
  EXPECT_TRUE(s.services.pool->added.empty());
  EXPECT_EQ(s.services.sent, std::vector<std::string>{"@TEST_DONE 002F FFFF 002F 002F+"});
  EXPECT_FALSE(s.dlg->remote_start_pending());
}

// During the operator's run a start is taken without touching the run: the
// run's end sends the line. With Start MP off and no run it is dropped with a
// trace.
TEST(HandlerStart, DuringTheOperatorsRunTheLineFollowsTheRunsEnd) {
  HandlerStation s;
  s.PlaceDrive(0);
  s.PlaceDrive(1);
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStartMP)->click();  // the operator's run
  ASSERT_EQ(s.services.pool->added, (std::vector<int>{0, 1}));
  s.RemoteStart(u"101");
  EXPECT_TRUE(s.dlg->remote_start_pending());
  EXPECT_TRUE(s.Traced(u"@START_TEST \"101\" taken during a run"));
  EXPECT_EQ(s.services.pool->added, (std::vector<int>{0, 1}));
  EXPECT_EQ(s.dlg->board().port_state(0), kPortRunning) << "a running port is never reset";
  s.Send(s.failure, 0, 62524);
  EXPECT_TRUE(s.services.sent.empty());
  s.Send(s.failure, 1, 1234);
  EXPECT_EQ(s.services.sent, std::vector<std::string>{"@TEST_DONE 2524 FFFF 002F+"});
  EXPECT_FALSE(s.dlg->remote_start_pending());

  ui::FindControl(s.dlg.get(), idc::kStartMP)->setEnabled(false);
  s.RemoteStart(u"1");
  EXPECT_FALSE(s.dlg->remote_start_pending());
  EXPECT_TRUE(s.Traced(u"@START_TEST \"1\" dropped: Start MP is disabled"));
  EXPECT_EQ(s.services.sent.size(), 1u);
}

TEST(HandlerStop, ByItsMessageStopsAllAndClearsThePendingStart) {
  for (bool auto_mp : {false, true}) {
    SCOPED_TRACE(auto_mp);
    HandlerStation s;
    s.PlaceDrive(0);
    ui::Control<QCheckBox>(s.dlg.get(), idc::kAutoMP)->setChecked(auto_mp);
    s.RemoteStart(u"1");
    ASSERT_TRUE(s.dlg->remote_start_pending());
    ASSERT_FALSE(ui::FindControl(s.dlg.get(), idc::kStartMP)->isEnabled());
    s.Send(s.stop_msg, 0, 0);
    EXPECT_EQ(s.services.pool->stop_all, 1);
    EXPECT_FALSE(s.dlg->remote_start_pending());
    EXPECT_EQ(ui::FindControl(s.dlg.get(), idc::kStartMP)->isEnabled(), auto_mp);
    EXPECT_EQ(ui::Control<QCheckBox>(s.dlg.get(), idc::kAutoMP)->isChecked(), auto_mp);
  }
}

TEST(HandlerDownload, OnlyMPModeTakesAnAutoDownloadAndABadNameIsRefused) {
  HandlerStation s;
  const std::uint32_t auto_msg = platform::RegisterWindowMessage(UWM_HANDLER_AUTO_DOWNLOAD_MSG_NAME);
  const std::uint32_t ini_msg = platform::RegisterWindowMessage(UWM_HANDLER_DOWNLOAD_INI_MSG_NAME);
  // QC Mode: acknowledged by the window, nothing copied, no reply.
  s.dlg->settings().DIDeroOption.ActionItem = 3;
  std::u16string path = u"/srv/line7.ini";
  s.Send(auto_msg, reinterpret_cast<platform::WParam>(&path), 0);
  EXPECT_TRUE(s.services.sent.empty());
  EXPECT_TRUE(s.dlg->handler_file_name().empty());
  EXPECT_FALSE(s.dlg->download_running());
  // A name that leaves "D:\WUX\" is refused in both modes that take the command.
  for (int action : {0, 3}) {
    s.dlg->settings().DIDeroOption.ActionItem = static_cast<BYTE>(action);
    std::u16string name = u"..\\Configuration\\DIDero.ini";
    s.Send(ini_msg, reinterpret_cast<platform::WParam>(&name), 0);
    EXPECT_FALSE(s.dlg->download_running());
  }
  EXPECT_EQ(s.services.sent, (std::vector<std::string>{"@DOWNLOADFAIL+", "@DOWNLOADFAIL+"}));
  // Other modes take no DOWNLOADINI at all.
  s.dlg->settings().DIDeroOption.ActionItem = 1;
  std::u16string name = u"line7.ini";
  s.Send(ini_msg, reinterpret_cast<platform::WParam>(&name), 0);
  EXPECT_EQ(s.services.sent.size(), 2u);
}

TEST(HandlerDownload, RefusedWhileAPortRuns) {
  HandlerStation s;
  s.PlaceDrive(0);
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStartMP)->click();
  const std::uint32_t auto_msg = platform::RegisterWindowMessage(UWM_HANDLER_AUTO_DOWNLOAD_MSG_NAME);
  const std::uint32_t ini_msg = platform::RegisterWindowMessage(UWM_HANDLER_DOWNLOAD_INI_MSG_NAME);
  std::u16string path = u"/srv/line7.ini", name = u"line7.ini";
  s.Send(auto_msg, reinterpret_cast<platform::WParam>(&path), 0);
  s.Send(ini_msg, reinterpret_cast<platform::WParam>(&name), 0);
  EXPECT_FALSE(s.dlg->download_running());
  EXPECT_EQ(s.services.sent, (std::vector<std::string>{"@DOWNLOADFAIL+", "DOWNLOADINIFAIL"}));
}

// Pumps the window until `done` holds; false only when the work hangs.
template <typename Fn>
bool PumpUntil(Fn done) {
  auto end = std::chrono::steady_clock::now() + platform::testing::kHangLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The station, not yet started, with the real link library as a TCP client
// of 127.0.0.1:`port`.
void UseRealLan(RunningStation& s, int port) {
  _stRemoteIOSetting& r = s.services.settings_.RemoteIOSetting;
  r.EnableAutoHandler = 1;
  r.CommMode = 2;
  const std::u16string ip = u"127.0.0.1";
  std::copy(ip.begin(), ip.end(), r.ServerIP);
  r.ServerPort = port;
  s.services.real_link = true;
}

TEST(HandlerLink, ThroughARealPeerReconnectsOnANewPortRunsAndCloses) {
  platform::testing::LoopbackPeer first, second;
  RunningStation s(false);
  UseRealLan(s, first.port());
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.dlg->remote_link_open());
  ASSERT_TRUE(first.Accept());
  first.Send("@LANTest+");
  EXPECT_EQ(first.Next(), std::string("@LANTestOK+\0", 12));
  // A new handler port in the record: the link is closed and opened anew.
  s.dlg->settings().RemoteIOSetting.ServerPort = second.port();
  s.dlg->ApplySettingToUI();
  ASSERT_TRUE(second.Accept()) << "the new server sees a connection";
  EXPECT_EQ(first.Read(1, std::chrono::milliseconds(2000)), "") << "the old one is closed";
  // A remote run through the window's thread.
  s.PlaceDrive(0);
  second.Send("@START_TEST 1+");
  ASSERT_TRUE(PumpUntil([&] { return !s.services.pool->added.empty(); }));
  EXPECT_EQ(s.services.pool->added, std::vector<int>{0});
  s.Send(s.failure, 0, 61234);
  EXPECT_EQ(second.Next(), std::string("@TEST_DONE 1234+\0", 17));
  // The handler's close ends the station through its one end.
  second.Send("@CLOSE_AP+");
  ASSERT_TRUE(PumpUntil([&] { return !s.dlg->isVisible() && !s.dlg->remote_link_open(); }));
  EXPECT_EQ(std::count(s.services.calls.begin(), s.services.calls.end(), "CloseRemoteIO LAN"), 2);
  EXPECT_EQ(second.Read(1, std::chrono::milliseconds(2000)), "") << "the link is closed";
}

// A result line built while the link is down waits for it: the link library
// tries to connect again every 2 s (its clock), the window tries the line
// again on each monitor cycle (its clock) until the link takes it.
TEST(HandlerLink, ALineBuiltWhileTheLinkIsDownIsSentWhenItIsBack) {
  using platform::testing::kHangLimit;
  ulinkio::Functions api;
  ASSERT_TRUE(api.Load());
  ASSERT_NE(api.use_clock, nullptr);
  platform::FakeClock link_clock, window_clock;
  api.use_clock(&link_clock);
  {
    platform::testing::LoopbackPeer peer;
    RunningStation s(false);
    UseRealLan(s, peer.port());
    s.services.window_clock = &window_clock;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(peer.Accept(kHangLimit));
    s.PlaceDrive(0);
    peer.Send("@START_TEST 1+");
    ASSERT_TRUE(PumpUntil([&] { return !s.services.pool->added.empty(); }));
    peer.Drop();
    ASSERT_TRUE(link_clock.AwaitWaiters(1, kHangLimit)) << "the library has seen the drop";
    s.Send(s.failure, 0, 61234);
    EXPECT_EQ(s.dlg->unsent_result_line(), "@TEST_DONE 1234+");
    link_clock.Advance(platform::Millis(2000));
    ASSERT_TRUE(peer.Accept(kHangLimit));
    ASSERT_TRUE(PumpUntil([&] {
      if (window_clock.Waiters() > 0) window_clock.Advance(platform::Millis(1000));
      return s.dlg->unsent_result_line().empty();
    }));
    EXPECT_EQ(peer.Next(kHangLimit), std::string("@TEST_DONE 1234+\0", 17));
  }
  api.use_clock(nullptr);
}

}  // namespace
}  // namespace qv::window::testing
