// The main window's port-location map: loading and saving the file, Auto Mode,
// the manual procedure with its blinking ports, the LocationMode combo and the
// board's arrangements. The rules are in location_map and board_layout.
#include <QApplication>
#include <QCursor>
#include <QLayout>
#include <QPainter>
#include <cstring>

#include "platform/format.h"
#include "platform/profile.h"
#include "ui/qt_text.h"
#include "window/main_dialog.h"
#include "window/port_tag.h"
#include "window/ui_device_table.h"

namespace qv::window {
namespace {

// Walks the operator through assigning each board port the topology path of the drive plugged into
// it, then applies the stored map to the buttons. StartLocation resets locate_ and starts a timer;
// OnLocateTimer blinks the port, while RecordLocatedPort and SkipLocatedPort move on to the next
// one. FinishLocation saves locate_'s table and reads the file back through LoadPortLocationMap,
// whereas AbortLocation restores the numbered look without saving. locating_ gates the ticks and
// is lowered while a closing question is open. The arrangement code at the end works apart from
// this: it places the controls from a BoardGeometry and keeps that in geometry_.
constexpr std::uintptr_t kLocateTimer = 1;
// No picture may draw in this exact colour, as the mask would punch a hole there.
const QColor kTransparentKey(0xC0, 0xC0, 0xC0);

// Stops at the first zero or at cap, so a fixed-size field that is filled to its end without a
// terminator is not read past it.
std::u16string Field(const char16_t* s, std::size_t cap = kPathChars) {
  std::size_t n = 0;
  while (n < cap && s[n] != 0) ++n;
  return std::u16string(s, n);
}

// The port buttons' bitmaps, drawn on the 0xC0C0C0 key colour that is then
// masked out: 129 a crossed socket, 130/131 an arrow in two shades, 132 a tick.
QPixmap LocateBitmap(int id) {
  QPixmap pm(24, 24);
  pm.fill(kTransparentKey);
  {
    QPainter p(&pm);
    // Smoothed edges would blend the pens with the key colour into shades the mask does not match,
    // leaving a grey fringe.
    p.setRenderHint(QPainter::Antialiasing, false);
    switch (id) {
      case kBitmapUnmapped:
        p.setPen(QPen(QColor(128, 128, 128), 2));
        p.drawRect(4, 4, 16, 16);
        p.setPen(QPen(QColor(200, 0, 0), 3));
        p.drawLine(6, 6, 18, 18);
        p.drawLine(18, 6, 6, 18);
        break;
      case kBitmapBlinkA:
      case kBitmapBlinkB: {
        QColor c = id == kBitmapBlinkA ? QColor(255, 140, 0) : QColor(0, 90, 200);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const QPoint arrow[] = {{12, 22}, {3, 11}, {8, 11}, {8, 2}, {16, 2}, {16, 11}, {21, 11}};
        p.drawPolygon(arrow, 7);
        break;
      }
      case kBitmapLocated:
        p.setPen(QPen(QColor(0, 150, 0), 4));
        p.drawLine(4, 13, 10, 19);
        p.drawLine(10, 19, 20, 5);
        break;
    }
  }
  // The painter's scope must have closed by here, as Qt does not set a mask on a pixmap that is
  // still being painted. An id without a case comes out wholly transparent.
  pm.setMask(pm.createMaskFromColor(kTransparentKey));
  return pm;
}

// Ports count from 0 inside and from 1 on screen: port 0 shows "01", port 11 shows "12".
std::u16string PortNumber(int port) { return platform::Format(u"%02d", port + 1); }

}  // namespace

// No separator is put between the two parts, so one of them has to bring it.
std::u16string CVXMPDlg::LocationFilePath() const { return program_folder_ + kLocationFileName; }

// Bitmap 0 means no picture. The bound is kBoardPortsMax and not n_, so a port outside the current
// board can be cleared too.
void CVXMPDlg::SetPortBitmap(int port, int bitmap) {
  if (port < 0 || port >= kBoardPortsMax) return;
  port_bitmap_[port] = bitmap;
  port_buttons_[port]->SetIcon(bitmap == 0 ? QPixmap() : LocateBitmap(bitmap));
}

void CVXMPDlg::ReleasePortImages(int port) {
  SetPortBitmap(port, 0);
  port_buttons_[port]->update();
}

// Every port below n: its number, disabled, no picture, no main text.
void CVXMPDlg::NumberPorts() {
  for (int p = 0; p < n_; ++p) {
    port_buttons_[p]->setText(ui::ToQ(PortNumber(p)));
    port_buttons_[p]->setEnabled(false);
    ReleasePortImages(p);
    board_.SetMainText(p, kIdleTextColor, u"", true, false);
  }
}

// A missing file is read as an empty document, so each port still goes through
// InterpretLocationValue, with an empty value. Ports at n_ and above keep their old entries.
void CVXMPDlg::LoadPortLocationMap() {
  for (int i = 0; i < n_; ++i) location_table_[i] = LocationEntry{};
  std::optional<std::string> bytes = services_.ReadFileBytes(LocationFilePath());
  platform::ProfileDocument doc = bytes ? platform::ProfileDocument::Parse(*bytes) : platform::ProfileDocument();
  for (int i = 0; i < n_; ++i) {
    // Keys count from 1: port 0 is read from PortIndex1.
    std::u16string value = platform::ProfileStringValue(
        doc.RawValue(kLocationSection, platform::Format(u"PortIndex%d", i + 1)), u"", kPathChars + 1);
    LoadedPort port = InterpretLocationValue(value, i);
    location_table_[i] = LocationEntry{port.path, i};
    if (port.released) ReleasePortImages(i);
    if (port.numbered) {
      board_.SetMainText(i, kIdleTextColor, u"", true, false);
      port_buttons_[i]->setText(ui::ToQ(PortNumber(i)));
      port_buttons_[i]->setEnabled(false);
    } else {
      port_buttons_[i]->setText(QString());
      // Comes after the release above, so a port that is released but not numbered still ends with
      // its own bitmap.
      SetPortBitmap(i, port.bitmap);
      port_buttons_[i]->setEnabled(true);
    }
  }
  RepaintPorts();
}

// Takes the paths from locate_, not from location_table_, so it is meant for the end of the manual
// procedure.
int CVXMPDlg::SavePortLocationMap() {
  auto keys = SavedMapKeys(locate_.table(), n_, locate_.skipped(), locate_.located());
  // The file is written whole, once: a reader never sees half a map.
  platform::ProfileDocument doc;
  // Starting from the old content carries over whatever the new keys do not replace.
  if (std::optional<std::string> old = services_.ReadFileBytes(LocationFilePath()))
    doc = platform::ProfileDocument::Parse(*old);
  for (const auto& [key, value] : keys) doc.Set(kLocationSection, key, value);
  services_.WriteFileBytes(LocationFilePath(), doc.Serialize());
  return 1;
}

// Returns 1 only once a new file is written. Unlike SavePortLocationMap it replaces the whole
// content instead of merging into it.
int CVXMPDlg::UpdateUIDevTopologyToLocateFile() {
  UIDeviceTable* t = GetUIDeviceTable();
  if (t == nullptr) return 0;
  std::vector<LocateDrive> drives;
  auto entry = std::make_unique<UsbDeviceRecord>();
  for (int p = 0; p < n_; ++p) {
    // Empty slots are dropped, so an index into drives is no port number: with drives on ports 0
    // and 5, the second entry is port 5.
    if (!t->Read(p, *entry) || entry->TopologyPath[0] == 0) continue;
    DeviceView v = ViewOf(*entry, false);
    drives.push_back({v.topology, v.hubs});
  }
  AutoMap map = BuildAutoMap(drives, n_);
  // Leaves before the write, so an existing file survives when no hub is found.
  if (map.hubs.empty()) return 0;
  const std::u16string path = LocationFilePath();
  if (!services_.WriteFileBytes(path, LocationFileBytes(map.keys))) {
    services_.Trace(platform::Format(u"[UpdateUIDevTopologyToLocateFile].CreateFile(%s) FAIL !!\n", path));
    return 0;
  }
  return 1;
}

// mode refers straight into the settings, so assigning it changes them at once. Values other than
// 0 to 3 change nothing.
void CVXMPDlg::OnLocationModeChange(int s) {
  BYTE& mode = settings_.DIDeroOption.LocationMode;
  if (s == 2) {
    // An existing file wins: the connected drives are only mapped when there is none.
    if (services_.FileExists(LocationFilePath()) || UpdateUIDevTopologyToLocateFile() == 1) {
      LoadPortLocationMap();
      mode = 2;
    } else {
      locating_ = false;
      // Without the blocker, putting the combo back would signal another mode change. The
      // unchanged mode is then still written and the board refreshed below.
      QSignalBlocker block(location_combo_);
      location_combo_->setCurrentIndex(mode);
    }
  } else if (s == 3) {
    if (!services_.FileExists(LocationFilePath())) {
      // The mode is not stored yet; FinishLocation does that once a map has been saved.
      StartLocation();
      return;
    }
    LoadPortLocationMap();
    mode = 3;
  } else if (s == 0 || s == 1) {
    NumberPorts();
    mode = static_cast<BYTE>(s);
  } else {
    return;
  }
  services_.WriteProfileString(u"DIDero", u"LocationMode", platform::Format(u"%d", mode), settings_path_);
  activateWindow();
  OnBnClickedButtonRefresh();
}

void CVXMPDlg::StartLocation() {
  // Raised before the box opens, so OnHandlerStartMP already refuses a remote start while the
  // operator reads it.
  locating_ = true;
  services_.Prompts().MessageBox(this, Text(4), program_name_, ui::Buttons::kOk);
  SetLocateLook(true);
  locate_.Start(n_);
  // Ports that get skipped later keep this empty path.
  for (int i = 0; i < n_; ++i) location_table_[i] = LocationEntry{{}, i};
  platform::SetTimer(hwnd_, kLocateTimer, platform::Millis(300));
}

void CVXMPDlg::SetLocateLook(bool on) {
  if (on) {
    start_->setText(ui::ToQ(Text(0)));
    setting_->setText(ui::ToQ(Text(1)));
    refresh_->setText(ui::ToQ(Text(2)));
    stop_->setEnabled(false);
    for (int p = 0; p < n_; ++p) {
      board_.SetMainText(p, kIdleTextColor, u"", true, false);
      port_buttons_[p]->setText(QString());
      port_buttons_[p]->setEnabled(true);
      SetPortBitmap(p, kBitmapBlinkB);
    }
  } else {
    start_->setText(ui::ToQ(Text(10)));
    setting_->setText(ui::ToQ(Text(11)));
    refresh_->setText(ui::ToQ(Text(12)));
    stop_->setEnabled(true);
    // With a file present the buttons are left as they are, for LoadPortLocationMap to redraw.
    if (!services_.FileExists(LocationFilePath())) NumberPorts();
  }
  RepaintPorts();
}

void CVXMPDlg::OnLocateTimer() {
  if (!locating_) return;
  // The last arrival does not finish the procedure itself; the next tick, at most about 300 ms
  // later, notices it here.
  if (locate_.AllDone()) {
    FinishLocation();
    return;
  }
  SetPortBitmap(locate_.located(), locate_.Tick());
}

// A negative port from Arrival means the drive is not taken, and nothing changes. Otherwise
// location_table_ is kept in step with locate_'s own table.
void CVXMPDlg::RecordLocatedPort(const UsbDeviceRecord& record) {
  int port = locate_.Arrival(Field(record.TopologyPath));
  if (port < 0) return;
  location_table_[port] = locate_.table()[port];
  SetPortBitmap(port, kBitmapLocated);
  board_.SetMainText(port, kIdleTextColor, platform::Format(u"Topology Path: %s", locate_.table()[port].path),
                     true, false);
  RepaintPorts();
}

void CVXMPDlg::SkipLocatedPort() {
  int port = locate_.Skip();
  // No port is left to skip, so the procedure ends here without waiting for a tick.
  if (port < 0) {
    FinishLocation();
    return;
  }
  SetPortBitmap(port, kBitmapUnmapped);
}

void CVXMPDlg::FinishLocation() {
  // The boxes below run their own event loop and the timer is still alive; with the flag down
  // those ticks return at once instead of opening a second question.
  locating_ = false;
  ui::Prompts& prompts = services_.Prompts();
  if (!locate_.AllDone()) {
    if (prompts.MessageBox(this, Text(6), program_name_, ui::Buttons::kYesNo) != ui::kResultYes) {
      // The timer was not killed, so raising the flag is enough to resume the blinking.
      locating_ = true;
      return;
    }
    prompts.MessageBox(this, platform::Format(Text(7), locate_.located(), locate_.skipped()), program_name_,
                       ui::Buttons::kOk);
  } else {
    prompts.MessageBox(this, Text(8), program_name_, ui::Buttons::kOk);
  }
  platform::KillTimer(hwnd_, kLocateTimer);
  BYTE& mode = settings_.DIDeroOption.LocationMode;
  if (locate_.located() == 0) {
    // Nothing to save; the board still leaves the location look.
    SetLocateLook(false);
    QSignalBlocker block(location_combo_);
    location_combo_->setCurrentIndex(mode);
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SavePortLocationMap();
  QApplication::restoreOverrideCursor();
  SetLocateLook(false);
  // The file's presence decides whether the new mode is taken. The combo still holds the choice
  // that OnLocationModeChange left unstored.
  if (services_.FileExists(LocationFilePath())) {
    LoadPortLocationMap();
    mode = static_cast<BYTE>(location_combo_->currentIndex());
  } else {
    QSignalBlocker block(location_combo_);
    location_combo_->setCurrentIndex(mode);
  }
  services_.WriteProfileString(u"DIDero", u"LocationMode", platform::Format(u"%d", mode), settings_path_);
  activateWindow();
  OnBnClickedButtonRefresh();
}

// With no port located there is nothing to lose, so it does not ask. Declining leaves flag and
// timer untouched, and the procedure goes on.
void CVXMPDlg::AbortLocation() {
  if (locate_.located() >= 1 &&
      services_.Prompts().MessageBox(this, Text(5), program_name_, ui::Buttons::kYesNo) != ui::kResultYes)
    return;
  platform::KillTimer(hwnd_, kLocateTimer);
  SetLocateLook(false);
  locating_ = false;
  {
    QSignalBlocker block(location_combo_);
    // The procedure never changed the stored mode, so the combo can simply return to it.
    location_combo_->setCurrentIndex(settings_.DIDeroOption.LocationMode);
  }
  for (int p = 0; p < n_; ++p) {
    board_.ClearTexts(p);
    port_buttons_[p]->setEnabled(false);
    port_buttons_[p]->setText(ui::ToQ(PortNumber(p)));
    ReleasePortImages(p);
  }
  // Clears all kSlots entries, not just the n_ on the board, before the devices are refreshed.
  if (UIDeviceTable* t = GetUIDeviceTable())
    for (int p = 0; p < kSlots; ++p) t->Clear(p);
  RepaintPorts();
  services_.RefreshAllUSBDevice(1, 1, 1);
}

// ---- the board's arrangements ----

void CVXMPDlg::ApplyGeometry(const BoardGeometry& g) {
  auto place = [&](int id, QWidget* w, bool keep_hidden = false) {
    auto it = g.controls.find(id);
    // An id the layout does not list keeps its last place and visibility, so a layout that wants a
    // control gone must list it as not visible.
    if (it == g.controls.end() || w == nullptr) return;
    const Rect& r = it->second.rect;
    w->setGeometry(r.x, r.y, r.w, r.h);
    w->setVisible(it->second.visible && !keep_hidden);
  };
  for (int f = 0; f < kFrameCount; ++f) {
    place(kFrameFirst + f, frames_[f]);
    // Frames go to the bottom of the stacking order so they do not cover the buttons and texts
    // inside them.
    frames_[f]->lower();
  }
  for (int p = 0; p < kBoardPortsMax; ++p) {
    place(idc::kPortButton + p, port_buttons_[p]);
    place(idc::kPortMain + p, port_main_[p]);
    place(idc::kPortSub + p, port_sub_[p]);
  }
  // The action item decides which of these show.
  const bool captions = settings_.DIDeroOption.ActionItem == 0;
  place(idc::kActionLabel, action_label_);
  place(idc::kSettingGroup, setting_group_, !captions);
  setting_group_->lower();
  for (int k = 0; k < 6; ++k) place(idc::kSettingLabel + k, setting_labels_[k], !captions);
  for (int k = 0; k < 6; ++k) setting_labels_[k]->raise();
  action_label_->raise();
  place(idc::kActionItem, action_combo_);
  place(idc::kLocationMode, location_combo_);
  place(idc::kAutoMP, auto_mp_);
  place(idc::kReserveResult, reserve_);
  // Passing the current hidden state means a new arrangement never reveals a control that was
  // hidden elsewhere. isHidden is used because isVisible is also false while the window itself is
  // not yet shown.
  place(idc::kEraseFW, erase_fw_, erase_fw_->isHidden());
  place(idc::kCheck1318, check_1318_, check_1318_->isHidden());
  place(idc::kMPClock, mp_clock_);
  place(idc::kStartMP, start_);
  place(idc::kStopMP, stop_);
  place(idc::kRefresh, refresh_);
  place(idc::kSetting, setting_);
  setFixedSize(g.width, g.height);
  // Must be stored before PlaceActionLabel, which reads its rectangles from geometry_.
  geometry_ = g;
  PlaceActionLabel();
}

void CVXMPDlg::PlaceActionLabel() {
  auto label = geometry_.controls.find(idc::kActionLabel);
  auto group = geometry_.controls.find(idc::kSettingGroup);
  if (label == geometry_.controls.end() || group == geometry_.controls.end()) return;
  Rect r = label->second.rect;
  // The big action name takes the place of the hidden captions too.
  if (settings_.DIDeroOption.ActionItem != 0) {
    const Rect& g = group->second.rect;
    // Stretches the label down to the group's lower edge: label y 100, group y 130 and height 60
    // give 130 + 60 - 100 = 90.
    r.h = g.y + g.h - r.y;
  }
  action_label_->setGeometry(r.x, r.y, r.w, r.h);
}

void CVXMPDlg::LayoutBoard(int /*first*/) {
  // The port count follows from the vendor setting, not from n_.
  ApplyGeometry(BoardLayout(GetBoardPortCount(settings_.DIDeroOption.VendorIndex)));
}

void CVXMPDlg::ApplyCompactLayout() { ApplyGeometry(CompactLayout()); }

}  // namespace qv::window
