// The run bookkeeping as one state table: start (queued or refused), the
// reports (pass or fail, with or without the drive), Stop with or without Auto
// MP, Refresh; and the port display record read from hand-written bytes.
#include "window/run_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace qv::window {
namespace {

const resources::UiTextTable& En() { return resources::UiTexts(resources::UiLanguage::kEnglish); }

struct Board {
  RunBoard run{En()};
  std::set<int> devices{0, 1, 2};
  std::set<int> refused;
  std::vector<int> added;
  Board() { run.SetBoardPorts(16); }
  bool Start() {
    // The board asks three callbacks: whether a port has a drive, a second question answered yes
    // for every port, and the actual start, whose false leaves that port idle.
    return run.StartMP([&](int p) { return devices.count(p) > 0; }, [](int) { return true; },
                       [&](int p) {
                         // A refusal returns before the push, so `added` lists accepted ports
                         // only.
                         if (refused.count(p)) return false;
                         added.push_back(p);
                         return true;
                       });
  }
};

TEST(RunBoard, StateTable) {
  // One row: `act` runs on a fresh board, then ports 0 to 2 and the counters are compared. In the
  // state column 0 is idle, 1 passed, 2 failed and 3 running.
  struct Case {
    const char* name;
    std::function<void(Board&)> act;
    std::vector<int> state;   // ports 0, 1, 2
    std::vector<int> result;  // ports 0, 1, 2
    int running, started, passed, failed;
    bool enabled;
  };
  const Case cases[] = {
      {"started: queued ports run, refused stay idle",
       [](Board& b) {
         // Must be set before Start, which consults it. With port 1 refused, both `started` and
         // `running` come to 2 instead of 3.
         b.refused = {1};
         b.Start();
       },
       {3, 0, 3}, {0, 0, 0}, 2, 2, 0, 0, false},
      {"pass and fail with the drive",
       [](Board& b) {
         b.Start();
         // The arguments are port, value, whether the drive is still there, and Auto MP. With the
         // drive present a pass is stored as 9999 whatever the value, while a failure keeps its
         // code; two reports take `running` from 3 to 1.
         b.run.AddSuccess(0, 0, true, false);
         b.run.AddFail(1, 62552, true, false);
       },
       {1, 2, 3}, {9999, 62552, 0}, 1, 3, 1, 1, false},
      {"last report brings the controls back",
       [](Board& b) {
         b.Start();
         b.run.AddSuccess(0, 0, true, false);
         b.run.AddFail(1, 62552, true, false);
         // The return value is true for the report that takes `running` from 1 to 0, which is also
         // the moment the controls come back.
         EXPECT_TRUE(b.run.AddSuccess(2, 0, true, false));
       },
       {1, 2, 1}, {9999, 62552, 9999}, 0, 3, 2, 1, true},
      {"reports after the drive left: idle, value or port number as result",
       [](Board& b) {
         b.Start();
         // Without the drive both ports end idle, yet the counters still rise. The pass stores the
         // value it was given (77), and the failure stores its port number (1) in place of 62552.
         b.run.AddSuccess(0, 77, false, false);
         b.run.AddFail(1, 62552, false, false);
       },
       {0, 0, 3}, {77, 1, 0}, 1, 3, 1, 1, false},
      {"Auto MP keeps the controls disabled until Stop MP",
       [](Board& b) {
         b.Start();
         // All three reports bring `running` to 0, but the last argument marks Auto MP, so the
         // controls wait for StopMP(true).
         for (int p = 0; p < 3; ++p) b.run.AddSuccess(p, 0, true, true);
         EXPECT_FALSE(b.run.controls_enabled());
         b.run.StopMP(true);
       },
       {1, 1, 1}, {9999, 9999, 9999}, 0, 3, 3, 0, true},
      {"Stop MP without Auto MP waits for the reports",
       [](Board& b) {
         b.Start();
         // Nothing is cancelled here: the ports stay at 3 and `running` at 3, so the controls stay
         // disabled until the reports arrive.
         b.run.StopMP(false);
       },
       {3, 3, 3}, {0, 0, 0}, 3, 3, 0, 0, false},
      {"no drive: nothing starts",
       [](Board& b) {
         // With no drive on any port Start returns false and leaves the controls enabled, since no
         // report would come to enable them again.
         b.devices.clear();
         EXPECT_FALSE(b.Start());
       },
       {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, true},
      {"Refresh: every port idle",
       [](Board& b) {
         b.Start();
         b.run.AddFail(0, 61234, true, false);
         // Refresh resets the port states only. Port 0 keeps its result 61234, the failure stays
         // counted, and the two jobs still out keep `running` at 2 and the controls disabled.
         b.run.Refresh();
       },
       {0, 0, 0}, {61234, 0, 0}, 2, 3, 0, 1, false},
      {"a report for a port outside 0-31 changes nothing",
       [](Board& b) {
         b.Start();
         // Both sides of the range are tried; neither call may touch a counter, or `running` would
         // no longer match the three jobs still out.
         EXPECT_FALSE(b.run.AddSuccess(40, 0, true, false));
         EXPECT_FALSE(b.run.AddFail(-1, 5, true, false));
       },
       {3, 3, 3}, {0, 0, 0}, 3, 3, 0, 0, false},
      {"the menu's Start after a pass",
       [](Board& b) {
         b.Start();
         for (int p = 0; p < 3; ++p) b.run.AddSuccess(p, 0, true, false);
         // Starting a single port raises `running` from 0 to 1 and disables the controls, but
         // leaves `started` and `passed` at 3. The port's earlier result 9999 also stays until a
         // new report replaces it.
         b.run.StartPort(1, true, true, [](int) { return true; });
       },
       {1, 3, 1}, {9999, 9999, 9999}, 1, 3, 3, 0, false},
  };
  for (const Case& c : cases) {
    Board b;
    c.act(b);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(b.run.port_state(p), c.state[p]) << c.name << " port " << p;
      EXPECT_EQ(b.run.port_result(p), c.result[p]) << c.name << " port " << p;
    }
    EXPECT_EQ(b.run.running(), c.running) << c.name;
    EXPECT_EQ(b.run.started(), c.started) << c.name;
    EXPECT_EQ(b.run.passed(), c.passed) << c.name;
    EXPECT_EQ(b.run.failed(), c.failed) << c.name;
    EXPECT_EQ(b.run.controls_enabled(), c.enabled) << c.name;
  }
}

// The drive a rollback re-enumerates comes back to the result its job left,
// with or without "Reserve MP Result"; another drive, a report without the
// drive, a new job or Refresh end that.
TEST(RunBoard, TheDriveBackAfterItsJobEndedKeepsTheResult) {
  // Runs port 1 to a failure. The message comes before the report, so the board has both a text
  // and a failed state to keep when the drive leaves; `holds_device` says whether the drive was
  // still there at the report.
  auto failed_run = [](Board& b, bool holds_device) {
    b.Start();
    PortMessage m;
    m.port = 1;
    m.main_color = 0x0000FF;
    m.main_text = u"62552: failure";
    b.run.ShowMessage(m, true, false);
    b.run.AddFail(1, 62552, holds_device, false);
  };
  for (bool reserve : {false, true}) {
    SCOPED_TRACE(reserve ? "reserved" : "not reserved");
    Board b;
    failed_run(b, true);
    b.run.PortRemoved(1, reserve, u"drive A");
    EXPECT_EQ(b.run.port_state(1), kPortIdle);
    // The only difference `reserve` makes: without it the text is cleared while the port is empty,
    // with it the text stays. The return below restores the same display either way.
    EXPECT_EQ(b.run.display(1).main.text.empty(), !reserve);
    // The kept result is bound to both the port and the drive's identity. These two failed matches
    // must not use it up, because the next call still has to find it.
    EXPECT_FALSE(b.run.PortReturned(1, u"drive B"));
    EXPECT_FALSE(b.run.PortReturned(2, u"drive A"));
    ASSERT_TRUE(b.run.PortReturned(1, u"drive A"));
    EXPECT_EQ(b.run.port_state(1), kPortFailed);
    EXPECT_EQ(b.run.display(1).main.text, u"62552: failure");
    EXPECT_EQ(b.run.display(1).main.color, 0x0000FFu);
    // Until a new job or Refresh, each return of the drive keeps it.
    b.run.PortRemoved(1, reserve, u"drive A");
    EXPECT_TRUE(b.run.PortReturned(1, u"drive A"));
    b.run.Refresh();
    // After Refresh the port is no longer failed, so this removal leaves nothing for the drive to
    // come back to.
    b.run.PortRemoved(1, reserve, u"drive A");
    EXPECT_FALSE(b.run.PortReturned(1, u"drive A"));
  }
  {
    Board b;
    failed_run(b, true);
    b.run.PortRemoved(1, false, u"drive A");
    // A new job on the port drops the kept result even though the drive has not come back yet.
    b.run.StartPort(1, true, true, [](int) { return true; });
    EXPECT_FALSE(b.run.PortReturned(1, u"drive A"));
  }
  {
    Board b;
    failed_run(b, false);  // the drive had left before its report
    b.run.PortRemoved(1, false, u"drive A");
    EXPECT_FALSE(b.run.PortReturned(1, u"drive A"));
  }
}

TEST(RunBoard, StartTextsByAction) {
  const std::pair<int, const char16_t*> cases[] = {
      {0, u"Preparing ..."}, {1, u"Update Information"}, {2, u"Open/Short Test"}, {3, u"Preparing ..."}};
  for (auto [action, text] : cases) {
    Board b;
    // Chosen before Start, because the text that a port shows while starting depends on the
    // action. Actions 0 and 3 share one text.
    b.run.SetActionItem(action);
    b.Start();
    EXPECT_EQ(b.run.display(0).main.text, text);
    EXPECT_TRUE(b.run.display(0).main.centred);
    EXPECT_EQ(b.run.display(0).main.color, 0u);
  }
}

// A record as a worker lays it out, byte by byte.
std::vector<std::uint8_t> HandWrittenRecord() {
  // The fields are packed without padding: the port takes one byte, so the colour begins at offset
  // 1, and the four-byte status at 565 ends the record at 569. The zero fill also terminates both
  // texts.
  std::vector<std::uint8_t> b(569, 0);
  b[0] = 5;                                   // port
  b[1] = 0xFF; b[2] = 0x00; b[3] = 0x00; b[4] = 0x00;  // main colour: red
  const char main[] = "Pass";
  // Each character goes into the low byte of a two-byte unit, so 'P' lands at 5 and 'a' at 7, with
  // the zero high bytes left between them.
  for (int i = 0; main[i]; ++i) b[5 + 2 * i] = static_cast<std::uint8_t>(main[i]);
  b[525] = 1;                                 // main layout: top
  const char sub[] = "8G";
  for (int i = 0; sub[i]; ++i) b[529 + 2 * i] = static_cast<std::uint8_t>(sub[i]);
  b[549] = 0x00; b[550] = 0x80; b[551] = 0x00;  // sub colour: green
  b[553] = 0;                                 // sub layout: centred
  b[557] = 1;                                 // sub background: mark
  b[561] = 0;                                 // main background: idle
  // Low byte first: 0x30B1 is 48 * 256 + 177 = 12465.
  b[565] = 0xB1; b[566] = 0x30;               // status 12465
  return b;
}

TEST(PortMessage, ReadFromAHandWrittenRecord) {
  std::vector<std::uint8_t> bytes = HandWrittenRecord();
  _stShowMsgToPort record;
  // Copies as many bytes as the struct has, so the struct must be packed like the hand-written
  // layout; padding after the port would shift every later field.
  std::memcpy(&record, bytes.data(), sizeof record);
  PortMessage m = ReadPortMessage(&record);
  EXPECT_EQ(m.port, 5);
  EXPECT_EQ(m.main_color, 0x0000FFu);
  EXPECT_EQ(m.main_text, u"Pass");
  EXPECT_EQ(m.main_layout, 1);
  EXPECT_EQ(m.sub_text, u"8G");
  EXPECT_EQ(m.sub_color, 0x008000u);
  EXPECT_EQ(m.sub_layout, 0);
  EXPECT_EQ(m.sub_background, 1);
  EXPECT_EQ(m.main_background, 0);
  EXPECT_EQ(m.status_code, 12465);

  Board b;
  b.devices.insert(5);
  EXPECT_TRUE(b.run.ShowMessage(m, true, false));
  const PortDisplay& d = b.run.display(5);
  EXPECT_EQ(d.main.text, u"Pass");
  // Layout 1 turns centring off and layout 0 turns it on; background 1 sets the mark and 0 leaves
  // it off. Main and sub text carry opposite values, so swapped fields would show.
  EXPECT_FALSE(d.main.centred);
  EXPECT_FALSE(d.main.mark);
  EXPECT_EQ(d.sub.text, u"8G");
  EXPECT_EQ(d.sub.font_size, 25);
  EXPECT_TRUE(d.sub.centred);
  EXPECT_TRUE(d.sub.mark);
}

TEST(PortMessage, WithoutADriveOnlyTheSpeedSwitchFailuresShow) {
  Board b;
  // Puts the port in the running state, so a refused message can be told from one that resets the
  // port.
  b.run.set_port_state(4, 3);
  PortMessage m;
  m.port = 4;
  m.main_text = u"fail";
  m.status_code = 12470;
  EXPECT_FALSE(b.run.ShowMessage(m, false, false));
  EXPECT_EQ(b.run.port_state(4), 3);
  EXPECT_TRUE(b.run.ShowMessage(m, false, true));  // the location procedure shows it
  m.status_code = 62626;
  // Code 62626 is shown although no drive is present and the procedure flag is off, and showing it
  // takes the port from running to idle.
  EXPECT_TRUE(b.run.ShowMessage(m, false, false));
  EXPECT_EQ(b.run.port_state(4), 0);
  EXPECT_EQ(b.run.display(4).main.text, u"fail");
  m.sub_text = u"Fail";
  b.run.ShowMessage(m, true, false);
  // The sub text's size depends on the text: "Fail" gets 18 where "8G" got 25.
  EXPECT_EQ(b.run.display(4).sub.font_size, 18);
  // 32 is the first port past the range, and it is refused even with a drive reported.
  m.port = 32;
  EXPECT_FALSE(b.run.ShowMessage(m, true, false));
}

}  // namespace
}  // namespace qv::window
