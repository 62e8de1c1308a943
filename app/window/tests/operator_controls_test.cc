// The main window's operator controls as the operator uses them, on recorded
// services with a real settings file: the action item, the check boxes, "Switch
// Port Num", the Setting button with scripted dialogs, the keys, the captions,
// title and remote link, and the station's one end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <filesystem>
#include <fstream>
#include <span>

#include "platform/format.h"
#include "shared/scrambler.h"
#include "station_fixture.h"
#include "ui_test_util.h"
#include "window/diagnostics.h"

namespace qv::window {
namespace {

using testing::RunningStation;
using testing::Station;

// Operates the dialog's controls and compares what they leave behind: the recorded calls, the keys
// in the settings file and the look of the controls. Small helpers pick an action, press key
// combinations and run one port so that the counters are known. Settings placed in the services
// count only before Start(), whereas changes to the dialog's own settings take effect at the next
// ApplySettingToUI. Tests that compare whole call lists clear the list first, which leaves only
// the calls of the action under test. The last group ends the station in several ways and checks
// order, log summary and released resources.
ui::CLabel* Label(CVXMPDlg* dlg, int id) { return ui::Control<ui::CLabel>(dlg, id); }

// setCurrentIndex changes the selection without the activated signal, which Qt keeps for a choice
// by the user; the signal is therefore sent by hand.
void PickActionItem(CVXMPDlg* dlg, int selection) {
  auto* combo = ui::Control<QComboBox>(dlg, idc::kActionItem);
  combo->setCurrentIndex(selection);
  emit combo->activated(selection);  // as the operator's pick
}

// Writes a terminated string into a fixed field of the settings record. No length is checked, so
// the field must have room for the text and one more character.
void Put(char16_t* field, std::u16string_view text) {
  std::char_traits<char16_t>::copy(field, text.data(), text.size());
  field[text.size()] = 0;
}

// Sends the pair straight to the widget with its modifiers. sendEvent returns after the event has
// been handled, so events on the stack are enough.
void KeyWith(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::sendEvent(w, &release);
}

// Counts exact matches of the whole entry: "CloseRemoteIO" would not count "CloseRemoteIO serial".
int Count(const std::vector<std::string>& calls, const std::string& what) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}

// A run that leaves the counters at 1 started, 1 passed.
void RunOnePort(RunningStation& s) {
  s.PlaceDrive(0);
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStartMP)->click();
  s.Send(s.success, 0, 0);
  // In a helper, ASSERT leaves only the helper; the calling test goes on after the failure has
  // been recorded.
  ASSERT_EQ(s.dlg->board().started(), 1);
  ASSERT_EQ(s.dlg->board().passed(), 1);
}

TEST(ActionItem, EachSelectionSetsLabelCaptionsCountersAndItsKey) {
  // Selection 0 comes last on purpose for the check: the label has been large and the captions
  // hidden by then, so the round proves that they return.
  struct Case {
    int selection;
    std::u16string label;
  } cases[] = {{1, u"Update Information"}, {2, u"Open/Short Test"}, {3, u"QC Mode"}, {0, u""}};
  RunningStation s;
  CVXMPDlg* dlg = s.dlg.get();
  for (const Case& c : cases) {
    // Puts the counters at 1 so that the zeros below prove a reset. From the second round on it
    // also depends on the reset of the round before, because it asserts exactly one started port.
    RunOnePort(s);
    PickActionItem(dlg, c.selection);
    EXPECT_EQ(dlg->board().started(), 0) << c.selection;
    EXPECT_EQ(dlg->board().passed(), 0);
    EXPECT_EQ(dlg->board().failed(), 0);
    EXPECT_EQ(dlg->settings().DIDeroOption.ActionItem, c.selection);
    EXPECT_EQ(s.services.IniValue(u"DIDero", u"ActionItem"), platform::Format(u"%d", c.selection));
    ui::CLabel* label = Label(dlg, idc::kActionLabel);
    EXPECT_EQ(label->Text(), c.label);
    // The label stays visible for selection 0 as well; it only loses its text, while its white and
    // light grey background remains.
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->BkColor(), 0xFFFFFFu);
    EXPECT_EQ(label->GradientColor(), 0xD3D3D3u);
    const bool big = c.selection != 0;
    // Selections 1 to 3 use the area for the big label and hide the group and its six captions; 0
    // shows them again.
    EXPECT_EQ(ui::FindControl(dlg, idc::kSettingGroup)->isHidden(), big);
    for (int k = 0; k < 6; ++k) {
      ui::CLabel* caption = Label(dlg, idc::kSettingLabel + k);
      EXPECT_EQ(caption->isHidden(), big) << c.selection << " caption " << k;
      if (big) continue;
      EXPECT_EQ(caption->TextColor(), 0u);
      EXPECT_TRUE(caption->Transparent());
      EXPECT_EQ(caption->font().family(), "Consolas");
      EXPECT_EQ(caption->font().pointSize(), 10);
      EXPECT_TRUE(caption->font().bold());
    }
    if (!big) continue;
    EXPECT_EQ(label->font().family(), "MS Sans Serif");
    EXPECT_EQ(label->font().pointSize(), 60);
    EXPECT_TRUE(label->font().bold());
    EXPECT_TRUE(label->Border());
    // The lowest byte is red, so this value is blue, the colour the picture test looks for in the
    // painted label.
    EXPECT_EQ(label->TextColor(), 0xFF0000u);
  }
}

