// The main window's port status texts and device information report: the
// drive is read on the UI thread through the pool's temporary devices, the
// texts come from the Qt-free builders.
#include <cstring>
#include <memory>
#include <new>

#include "jobs/device_facts.h"
#include "platform/text.h"
#include "jobs/device_factory.h"
#include "jobs/port_globals.h"
#include "settings/qc_globals.h"
#include "shared/dev_info.h"
#include "shared/window_messages.h"
#include "window/dev_info_dlg.h"
#include "window/device_info_text.h"
#include "window/main_dialog.h"
#include "window/port_status_text.h"
#include "window/qc_report_text.h"
#include "window/ui_device_table.h"

namespace qv::window {
namespace {

// The string table's language: the one the UI language chose.
resources::UiLanguage StringLanguage(int ui_language) {
  // 0 and any value without a case fall back to English.
  switch (ui_language) {
    case 1: return resources::UiLanguage::kSimplifiedChinese;
    case 2: return resources::UiLanguage::kTraditionalChinese;
    default: return resources::UiLanguage::kEnglish;
  }
}

}  // namespace

// Does more than show text: even with show false, the flash IDs go back into the port's table slot
// and the flash facts into the settings. It gives up early when the slot cannot be read.
void CVXMPDlg::BuildPortStatusText(int port, bool show) {
  UIDeviceTable* t = GetUIDeviceTable();
  auto entry = std::make_unique<UsbDeviceRecord>();
  if (t == nullptr || port < 0 || port >= kBoardPortsMax || !t->Read(port, *entry)) return;
  // With show_all the drive is not queried at all, so *info stays zero, and so do the IDs and
  // facts taken from it.
  const bool show_all = settings_.DIDeroOption.bShowAllUSBStorageDev == 1;
  auto info = std::make_unique<_stDevInfo>();
  std::memset(info.get(), 0, sizeof *info);
  if (!show_all && jobs::CDeviceFactory::TempDeviceGetDevInfo(port, pool_.get(), info.get()) == 0)
    return;
  // The flash IDs of CE 0-7 into the port's entry, 16 bytes apart.
  for (int ce = 0; ce < 8; ++ce) std::memcpy(entry->VendorBlock + 16 * ce, info->bCEID[ce], 6);
  // entry is a local copy, so the IDs reach the table only through this call.
  t->Place(port, *entry);
  PortStatusInput in;
  in.port = port;
  in.facts = jobs::DeviceFactsOf(*info);
  // Has to follow the loop above, which puts the IDs into VendorBlock.
  std::memcpy(in.id.data(), entry->VendorBlock, in.id.size());
  in.topology = std::u16string(platform::FieldText(entry->TopologyPath));
  in.show_all = show_all;
  in.layout = StatusLayoutFor(settings_.DIDeroOption.VendorIndex, small_screen_);
  _stShowMsgToPort record = BuildPortStatusRecord(in, settings_, *ui_text_);
  CopyFlashIntoSettings(in.facts, settings_);
  if (!show || entry->InstanceID[0] == 0) return;
  // The same name yields the same number throughout the session, so registering once is enough.
  static const std::uint32_t show_msg = platform::RegisterWindowMessage(UWM_SHOW_MSG_TO_PORT_MSG_NAME);
  // record lives on this stack. SendMessage returns only after the message is handled, which keeps
  // the pointer valid; a posted message would outlive it.
  platform::SendMessage(hwnd_, show_msg, reinterpret_cast<platform::WParam>(&record), 0);
}

// Builds the report from whatever could be read: a failed query or allocation leaves its part
// zero, unknown or without a table instead of stopping the rest.
void CVXMPDlg::BuildDeviceInfoText(int port) {
  jobs::CDeviceFactory* pool = pool_.get();
  auto info = std::make_unique<_stDevInfo>();
  std::memset(info.get(), 0, sizeof *info);
  jobs::CDeviceFactory::TempDeviceGetDevInfo(port, pool, info.get());  // zeros when it fails
  DeviceInfoInput in;
  in.facts = jobs::DeviceFactsOf(*info);
  std::unique_ptr<std::uint8_t[]> factory(new (std::nothrow) std::uint8_t[kBlockTableBytes]);
  std::unique_ptr<std::uint8_t[]> runtime(new (std::nothrow) std::uint8_t[kBlockTableBytes]);
  if (factory) {
    // The table is handed on even when the query fails, so it needs defined content beforehand.
    std::memset(factory.get(), 0xFF, kBlockTableBytes);
    std::int32_t bad = 0;
    in.factory_known = jobs::CDeviceFactory::TempDeviceGetAllBlocksStatus(pool, factory.get(), &bad, port) == 1;
    in.factory_table = factory.get();
    in.factory_count = bad;
  } else {
    in.factory_known = false;
  }
  if (runtime) {
    std::memset(runtime.get(), 0xFF, kBlockTableBytes);
    if (jobs::CDeviceFactory::TempDeviceReadISPData(pool, port, runtime.get()) == 1)
      in.runtime_count = CountBadBlocks(runtime.get());
    in.runtime_table = runtime.get();
  }
  std::u16string text;
  try {
    // The qualifier is needed: inside this method the bare name finds the member, which hides the
    // free function.
    text = window::BuildDeviceInfoText(in, StringLanguage(ui_language_), *ui_text_);
  } catch (const std::bad_alloc&) {
    services_.Prompts().MessageBox(this, u"Allocate Memory FAIL !!", program_name_, ui::Buttons::kOk);
    return;
  }
  // text must outlive the dialog, which gets a bare pointer; DoModal blocks until it is closed.
  CDevInfoDlg dlg(text.c_str(), this);
  dlg.DoModal();
}

void CVXMPDlg::BuildQCCompareReport(int port) {
  // Results, measured values and QC settings are all copied first, so the report works on one
  // snapshot.
  const jobs::QCResultRow results = jobs::g_QCResultByPort.Get(port);
  auto measured = std::make_unique<_stQCSetting>(jobs::g_QCActualByPort.Get(port));
  auto drive = std::make_unique<UsbDeviceRecord>();
  // Without a table, or when Read fills nothing in, the builder gets an all-zero record.
  std::memset(drive.get(), 0, sizeof *drive);
  if (UIDeviceTable* t = GetUIDeviceTable()) t->Read(port, *drive);
  const auto qc = std::make_unique<settings::QCGlobals>(settings::GetQCGlobals());
  const std::optional<std::u16string> text =
      BuildQCCompareReportText({&results, measured.get(), drive.get(), qc.get()});
  if (!text) return;  // no switched-on check failed
  CDevInfoDlg dlg(text->c_str(), this);
  dlg.DoModal();
}

}  // namespace qv::window
