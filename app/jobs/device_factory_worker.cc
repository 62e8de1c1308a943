// CDeviceFactory: work items, the worker loop, failure and final-status
// reports, and the automatic-MP wait for the next chip.
#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "device/device_exception.h"
#include "device/device_trace.h"
#include "device/k641a.h"
#include "device/mp_status_code.h"
#include "jobs/device_factory.h"
#include "jobs/device_factory_port.h"
#include "jobs/dg_engine_k641.h"
#include "jobs/dgk641a.h"
#include "platform/format.h"
#include "resources/string_table.h"
#include "settings/didero_setting.h"
#include "settings/serial_state.h"
#include "shared/device_table.h"
#include "window/ui_device_table.h"

namespace qv::jobs {
namespace {

constexpr std::uint32_t kGenericFailure = 61101;  // "UFD_ERROR_CODE"
constexpr std::uint32_t kNoFlash = 61128;
constexpr platform::Millis kChipPoll{1000};
constexpr std::uint8_t kChipIdBytes = 8;
constexpr int kSNTypeNone = 6;

bool ValidPort(int port) { return port >= 0 && port < kBoardPorts; }

bool KeepsFailedSerials(const _stDIDeroSetting& s) {
  return s.ProductInfo.SNType == 2 || s.ProductInfo.SNType == 4;
}

// Applied to the first ID byte in the next-chip wait: a changed ID counts as a new chip only when
// its first byte is in this list.
bool KnownMakerCode(std::uint8_t code) {
  static constexpr std::array<std::uint8_t, 10> kMakers = {0xEC, 0xAD, 0x2C, 0xB5, 0x89,
                                                           0xC8, 0x45, 0x88, 0x90, 0x98};
  return std::find(kMakers.begin(), kMakers.end(), code) != kMakers.end();
}

bool PortHasDrive(int port) {
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  std::vector<char16_t> instance(kPathChars), path(kPathChars);
  return table && table->ReadPaths(port, instance.data(), path.data()) && instance[0] != 0;
}

// Maps the action item to the code reported after a job without failure; 0 means nothing is sent.
// For action 0, ScanMode 0 with ScanLevel 2 gives the erase code, while ScanMode 1 with the same
// level, or ScanLevel 0, gives the plain success code.
std::uint32_t FinalStatusCode(const _stDIDeroSetting& s) {
  switch (s.DIDeroOption.ActionItem) {
    case 0: {
      const int level = s.FlashSetting.ScanLevel;
      return (s.FlashSetting.ScanMode == 0 && level >= 1 && level <= 3) ? device::kMPEraseSuccess
                                                                        : device::kMPSuccess;
    }
    case 1:
    case 2:
      return device::kMPSuccess;
    case 3:
      return device::kMPQCPassed;
    case 4:
    case 5:
      return device::kMPOtherActionSuccess;
    default:
      return 0;
  }
}

}  // namespace

// --- Work items -------------------------------------------------------------------

DeviceClass CDeviceFactory::ChooseClass(int port) {
  const _stDIDeroSetting& s = *m_pSetting;
  DeviceClassInputs in;
  in.action_item = s.DIDeroOption.ActionItem;
  in.optimize_type = s.FlashSetting.OptimizeType;
  in.scan_level = s.FlashSetting.ScanLevel;
  in.scan_mode = s.FlashSetting.ScanMode;
  // The lambdas capture locals by reference, which holds because ChooseDeviceClass calls them
  // before it returns and does not store them.
  return ChooseDeviceClass(
      in,
      [&] {
        ProbeOutcome out;
        out.result = ProbeDGDevice(port, &out.engine_built, m_clock);
        return out;
      },
      [&] { return IsMicronFlashOnPort(static_cast<std::uint8_t>(port)) == 1; });
}

CDeviceFactory::DevicePtr CDeviceFactory::CreateDevice(DeviceClass kind, int port) {
  DevicePtr device = MakeDevice(kind, port);
  // The cast gives null for a failed creation as well as for an object that is not a CK641A, so
  // both skip the language. A later language change does not reach an object already made.
  if (auto* station = dynamic_cast<device::CK641A*>(device.get())) station->SetUiLanguage(m_uiLanguage.load());
  return device;
}

CDeviceFactory::DevicePtr CDeviceFactory::MakeDevice(DeviceClass kind, int port) {
  try {
    // A supplied maker replaces both built-in classes. Its std::bad_alloc is turned into null like
    // theirs, but other exceptions pass on to the caller.
    if (m_maker) return DevicePtr(m_maker(kind, port, m_pSetting));
    switch (kind) {
      case DeviceClass::kEngineDriven: {
        auto device = std::make_shared<CDGK641A>(port, m_pSetting, m_clock);
        device->SetEngineFactory(K641EngineFactory());
        return device;
      }
      case DeviceClass::kStation:
        return std::make_shared<device::CK641A>(port, m_pSetting, m_clock);
    }
  } catch (const std::bad_alloc&) {
    device::TraceDeviceMessage(u"[%d][ERROR][AddWorkItem] no memory for the device\n", port);
  }
  return nullptr;
}

void CDeviceFactory::AssignSerial(device::CVirtualVXDevice& device) {
  const _stDIDeroSetting& s = *m_pSetting;
  const int action = s.DIDeroOption.ActionItem;
  if (KeepsFailedSerials(s) && (action == 0 || action == 1)) {
    // A kept serial is used up before a new one is generated. When none is waiting, control falls
    // through to the generator below.
    if (auto kept = settings::TakeWaitingSerial(*m_pSetting)) {
      device.SetDeviceString(*kept);
      return;
    }
  }
  if (s.ProductInfo.SNType != kSNTypeNone) device.GenerateSerialNumber();
}

// Stores the serial only when the port's last job failed, so a serial used by a successful drive
// is not handed out again. The caller holds the port's lock, which guards both the flag and the
// serial text.
void CDeviceFactory::KeepFailedSerial(int port, Port& p, device::CVirtualVXDevice& device) {
  if (!p.failed || !KeepsFailedSerials(*m_pSetting)) return;
  settings::StoreWaitingSerial(*m_pSetting, port, device.GetDeviceString());
}

int CDeviceFactory::AddWorkItem(std::uint8_t port) {
  if (!m_bInitialized || !ValidPort(port) || !m_pSetting) return 0;
  Port& p = *m_Ports[port];
  if (!p.thread) return 0;  // the port has no worker
  {
    std::lock_guard<std::mutex> lock(p.mu);
    if (p.device && p.busy) return 0;
  }
  // The old object goes first, so that a failed drive's serial is already stored when AssignSerial
  // looks for one to reuse. The failed flag must therefore survive until the new object enters the
  // slot.
  RemoveWorkItem(port);
  auto record = std::make_unique<UsbDeviceRecord>();
  const window::UIDeviceTable* table = window::GetUIDeviceTable();
  if (!table || !table->Read(port, *record) || !HasStationMakerTag(*record)) return 0;
  DevicePtr device = CreateDevice(ChooseClass(port), port);
  if (!device) return 0;
  device->OpenDevice();
  AssignSerial(*device);
  {
    std::lock_guard<std::mutex> lock(p.mu);
    if (p.busy) return 0;  // another caller started the port meanwhile
    p.device = std::move(device);
    p.failed = false;
    p.queued = true;
  }
  // Clearing the old stop request before the signal keeps a stop meant for the previous job from
  // ending this job's next-chip wait.
  p.stop_requested.store(false);
  p.work.Set();
  return 1;
}

void CDeviceFactory::RemoveWorkItem(int port) {
  if (!ValidPort(port) || !m_Ports[port]) return;
  Port& p = *m_Ports[port];
  DevicePtr device;
  bool busy = false;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    if (!p.device) return;
    // The work event may still be set after this; the worker then finds an empty slot and goes
    // back to waiting.
    p.queued = false;
    KeepFailedSerial(port, p, *p.device);
    device = std::move(p.device);
    busy = p.busy;
  }
  {
    // The port may have been the last one the idle wait counted as queued.
    std::lock_guard<std::mutex> lock(m_idleMutex);
    m_idleCv.notify_all();
  }
  // A busy port's worker still holds the object: it closes it when it is done.
  if (busy) return;
  device->CloseDevice();
  device::TraceDeviceMessage(u"[%d][INFO][RemoveWorkItem] Uninitialize done!!\n", port);
}