TEST(ActionItem, SmallScreenLabelAndTheStartUpRun) {
  Station s;
  s.services.settings_.DIDeroOption.ActionItem = 3;
  // At this screen size the label font is 30 points instead of the 60 checked above.
  ui::SetDesktopSizeOverride(QSize(800, 600));
  ASSERT_TRUE(s.Start());
  // Start-up ran the change once: the big label, the key written back.
  ui::CLabel* label = Label(s.dlg.get(), idc::kActionLabel);
  EXPECT_EQ(label->Text(), u"QC Mode");
  EXPECT_EQ(label->font().pointSize(), 30);
  EXPECT_EQ(s.services.IniValue(u"DIDero", u"ActionItem"), u"3");
  EXPECT_TRUE(ui::FindControl(s.dlg.get(), idc::kSettingGroup)->isHidden());
}

TEST(CheckBoxes, EachWritesItsKeyAtOnceTickedAndUnticked) {
  // The member pointer lets one loop check the field behind each box, next to the key that has to
  // hold the same value.
  struct Case {
    int id;
    const char16_t* key;
    int _stDIDeroOption::*field;
  } cases[] = {{idc::kAutoMP, u"DoAutoMP", &_stDIDeroOption::DoAutoMP},
               {idc::kReserveResult, u"ManualRefresh", &_stDIDeroOption::ManualRefresh},
               {idc::kEraseFW, u"bEraseFWCodeAfterMP", &_stDIDeroOption::bEraseFWCodeAfterMP}};
  RunningStation s;
  for (const Case& c : cases) {
    auto* box = ui::Control<QCheckBox>(s.dlg.get(), c.id);
    // The click toggles, so the expected 1 and then 0 hold only if the box starts unticked.
    ASSERT_FALSE(box->isChecked());
    box->click();
    EXPECT_EQ(s.dlg->settings().DIDeroOption.*c.field, 1);
    EXPECT_EQ(s.services.IniValue(u"DIDero", c.key), u"1");
    box->click();
    EXPECT_EQ(s.dlg->settings().DIDeroOption.*c.field, 0);
    EXPECT_EQ(s.services.IniValue(u"DIDero", c.key), u"0");
  }
  // A box another writes no key of its neighbours'.
  EXPECT_EQ(s.services.setting_keys,
            (std::vector<std::u16string>{u"DIDero/ActionItem", u"DIDero/DoAutoMP", u"DIDero/DoAutoMP",
                                         u"DIDero/ManualRefresh", u"DIDero/ManualRefresh",
                                         u"DIDero/bEraseFWCodeAfterMP", u"DIDero/bEraseFWCodeAfterMP"}));
}

TEST(SwitchPortNum, TogglesTheBoardWritesTheKeyAndUnticks) {
  // Index 1 and 3 go to 0, while 0 and 2 go to 1, so the box switches between the 16-port and the
  // 32-port board whichever index the station started with.
  struct Case {
    int from, to;
    std::u16string key;
  } cases[] = {{0, 1, u"1"}, {1, 0, u"0"}, {2, 1, u"1"}, {3, 0, u"0"}};
  for (const Case& c : cases) {
    Station s;
    s.services.settings_.DIDeroOption.VendorIndex = static_cast<BYTE>(c.from);
    ASSERT_TRUE(s.Start());
    // Taken before the click, because the shared header keeps its start-up value: from index 0 it
    // still says 16 after the window has changed to 32 ports.
    const int ports_per_board = s.services.mapping->Header.PortsPerBoard;
    const QSize before = s.dlg->size();
    auto* box = ui::Control<QCheckBox>(s.dlg.get(), idc::kCheck1318);
    box->click();
    EXPECT_EQ(s.dlg->settings().DIDeroOption.VendorIndex, c.to) << c.from;
    EXPECT_EQ(s.services.IniValue(u"DIDero", u"VendorIndex"), c.key) << c.from;
    // The box works like a push button: it unticks itself, so the next click switches again.
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(s.services.mapping->Header.PortsPerBoard, ports_per_board);
    // Between 16 and 32 ports the board is re-laid: the window changes size.
    if (c.from <= 1) EXPECT_NE(s.dlg->size(), before) << c.from;
  }
}

