// The page contract of the MP setting frame and its six pages.
//
// The frame creates each page hidden as a child of its tab control, fills every
// page once with a copy of its block, runs a page's data exchange before that tab
// is left (and reads the values of pages 0, 3, 4; page 5 checks itself), and
// collects the pages in tab order on OK and Export. A refused exchange or check
// keeps the page in view. `CollectPage` returns 0 after writing its block, or -1
// after showing its own message (a refused exchange included), with its block
// untouched; the frame stops at the first -1 and shows that page. The classes here are the contract and empty stand-ins; the
// partition, product information and remote link pages derive their real
// pages from them (partition_page.h, product_info_page.h, remote_io_page.h).
#pragma once

#include <QWidget>
#include <mutex>

#include "dialogs/mp_setting_rules.h"
#include "resources/string_table.h"
#include "settings/didero_setting.h"
#include "settings/serial_state.h"
#include "ui/prompts.h"

namespace qv::dialogs {

class CMPSettingPage : public QWidget {
 public:
  explicit CMPSettingPage(int template_id) : template_id_(template_id) {}
  int TemplateId() const { return template_id_; }
  // The page's set-up when the frame creates it: the prompts its messages and
  // choosers go through, and the language of its texts.
  virtual void OnCreatePage(ui::Prompts& prompts, resources::UiLanguage language) {
    (void)prompts;
    (void)language;
  }
  // The page's data exchange towards its members; false when a field is refused.
  virtual bool UpdateData(bool save) {
    (void)save;
    return true;
  }
  // The frame's calls, each handing the page its own block.
  virtual void FillFromRecord(const _stDIDeroSetting& record) = 0;
  virtual int CollectIntoRecord(_stDIDeroSetting& record) = 0;

 private:
  int template_id_;
};

// Tab 0, template 6224: `_stFlashSetting`; the flash setting page is
// CChipSetting (chip_setting_page.h).
class CChipSettingPage : public CMPSettingPage {
 public:
  CChipSettingPage() : CMPSettingPage(6224) {}
  virtual void FillPage(_stFlashSetting block) { (void)block; }
  virtual int CollectPage(_stFlashSetting& block) {
    (void)block;
    return 0;
  }
  virtual FlashLeaveValues LeaveValues() const { return {}; }
  void FillFromRecord(const _stDIDeroSetting& r) final { FillPage(r.FlashSetting); }
  int CollectIntoRecord(_stDIDeroSetting& r) final { return CollectPage(r.FlashSetting); }
};

// Tab 1, template 6232: `_stPartitionSetting`, told whether the action is
// "Update Information".
class CPartition : public CMPSettingPage {
 public:
  CPartition() : CMPSettingPage(6232) {}
  virtual void FillPage(_stPartitionSetting block, int update_information) {
    (void)block;
    (void)update_information;
  }
  virtual int CollectPage(_stPartitionSetting& block) {
    (void)block;
    return 0;
  }
  void FillFromRecord(const _stDIDeroSetting& r) final {
    FillPage(r.PartitionSetting, r.DIDeroOption.ActionItem == 1 ? 1 : 0);
  }
  int CollectIntoRecord(_stDIDeroSetting& r) final { return CollectPage(r.PartitionSetting); }
};

// Tab 2, template 6230: `_stProductInfo`.
class CProductInfo : public CMPSettingPage {
 public:
  CProductInfo() : CMPSettingPage(6230) {}
  virtual void FillPage(_stProductInfo block) { (void)block; }
  virtual int CollectPage(_stProductInfo& block) {
    (void)block;
    return 0;
  }
  // The block holds the serial counters the workers advance: copied under their
  // lock. CollectPage writes it under the same lock.
  void FillFromRecord(const _stDIDeroSetting& r) final {
    _stProductInfo copy;
    {
      std::lock_guard<std::mutex> lock(settings::SerialStateMutex());
      copy = r.ProductInfo;
    }
    FillPage(copy);
  }
  int CollectIntoRecord(_stDIDeroSetting& r) final { return CollectPage(r.ProductInfo); }
};

// Tab 3, template 6228: `_stCapacitySetting`; it owns the bin grade table
// dialog. The capacity and display page is CCapacity (capacity_page.h).
class CCapacityPage : public CMPSettingPage {
 public:
  CCapacityPage() : CMPSettingPage(6228) {}
  virtual void FillPage(_stCapacitySetting block) = 0;
  virtual int CollectPage(_stCapacitySetting& block) = 0;
  virtual CapacityLeaveValues LeaveValues() const = 0;
  // Runs the bin grade table dialog modally; its result is not used.
  virtual void RunBinGradeTable() = 0;
  void FillFromRecord(const _stDIDeroSetting& r) final { FillPage(r.CapacitySetting); }
  int CollectIntoRecord(_stDIDeroSetting& r) final { return CollectPage(r.CapacitySetting); }
};

// Tab 4, template 6226: `_stOtherSetting`; the other setting page is
// COtherSetting (other_setting_page.h).
class COtherSettingPage : public CMPSettingPage {
 public:
  COtherSettingPage() : CMPSettingPage(6226) {}
  virtual void FillPage(_stOtherSetting block) = 0;
  virtual int CollectPage(_stOtherSetting& block) = 0;
  virtual OtherLeaveValues LeaveValues() const = 0;
  void FillFromRecord(const _stDIDeroSetting& r) final { FillPage(r.OtherSetting); }
  int CollectIntoRecord(_stDIDeroSetting& r) final { return CollectPage(r.OtherSetting); }
};

// Tab 5, template 6247: `_stRemoteIOSetting`.
class CRemoteIO : public CMPSettingPage {
 public:
  CRemoteIO() : CMPSettingPage(6247) {}
  // Before the tab is left: the page's own checks, false after its message.
  virtual bool CheckLeave() { return UpdateData(true); }
  virtual void FillPage(_stRemoteIOSetting block) { (void)block; }
  virtual int CollectPage(_stRemoteIOSetting& block) {
    (void)block;
    return 0;
  }
  void FillFromRecord(const _stDIDeroSetting& r) final { FillPage(r.RemoteIOSetting); }
  int CollectIntoRecord(_stDIDeroSetting& r) final { return CollectPage(r.RemoteIOSetting); }
};

}  // namespace qv::dialogs
