// The MP setting frame (template 6222): six pages under a tab control, the
// tab-leave checks, OK and Enter collecting the pages in tab order, Cancel
// restoring the nine setting blocks, and import and export of a settings file.
// It edits the main window's record in place and never writes the station's
// own settings file. Results: 1 OK, 2 Cancel, 100 after Import.
#pragma once

#include <QPushButton>
#include <QTabBar>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "dialogs/mp_setting_pages.h"
#include "platform/window.h"
#include "resources/string_table.h"
#include "settings/didero_setting.h"
#include "ui/controls.h"
#include "ui/prompts.h"

namespace qv::dialogs {

// The six pages in tab order; a test hands its own.
struct MPSettingPages {
  CChipSettingPage* flash = nullptr;
  CPartition* partition = nullptr;
  CProductInfo* product = nullptr;
  CCapacityPage* capacity = nullptr;
  COtherSettingPage* other = nullptr;
  CRemoteIO* remote = nullptr;
};
// The built-in pages: the six setting pages of the station.
MPSettingPages MakeStandInPages(ui::Prompts& prompts, resources::UiLanguage language);

class CMPSettingDlg : public ui::Dialog {
 public:
  // `pages` empty: the built-in ones. The frame owns the pages.
  CMPSettingDlg(_stDIDeroSetting* setting, ui::Prompts& prompts, resources::UiLanguage language,
                QWidget* parent = nullptr, MPSettingPages pages = {});
  ~CMPSettingDlg() override;

  // The framework's modal run: OnInitDialog, then the loop.
  int DoModal();
  bool OnInitDialog();

  void OnOK() override;      // 2002 and the registered message
  void OnCancel() override;  // 2001, Escape, close box
  void OnBnClickedImport();  // 2003
  void OnBnClickedExport();  // 2004

  QTabBar* TabControl() const { return tab_; }
  QWidget* TabArea() const { return tab_area_; }
  CMPSettingPage* Page(int tab) const { return pages_[tab]; }
  int CurrentTab() const { return nCurrentTab; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::u16string Text(int id) const;
  void Message(std::u16string_view text);
  void OnSelChanging();
  void OnSelChange();
  void SelectTab(int tab);
  void ShowPage(int tab, bool shown);
  void FillAllPages();
  // The pages into the record in tab order; false at the first that refuses,
  // whose page is then shown.
  bool CollectAllPages();
  void ShowRefusingPage(int tab);
  bool PageHolds(QObject* object) const;

  _stDIDeroSetting* pSetting;
  ui::Prompts& prompts_;
  resources::UiLanguage language_;
  std::unique_ptr<_stDIDeroSetting> stSettingBackup;
  // The serial counters as the product page's last collect wrote them, for Cancel.
  std::optional<settings::SerialCounters> collected_counters_;
  int bTabChangeAllowed = 1;
  int nCurrentTab = -1;
  int nLeavingTab = 0;
  int shown_tab_ = 0;  // selection the tab bar had before its last change

  QWidget* tab_area_ = nullptr;
  QTabBar* tab_ = nullptr;
  std::array<CMPSettingPage*, kMPSettingTabCount> pages_{};
  QPushButton* import_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::uint32_t ok_message_ = 0;
  platform::Hwnd hwnd_ = 0;
  bool initialised_ = false;
};

}  // namespace qv::dialogs