// After the switch from 16 to 32 ports the ports the board gains look as
// start-up leaves the others: numbered, with the idle icon and colours, shown,
// their texts in the 32-port board's font.
TEST(SwitchPortNum, TheAddedPortsAreSetUpAsTheOthers) {
  RunningStation s;
  // isVisible() is true only for a control in a window that is shown, so the visibility checks
  // below need this.
  s.dlg->show();
  ui::Control<QCheckBox>(s.dlg.get(), idc::kCheck1318)->click();
  ASSERT_EQ(s.dlg->board_ports(), 32);
  // Covers all 32 ports and not just the added 16, so a difference between old and new ports shows
  // in either half.
  for (int p = 0; p < 32; ++p) {
    auto* button = ui::Control<ui::CButtonST>(s.dlg.get(), idc::kPortButton + p);
    auto* main = Label(s.dlg.get(), idc::kPortMain + p);
    auto* sub = Label(s.dlg.get(), idc::kPortSub + p);
    EXPECT_TRUE(button->isVisible()) << p;
    // Ports count from 0 but are numbered from 1 with two digits: port 0 reads 01, port 31 reads
    // 32.
    EXPECT_EQ(button->text(), QString::asprintf("%02d", p + 1)) << p;
    EXPECT_TRUE(button->HasIcon()) << p;
    EXPECT_EQ(button->Face(), ui::Rgb(240, 240, 240)) << p;
    for (ui::CLabel* l : {main, sub}) {
      EXPECT_TRUE(l->isVisible()) << p;
      EXPECT_EQ(l->BkColor(), kIdleBkColor) << p;
      EXPECT_EQ(l->TextColor(), kIdleTextColor) << p;
    }
    EXPECT_EQ(main->font().family(), "Arial") << p;
    EXPECT_EQ(main->font().pixelSize(), 11) << p;
  }
  ui::testing::SavePicture(s.dlg.get(), "switch_port_num_32");
}