// --- The worker ---------------------------------------------------------------------

CDeviceFactory::DevicePtr CDeviceFactory::TakeJob(Port& p) {
  std::lock_guard<std::mutex> lock(p.mu);
  // Queued and busy change under one lock, so the idle wait cannot see a moment in which the taken
  // job counts as neither.
  p.queued = false;
  if (!p.device) return nullptr;
  p.busy = true;
  p.failed = false;
  return p.device;
}

// Takes one job per work signal: run, final status unless it failed, next-chip wait, then either
// requeue the same object or release it. The local pointer keeps the device alive throughout, even
// if the slot is emptied meanwhile.
void CDeviceFactory::WorkerLoop(int port) {
  Port& p = *m_Ports[port];
  std::array<platform::Event*, 2> events{&p.work, &p.stop};
  for (;;) {
    // Index 0 is the work event; another result ends the thread. The exit flag is checked as well,
    // because work can be signalled while the pool shuts down.
    if (platform::WaitForAny(events, platform::kInfinite, m_clock) != 0) return;
    if (m_bExiting.load()) return;
    const DevicePtr device = TakeJob(p);
    if (!device) continue;
    RunJob(port, *device);
    bool failed;
    {
      std::lock_guard<std::mutex> lock(p.mu);
      failed = p.failed;
    }
    if (!failed) SendFinalStatus(*device);
    // The wait also follows a failed job, so one bad chip does not end an automatic run.
    if (WaitForNextChip(port, *device) == 1) {
      std::lock_guard<std::mutex> lock(p.mu);
      // Each new chip is a new drive: the failed one's serial waits for reuse
      // and this one gets its own.
      KeepFailedSerial(port, p, *device);
      AssignSerial(*device);
      // The job is requeued only while the slot still holds this object; after a removal there is
      // nothing to run again. Setting queued before MarkIdle clears busy keeps the port counted as
      // occupied between two chips.
      if (p.device == device) {
        p.queued = true;
        p.work.Set();
      }
    } else {
      ReleaseFromWorker(port, device);
    }
    MarkIdle(p);
  }
}

