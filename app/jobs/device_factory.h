// CDeviceFactory: the per-port worker pool. One worker thread per board port
// (32, whatever the board size) waits for its port's work and stop events,
// runs the port's device object one job at a time, reports a failure or the
// final status, rolls back on request and, with automatic MP, waits on the same
// drive for the next flash chip.
//
// Threads: the UI thread calls the public operations; each worker touches only
// its own port. A port's device object is shared between the slot and the
// worker that runs it, so removing or replacing it never frees an object that
// a job, a final status or a next-chip wait still uses; the port stays busy
// until its worker waits again. Uninitialize stops running jobs, signals every
// worker and joins them before anything they use is freed.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/virtual_device.h"
#include "jobs/device_choice.h"
#include "jobs/port_globals.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "shared/ui_language.h"

struct _stDIDeroSetting;
struct _stDevInfo;

namespace qv::jobs {

// Makes the device object of a port's job; null (or std::bad_alloc) when it
// cannot. The default makes the station's class.
using DeviceMaker = std::function<std::unique_ptr<device::CVirtualVXDevice>(
    DeviceClass kind, int port, _stDIDeroSetting* settings)>;

class CDeviceFactory {
 public:
  // `settings` is the main window's record, read live; it outlives the pool.
  // Every wait of the pool goes through `clock`.
  explicit CDeviceFactory(_stDIDeroSetting* settings, platform::Clock& clock = platform::SystemClock(),
                          DeviceMaker maker = {});
  virtual ~CDeviceFactory();
  CDeviceFactory(const CDeviceFactory&) = delete;
  CDeviceFactory& operator=(const CDeviceFactory&) = delete;

  // Starts the 32 workers; 0. A second call while running does nothing.
  virtual int Initialize();
  // Stops running jobs, ends and joins every worker, then removes the ports'
  // device objects. Initialize may be called again afterwards.
  virtual void Uninitialize();
  // The port's device string (the drive's serial text); `out` untouched
  // without a device object.
  virtual void GetDeviceString(int port, std::u16string* out);
  virtual void SetPortStatus(int port, int code, int param);
  // Asks the port's job (and its next-chip wait) to stop.
  virtual void StopPort(int port);
  virtual void StopAll();
  // Creates the port's device object and signals its worker: 1, or 0 for a
  // busy port, a drive without the station's maker tag or a failed creation.
  virtual int AddWorkItem(std::uint8_t port);
  // Keeps a failed drive's serial for reuse, then closes and frees the port's
  // object (a busy port's object is freed by its worker when it is done).
  virtual void RemoveWorkItem(int port);

  // The status pair last stored for the port.
  std::pair<int, int> PortStatus(int port) const;
  bool IsBusy(int port) const;
  bool HasDevice(int port) const;
  // Waits until no port is busy or `timeout` passed on `clock`; true when idle.
  bool WaitForIdle(platform::Millis timeout, platform::Clock& clock);
  _stDIDeroSetting* Settings() const { return m_pSetting; }
  // The UI language of the texts the jobs show (the window's); the station's
  // device objects made from now on take it. English until set.
  void SetUiLanguage(UiLanguage language) { m_uiLanguage.store(language); }

  // Short operations on a temporary device object of the port's drive, on the
  // caller's thread; 0 when the drive is refused.
  static int TempDeviceGetDevInfo(int port, CDeviceFactory* pool, _stDevInfo* out);
  static int TempDeviceGetAllBlocksStatus(CDeviceFactory* pool, std::uint8_t* tables,
                                          std::int32_t* counts, int port);
  static int TempDeviceReadISPData(CDeviceFactory* pool, int port, std::uint8_t* out);

 private:
  struct Port;
  using DevicePtr = std::shared_ptr<device::CVirtualVXDevice>;

  void WorkerLoop(int port);
  DevicePtr TakeJob(Port& p);
  void RunJob(int port, device::CVirtualVXDevice& device);
  void ReportFailure(int port, device::CVirtualVXDevice& device, std::uint32_t code,
                     bool rollback);
  void SendFinalStatus(device::CVirtualVXDevice& device);
  int WaitForNextChip(int port, device::CVirtualVXDevice& device);
  bool NextChipWaitEnds(int port) const;
  void ReleaseFromWorker(int port, const DevicePtr& device);
  void MarkIdle(Port& p);
  // Serial handling of AddWorkItem and of a new chip: the first kept serial,
  // else a new one (not for the scheme without serials). Caller holds the
  // port's lock or the object is not shared yet.
  void AssignSerial(device::CVirtualVXDevice& device);
  void KeepFailedSerial(int port, Port& p, device::CVirtualVXDevice& device);
  DeviceClass ChooseClass(int port);
  DevicePtr CreateDevice(DeviceClass kind, int port);
  DevicePtr MakeDevice(DeviceClass kind, int port);
  static DevicePtr CreateTempDevice(CDeviceFactory* pool, int port, DeviceClass kind);

  _stDIDeroSetting* m_pSetting;
  platform::Clock& m_clock;
  DeviceMaker m_maker;
  std::array<std::unique_ptr<Port>, kBoardPorts> m_Ports;
  std::atomic<bool> m_bExiting{false};
  std::atomic<UiLanguage> m_uiLanguage{UiLanguage::kEnglish};
  bool m_bInitialized = false;  // UI thread only
  std::mutex m_idleMutex;
  std::condition_variable m_idleCv;
};

}  // namespace qv::jobs