TEST(Keys, EnterPressesNothingAndCtrlAltDOnlyDumps) {
  RunningStation s;
  s.PlaceDrive(2);
  auto* start = ui::Control<ui::CButtonST>(s.dlg.get(), idc::kStartMP);
  // With the focus on Start, an Enter that reached the button or the dialog's default action would
  // begin a run with the drive on port 2.
  start->setFocus();
  s.services.calls.clear();
  ui::testing::KeyClick(start, Qt::Key_Return);
  ui::testing::KeyClick(start, Qt::Key_Enter);
  ui::testing::KeyClick(s.dlg.get(), Qt::Key_Return);
  EXPECT_TRUE(s.services.pool->added.empty());
  EXPECT_TRUE(s.services.calls.empty());
  // Still 0, so Enter has not closed the window either.
  EXPECT_EQ(s.dlg->result(), 0);
  // The dumps: the shared slot and the port's entry; ports past the board not.
  auto r = std::make_unique<UsbDeviceRecord>();
  std::memset(r.get(), 0, sizeof *r);
  Put(r->InstanceID, u"USB\\VID_6E2B&PID_537A\\SLOT5");
  {
    // The shared table is also read by other threads, so the whole record is exchanged under its
    // lock.
    std::lock_guard<std::mutex> lock(s.services.mapping_mu);
    std::memcpy(&s.services.mapping->Slot[5], r.get(), sizeof *r);
  }
  // The entry is in the window's table but past the 16 ports of the board, so the dump has to
  // leave it out.
  s.PlaceDrive(20);
  s.services.traces.clear();
  KeyWith(start, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
  std::vector<std::u16string> ids;
  for (const std::u16string& t : s.services.traces)
    if (t.find(u"].InstanceID[") != std::u16string::npos) ids.push_back(t);
  // The shared table is dumped before the window's own, and empty slots and ports produce no
  // entry.
  EXPECT_EQ(ids, (std::vector<std::u16string>{
                     u"\n[DumpSharedMemoryDeviceInfo].InstanceID[5](USB\\VID_6E2B&PID_537A\\SLOT5)\n",
                     u"\n[DumpUIDeviceInfo].InstanceID[2](USB\\VID_13FE&PID_6300\\2)\n"}));
  // Slot 5 and port 2 are the only records dumped, so the trace must hold exactly two dumps' worth
  // of lines. A third record or a stray trace would change the number.
  EXPECT_EQ(s.services.traces.size(), 2 * DumpDeviceRecord(*r, 0, u"T").size());
  EXPECT_TRUE(s.services.calls.empty());
  // Ctrl+D or Alt+D alone dumps nothing.
  s.services.traces.clear();
  KeyWith(start, Qt::Key_D, Qt::ControlModifier);
  KeyWith(start, Qt::Key_D, Qt::AltModifier);
  EXPECT_TRUE(s.services.traces.empty());
}

TEST(Keys, F1OpensTheHelpPictureOnlyWhenItExists) {
  RunningStation s;
  s.services.calls.clear();
  ui::testing::KeyClick(s.dlg.get(), Qt::Key_F1);
  EXPECT_TRUE(s.services.calls.empty());
  s.services.files.insert(u"Z:\\station\\201012D_Flash List.jpg");
  // Sent to the Refresh button this time: the key has to work when a child control has the focus,
  // not only on the dialog itself.
  ui::testing::KeyClick(ui::FindControl(s.dlg.get(), idc::kRefresh), Qt::Key_F1);
  EXPECT_EQ(s.services.calls, std::vector<std::string>{"OpenDocument Z:\\station\\201012D_Flash List.jpg"});
}

// Builds the text form in which a password is stored: the encoded bytes written out in hex. The
// clear text may have at most 64 characters, the size of the buffer.
std::u16string StoredPassword(std::u16string_view clear) {
  std::uint8_t bytes[64] = {};
  EncodePassword(std::span<std::uint8_t>(bytes, clear.size()), clear.size(), clear);
  return HexTokenText(std::span<const std::uint8_t>(bytes, clear.size()));
}

// The two numbers are the return codes of the password dialog and of the settings dialog: 1 is OK,
// 2 is cancel and 100 is an import.
struct SettingCase {
  const char* name;
  int password, dialog;
  bool saved;
};

TEST(SettingButton, MpPathSavesAppliesAndRefreshesOnlyOnOkOrImport) {
  const SettingCase cases[] = {
      {"password cancelled", 2, 1, false}, {"ok", 1, 1, true}, {"imported", 1, 100, true}, {"cancelled", 1, 2, false}};
  for (const SettingCase& c : cases) {
    RunningStation s;
    // Both passwords are stored with different texts, so the check below shows which of them the
    // button handed to the password dialog.
    s.services.profile_text[u"PASSWORD/PWD"] = StoredPassword(u"Line7#pw");
    s.services.profile_text[u"PASSWORD/QC_PWD"] = StoredPassword(u"qc-only");
    s.services.password_dialog = [&](_stDIDeroSetting*) { return c.password; };
    // Changes the record before returning its code, in the cancelled case too. That case therefore
    // shows that edits made in a cancelled dialog reach neither the file nor the captions.
    s.services.mp_dialog = [&](_stDIDeroSetting* r) {
      r->ProductInfo.VID = 0x1234;
      r->CapacitySetting.Type = 3;
      r->CapacitySetting.Min = 1000;
      r->CapacitySetting.Max = 2000;
      return c.dialog;
    };
    s.services.calls.clear();
    ui::Control<ui::CButtonST>(s.dlg.get(), idc::kSetting)->click();
    EXPECT_EQ(s.services.passwords_given, std::vector<std::u16string>{u"Line7#pw"}) << c.name;
    // The settings dialog opens only after the password dialog returned 1.
    EXPECT_EQ(Count(s.services.calls, "MPSettingDialog"), c.password == 1 ? 1 : 0) << c.name;
    EXPECT_EQ(Count(s.services.calls, "QCSettingDialog"), 0);
    EXPECT_EQ(Count(s.services.calls, "SaveMPSettingIni"), c.saved ? 1 : 0) << c.name;
    EXPECT_EQ(Count(s.services.calls, "RefreshAllUSBDevice 111"), c.saved ? 1 : 0) << c.name;
    EXPECT_EQ(s.services.IniValue(u"ProductInfo", u"VID"), c.saved ? u"1234" : u"<none>") << c.name;
    // Compared with the flag instead of being simply expected, so a caption that changes after a
    // cancel fails as well.
    EXPECT_EQ(Label(s.dlg.get(), idc::kSettingLabel + 2)->Text() == u"Capacity : Fix Capacity (1000MB ~ 2000MB)",
              c.saved)
        << c.name;
    // The clear password must not turn up in a trace, however the dialogs ended.
    for (const std::u16string& t : s.services.traces)
      EXPECT_EQ(t.find(u"Line7#pw"), std::u16string::npos) << platform::ToUtf8(t);
  }
}

TEST(SettingButton, QcPathSavesSectionQcSettingAndDoesNotRefresh) {
  RunningStation s;
  s.services.profile_text[u"PASSWORD/PWD"] = StoredPassword(u"Line7#pw");
  s.services.profile_text[u"PASSWORD/QC_PWD"] = StoredPassword(u"qc-only");
  // With action item 3 the same button takes the QC password, the QC dialog and the QC section of
  // the file.
  PickActionItem(s.dlg.get(), 3);
  s.services.password_dialog = [](_stDIDeroSetting*) { return 1; };
  s.services.qc_dialog = [](_stDIDeroSetting* r) {
    r->QCSetting.VID = 0xBEEF;
    return 1;
  };
  s.services.calls.clear();
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kSetting)->click();
  EXPECT_EQ(s.services.passwords_given, std::vector<std::u16string>{u"qc-only"});
  // The complete list: neither the MP settings are saved nor the devices refreshed.
  EXPECT_EQ(s.services.calls,
            (std::vector<std::string>{"PasswordDialog", "QCSettingDialog", "SaveQCSettingIni"}));
  EXPECT_EQ(s.services.IniValue(u"QCSetting", u"VID"), u"BEEF");
  // The VID belongs to the QC section only; the key of the same name under ProductInfo must stay
  // unwritten.
  EXPECT_EQ(s.services.IniValue(u"ProductInfo", u"VID"), u"<none>");
  // Its cancel saves nothing either.
  s.services.qc_dialog = [](_stDIDeroSetting*) { return 2; };
  s.services.calls.clear();
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kSetting)->click();
  EXPECT_EQ(s.services.calls, (std::vector<std::string>{"PasswordDialog", "QCSettingDialog"}));
}