void CDeviceFactory::RunJob(int port, device::CVirtualVXDevice& device) {
  try {
    device.Run();
  } catch (const device::CTQDeviceException& e) {
    ReportFailure(port, device, e.ErrorCode(), e.Rollback());
  } catch (const std::exception&) {
    // Anything else still ends the job as a failure, so the port never stays
    // running and the worker lives on.
    ReportFailure(port, device, kGenericFailure, false);
  }
}

void CDeviceFactory::ReportFailure(int port, device::CVirtualVXDevice& device,
                                   std::uint32_t code, bool rollback) {
  {
    // The flag is set before any reporting, so the worker skips the success status and the serial
    // can be kept even if the report itself fails.
    std::lock_guard<std::mutex> lock(m_Ports[port]->mu);
    m_Ports[port]->failed = true;
  }
  device::TraceDeviceMessage(u"[%d][ERROR][WorkerLoop] Device catch exception!!\n", port);
  std::u16string_view text = resources::LoadStringText(code, resources::UiLanguage::kEnglish);
  if (text.empty()) {
    // A code without a text is still a failure: it is shown as the generic one.
    code = kGenericFailure;
    text = resources::LoadStringText(code, resources::UiLanguage::kEnglish);
  }
  const std::u16string message = platform::Format(u"%s at Port %d", std::u16string(text), port);
  device::TraceDeviceMessage(u"[%d][ERROR][WorkerLoop] %s\n", port, message);
  SetPortStatus(port, static_cast<int>(code), 0);
  // An exception that escaped here would leave RunJob's handler and end the worker thread, so it
  // is traced and dropped.
  try {
    device.NotifyMPProgress(code, 0);
    if (rollback) device.DoRollback();
  } catch (const std::exception&) {
    device::TraceDeviceMessage(u"[%d][ERROR][WorkerLoop] report or rollback failed\n", port);
  }
}

void CDeviceFactory::SendFinalStatus(device::CVirtualVXDevice& device) {
  const std::uint32_t code = FinalStatusCode(*m_pSetting);
  if (code == 0) return;
  try {
    device.NotifyMPProgress(code, 0);
  } catch (const std::exception&) {
    device::TraceDeviceMessage(u"[ERROR][SendFinalStatus] report failed\n");
  }
}

bool CDeviceFactory::NextChipWaitEnds(int port) const {
  return m_bExiting.load() || m_Ports[port]->stop_requested.load() || IsPortAborted(port);
}

// Returns 1 when a new chip is ready and 0 when the wait is off, stopped, without a drive or
// broken by an exception. It works in two stages: the ID must first differ from the finished
// chip's, and a later poll must then show a listed first byte. With a reference starting 0xEC, a
// poll reading 0x00 marks the change and reports no flash, and a next poll reading 0x2C returns 1.
int CDeviceFactory::WaitForNextChip(int port, device::CVirtualVXDevice& device) {
  if (m_pSetting->DIDeroOption.DoAutoMP == 0 || NextChipWaitEnds(port)) return 0;
  try {
    std::array<std::uint8_t, kChipIdBytes> reference{}, current{};
    device.GetFlashIDOfCE(0, reference.data(), kChipIdBytes);
    std::array<std::uint8_t, kChipIdBytes> reported = reference;
    device.ResetDevice(4, 8);
    m_clock.Sleep(kChipPoll);
    bool changed = false;
    while (PortHasDrive(port) && !NextChipWaitEnds(port)) {
      device.ReadFlashID();
      device.GetFlashIDOfCE(0, current.data(), kChipIdBytes);
      if (!changed) {
        // The change is latched, so putting the same chip back after a differing read also counts
        // as a new one. The poll that detects the change never returns 1 itself, which leaves at
        // least one more poll before the chip is used.
        changed = current != reference;
      } else if (KnownMakerCode(current[0])) {
        return 1;
      }
      // "No Flash" once per change of what the socket holds, not every poll.
      if (changed && current != reported) {
        reported = current;
        device.NotifyMPProgress(kNoFlash, 0);
      }
      m_clock.Sleep(kChipPoll);
    }
  } catch (const std::exception&) {
    device::TraceDeviceMessage(u"[%d][ERROR][WaitForNextChip] device failed\n", port);
  }
  return 0;
}

void CDeviceFactory::ReleaseFromWorker(int port, const DevicePtr& device) {
  Port& p = *m_Ports[port];
  {
    std::lock_guard<std::mutex> lock(p.mu);
    // If RemoveWorkItem has already emptied the slot, it has also dealt with the serial, and only
    // the closing is left to do here.
    if (p.device == device) {
      KeepFailedSerial(port, p, *device);
      p.device.reset();
    }
  }
  device->CloseDevice();
  device::TraceDeviceMessage(u"[%d][INFO][RemoveWorkItem] Uninitialize done!!\n", port);
}

}  // namespace qv::jobs