TEST(SettingButton, AMissingStoredPasswordIsEmpty) {
  RunningStation s;
  // The cancel ends the click after the password dialog, so only the text handed to it matters.
  s.services.password_dialog = [](_stDIDeroSetting*) { return 2; };
  ui::Control<ui::CButtonST>(s.dlg.get(), idc::kSetting)->click();
  EXPECT_EQ(s.services.passwords_given, std::vector<std::u16string>{u""});
}

TEST(Captions, ShownFromTheRecordWithTitleAndStationKind) {
  struct Case {
    int finished, vendor;
    const char16_t* comment;
    std::u16string title, capacity;
  } cases[] = {
      {1, 0, u"", u"QV520DIDero_201012D(PCBA Test) \t\t         [L7.ini] \t\t          \t\t"
                  u"         Press F1 to Show Support List",
       u"Capacity : Fix Capacity (1000MB ~ 2000MB)"},
      {0, 1, u"night", u"QV520DIDero_201012D(SortingBoard Test) \t\t         [L7.ini] \t\t         night \t\t"
                       u"          \t\t         Press F1 to Show Support List",
       u"Capacity : \nFix Capacity (1000MB ~ 2000MB)"},
  };
  for (const Case& c : cases) {
    Station s;
    _stDIDeroSetting& r = s.services.settings_;
    r.OtherSetting.FinishedProduct = c.finished;
    r.DIDeroOption.VendorIndex = static_cast<BYTE>(c.vendor);
    // Only the file name goes into the title: D:\lines\L7.ini shows as [L7.ini].
    Put(r.DIDeroOption.ImportIniFilePath, u"D:\\lines\\L7.ini");
    Put(r.OtherSetting.IniComment, c.comment);
    r.CapacitySetting.Type = 3;
    r.CapacitySetting.Min = 1000;
    r.CapacitySetting.Max = 2000;
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.dlg->windowTitle().toStdU16String(), c.title);
    EXPECT_EQ(Label(s.dlg.get(), idc::kSettingLabel + 2)->Text(), c.capacity);
  }
}

TEST(Captions, ChangedSerialSchemeEmptiesThePendingSerialsOnce) {
  RunningStation s;
  _stDIDeroSetting& r = s.dlg->settings();
  for (auto& e : r.PortSerialReuse) e.Pending = 1;
  // The flag works once: the apply empties the pending entries of all ports and clears it. The
  // entry set afterwards for port 7 survives the second apply for that reason.
  r.ProductInfo.SNSettingChanged = 1;
  s.dlg->ApplySettingToUI();
  for (const auto& e : r.PortSerialReuse) EXPECT_EQ(e.Pending, 0u);
  EXPECT_EQ(r.ProductInfo.SNSettingChanged, 0);
  r.PortSerialReuse[7].Pending = 1;
  s.dlg->ApplySettingToUI();
  EXPECT_EQ(r.PortSerialReuse[7].Pending, 1u);
}

TEST(RemoteLink, OpenedReopenedAndClosedToMatchTheSettings) {
  Station s;
  s.services.settings_.RemoteIOSetting.EnableAutoHandler = 1;
  // Mode 1 is the serial link and 2 the LAN link, as the texts of the close calls show.
  s.services.settings_.RemoteIOSetting.CommMode = 1;
  ASSERT_TRUE(s.Start());
  EXPECT_EQ(Count(s.services.calls, "OpenRemoteIO"), 1);
  EXPECT_TRUE(s.dlg->remote_link_open());
  _stRemoteIOSetting& remote = s.dlg->settings().RemoteIOSetting;
  // The page's flag reopens once; it is cleared once applied.
  s.services.calls.clear();
  remote.RemoteIOSettingChanged = 1;
  s.dlg->ApplySettingToUI();
  // The second apply finds the flag cleared and must leave the open link alone; otherwise the list
  // would hold two pairs.
  s.dlg->ApplySettingToUI();
  EXPECT_EQ(s.services.calls, (std::vector<std::string>{"CloseRemoteIO serial", "OpenRemoteIO"}));
  EXPECT_EQ(remote.RemoteIOSettingChanged, 0);
  // A new handler address on the LAN link reopens it without the flag.
  remote.CommMode = 2;
  // Moves the link to the LAN first. The calls are cleared afterwards, so the list below shows
  // only the effect of the new address.
  s.dlg->ApplySettingToUI();
  s.services.calls.clear();
  Put(remote.ServerIP, u"10.1.1.1");
  s.dlg->ApplySettingToUI();
  EXPECT_EQ(s.services.calls, (std::vector<std::string>{"CloseRemoteIO LAN", "OpenRemoteIO"}));
  // A failing close shows its text and counts as closed.
  s.services.close_result = false;
  s.services.prompts.ExpectMessage();
  remote.EnableAutoHandler = 0;
  s.services.calls.clear();
  s.dlg->ApplySettingToUI();
  EXPECT_EQ(s.services.calls, std::vector<std::string>{"CloseRemoteIO LAN"});
  ASSERT_EQ(s.services.prompts.Shown().size(), 1u);
  EXPECT_EQ(s.services.prompts.Shown()[0].text, u"uCloseConnection FAIL!!\n");
  EXPECT_FALSE(s.dlg->remote_link_open());
  // The link counts as closed in spite of the failure, so there is nothing to close again and the
  // list keeps its single entry.
  s.dlg->ApplySettingToUI();
  EXPECT_EQ(s.services.calls.size(), 1u);
  // A failed open leaves it closed: the next apply tries again.
  remote.EnableAutoHandler = 1;
  s.services.open_result = false;
  // One announcement for each of the two failing opens; with the close message before them, three
  // prompts are shown in the end.
  s.services.prompts.ExpectMessage();
  s.services.prompts.ExpectMessage();
  s.dlg->ApplySettingToUI();
  s.dlg->ApplySettingToUI();
  EXPECT_EQ(Count(s.services.calls, "OpenRemoteIO"), 2);
  EXPECT_FALSE(s.dlg->remote_link_open());
  ASSERT_EQ(s.services.prompts.Shown().size(), 3u);
  EXPECT_EQ(s.services.prompts.Shown()[2].text, u"Please check RemoteIo HW setting");
}

// ---- the end ----

struct EndCase {
  const char* name;
  // Receives a started station and has to return only when the window has ended, because the
  // checks follow directly.
  std::function<void(RunningStation&)> end;
};

const EndCase kEnds[] = {
    {"escape", [](RunningStation& s) { ui::testing::KeyClick(s.dlg.get(), Qt::Key_Escape); }},
    {"close box", [](RunningStation& s) { s.dlg->close(); }},
    {"handler close",
     [](RunningStation& s) {
       s.Send(platform::RegisterWindowMessage(UWM_CLOSE_AP_FROMM_HANDLER_MSG_NAME), 0, 0);
       // The message only asks for the close, and the end follows from the event loop, so this way
       // has to wait for a result other than 0.
       ui::testing::SpinUntil([&] { return s.dlg->result() != 0; });
     }},
    {"OnBnClickedCancel", [](RunningStation& s) { s.dlg->OnBnClickedCancel(); }},
};

TEST(StationEnd, EveryWayEndsInTheOneOrder) {
  // The longest form of the end, with log, remote link and hub program all switched on. The
  // settings are saved after the pool has stopped, and the mapping is closed only after the look
  // for the trigger window.
  const std::vector<std::string> want = {
      "CloseStationLog",
      "Uninitialize",
      "FreeDeviceTable",
      "SaveMPSettingIni",
      "CloseRemoteIO serial",
      "StartDetachedProgram Z:\\station\\HubCycler.exe",
      "FindTriggerWindow",
      "CloseMapping",
      "RemovePopupHook",
      "StopUSBDeviceChangeNotification",
  };
  for (const EndCase& c : kEnds) {
    // Built unstarted, because the remote link and the log are opened during start-up from the
    // values set below.
    RunningStation s(false);
    _stDIDeroSetting& r = s.services.settings_;
    r.DIDeroOption.EnableLogResult = 1;
    r.OtherSetting.HubCyclerWhenExit = 1;
    r.RemoteIOSetting.EnableAutoHandler = 1;
    r.RemoteIOSetting.CommMode = 1;
    Put(r.FlashSetting.FlashTypeName, u"TC58TEG");
    Put(r.DIDeroOption.MPBinFileName, u"AA01.bin");
    // The profile value makes start-up open the log file; the setting of the same name above makes
    // the end write the summary.
    s.services.profile[u"DIDero/EnableLogResult"] = 1;
    ASSERT_TRUE(s.Start());
    RunOnePort(s);
    s.dlg->show();
    s.services.calls.clear();
    // Moves the recorded time on, so the start and end lines of the summary differ and cannot be
    // mixed up unnoticed.
    s.services.now = {2026, 12, 17, 18, 30, 0, 5};
    c.end(s);
    EXPECT_EQ(s.services.calls, want) << c.name;
    EXPECT_EQ(s.dlg->result(), ui::kIdCancel) << c.name;
    EXPECT_FALSE(s.dlg->isVisible());
    // The table pointer is gone after the end, so code that runs later has to expect null here.
    EXPECT_EQ(GetUIDeviceTable(), nullptr);
    ASSERT_EQ(s.services.log_lines.size(), 12u) << c.name;
    EXPECT_EQ(s.services.log_lines[0],
              u">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>  MP Log  >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
    EXPECT_EQ(s.services.log_lines[1], u"AP Ver : 2.0.1.12\n");
    EXPECT_EQ(s.services.log_lines[2], u"F/W : AA01.bin\n");
    EXPECT_EQ(s.services.log_lines[4], u"Computer Name : LINE7\n");
    EXPECT_EQ(s.services.log_lines[5], u"VID/PID : 6E2B / 537A\n");
    EXPECT_EQ(s.services.log_lines[6], u"Flash type : TC58TEG\n");
    EXPECT_EQ(s.services.log_lines[7], u"Start Time : 2026/12/17 06:05:04\n");
    EXPECT_EQ(s.services.log_lines[8], u"End Time : 2026/12/17 18:30:00\n");
    // The figures come from the single port that RunOnePort started and passed.
    EXPECT_EQ(s.services.log_lines[10], u"Total : 1\t\tPass : 1\t\tFail : 0\n\n\n\n");
    // What arrives afterwards changes nothing.
    EXPECT_EQ(s.Send(s.success, 0, 0), 0);
    EXPECT_EQ(s.dlg->board().passed(), 1);
  }
}

// The end writes the settings even though the operator changed nothing, so the VID appears in the
// file.
TEST(StationEnd, WithoutTheLogNoSummaryAndTheRecordIsSaved) {
  RunningStation s;
  ui::testing::KeyClick(s.dlg.get(), Qt::Key_Escape);
  EXPECT_TRUE(s.services.log_lines.empty());
  EXPECT_EQ(std::count(s.services.calls.begin(), s.services.calls.end(), "CloseStationLog"), 0);
  // The record the end saved is the window's.
  EXPECT_EQ(s.services.IniValue(u"ProductInfo", u"VID"), u"6E2B");
}

TEST(StationEnd, TriggerStylesChooseTheMessageAndLeavePortSentryToTheProcessEnd) {
  // Only the tool window style on its own chooses the message that closes all. The app window
  // style wins when both are set, and a window with neither gets the plain close.
  struct Case {
    std::uint32_t style;
    const char16_t* message;
  } cases[] = {{0, UWM_CLOSE_PROGRAM_MSG_NAME},
               {platform::kWsExAppWindow, UWM_CLOSE_PROGRAM_MSG_NAME},
               {platform::kWsExToolWindow, UWM_CLOSE_ALL_MSG_NAME},
               {platform::kWsExToolWindow | platform::kWsExAppWindow, UWM_CLOSE_PROGRAM_MSG_NAME}};
  for (const Case& c : cases) {
    RunningStation s;
    std::vector<std::tuple<std::uint32_t, platform::WParam, platform::LParam>> got;
    // Created after start-up under the class name the end looks for. It keeps what it receives, so
    // a second or a wrong message would show.
    platform::Hwnd trigger = platform::CreateWindow(
        u"QV520MPTrigger", u"", [&](platform::Hwnd, std::uint32_t m, platform::WParam w, platform::LParam l) {
          got.emplace_back(m, w, l);
          return platform::LResult(0);
        });
    ASSERT_TRUE(platform::SetWindowExStyle(trigger, c.style));
    s.services.calls.clear();
    s.dlg->OnBnClickedCancel();
    // Gives a posted message its delivery before the received ones are counted.
    s.loop.Pump();
    ASSERT_EQ(got.size(), 1u) << c.style;
    EXPECT_EQ(std::get<0>(got[0]), platform::RegisterWindowMessage(c.message)) << c.style;
    EXPECT_EQ(std::get<1>(got[0]), 0u);
    EXPECT_EQ(std::get<2>(got[0]), 0);
    // With a trigger window present the end leaves the notification and the mapping in place;
    // without one they are released as part of the end, as in the test of the one order.
    EXPECT_EQ(Count(s.services.calls, "StopUSBDeviceChangeNotification"), 0);
    EXPECT_EQ(Count(s.services.calls, "CloseMapping"), 0);
    // The process's end, before main returns, releases them once.
    s.dlg.reset();
    EXPECT_EQ(s.CallsAfter("CloseMapping"),
              (std::vector<std::string>{"CloseMapping", "RemovePopupHook", "StopUSBDeviceChangeNotification"}));
    // The next round would find this window as well, and its handler refers to a list that ends
    // with this round.
    platform::DestroyWindow(trigger);
  }
}

TEST(StationEnd, LogSummaryHeaderFollowsTheActionItem) {
  struct Case {
    int action;
    std::u16string header;
  } cases[] = {{3, u">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>  QC Log  >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"},
               {1, std::u16string(78, u'>') + u"\n"}};
  for (const Case& c : cases) {
    RunningStation s;
    // Set after start-up: the summary follows the current setting at the end and does not need the
    // log to have been opened at the start.
    s.dlg->settings().DIDeroOption.EnableLogResult = 1;
    PickActionItem(s.dlg.get(), c.action);
    s.dlg->OnBnClickedCancel();
    ASSERT_FALSE(s.services.log_lines.empty());
    EXPECT_EQ(s.services.log_lines[0], c.header);
  }
}

// The program's own start of the hub reset: "HubCycler.exe" runs on its own and
// finishes after the station let go of it.
TEST(StationEnd, HubResetProgramOutlivesItsStart) {
  // A writable array, because mkdtemp replaces the six X in place with the name it created.
  char pattern[] = "/tmp/qvhub-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  const std::filesystem::path script = folder / "HubCycler.exe";
  const std::filesystem::path mark = folder / "mark";
  {
    std::ofstream out(script);
    // The short sleep leaves time to check that the start did not wait for the program.
    out << "#!/bin/sh\nsleep 0.2\necho reset > " << mark.string() << "\n";
  }
  // The owner's execute right is needed, or the script could not be started as a program.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  {
    // The services live only in this block, so the program has to finish after the object that
    // started it is gone.
    ui::ScriptedPrompts prompts;
    SystemServices services(prompts);
    ASSERT_TRUE(services.StartDetachedProgram(platform::WindowsPath(script)));
    // A program that does not exist is reported by the return value.
    EXPECT_FALSE(services.StartDetachedProgram(platform::WindowsPath(folder / "missing.exe")));
  }
  EXPECT_FALSE(std::filesystem::exists(mark));  // not awaited
  // The shell creates the file before echo fills it, so existence alone could lead to reading an
  // empty line.
  EXPECT_TRUE(ui::testing::SpinUntil(
      [&] { return std::filesystem::exists(mark) && std::filesystem::file_size(mark) > 0; }));
  std::ifstream in(mark);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "reset");
  std::error_code ec;
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // fail the test.
  std::filesystem::remove_all(folder, ec);
}

// ---- pictures ----

TEST(Pictures, SixCaptionsAndTheBigQcModeLabel) {
  RunningStation s;
  s.dlg->show();
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return s.dlg->isVisible(); }));
  // Taken before the action changes, as the counterpart for the comparison below.
  QImage captions = s.dlg->grab().toImage();
  ui::testing::SavePicture(s.dlg.get(), "main_window_captions");
  PickActionItem(s.dlg.get(), 3);
  QImage qc = s.dlg->grab().toImage();
  ui::testing::SavePicture(s.dlg.get(), "main_window_qc_mode");
  EXPECT_NE(captions, qc);
  // The label's rectangle shows the big text's blue.
  QRect r = Label(s.dlg.get(), idc::kActionLabel)->geometry();
  bool blue = false;
  // Searches for a pixel of exactly this blue and stops at the first. The bounds are inclusive
  // because bottom() and right() of a QRect name the last row and column inside it.
  for (int y = r.top(); y <= r.bottom() && !blue; ++y)
    for (int x = r.left(); x <= r.right() && !blue; ++x) blue = qc.pixelColor(x, y) == QColor(0, 0, 255);
  EXPECT_TRUE(blue);
  // Makes sure the search covered the large label area and not a thin strip.
  EXPECT_GT(r.height(), 100);
}

}  // namespace
}  // namespace qv::window
