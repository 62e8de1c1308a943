/*
 * Manages the lifetime of the port slots and the calls that query or stop them from other threads.
 * Initialize creates the slots and their workers, and Uninitialize stops, joins and frees them in
 * that order; outside that span the slots are null and calls on a port do nothing or return empty
 * values. Device pointer, status and busy flag are accessed under the port's own mutex, while a
 * separate idle mutex serves WaitForIdle.
 */
#include "jobs/device_factory.h"

#include "device/device_trace.h"
#include "jobs/device_factory_port.h"

namespace qv::jobs {
namespace {

bool ValidPort(int port) { return port >= 0 && port < kBoardPorts; }

}  // namespace

CDeviceFactory::CDeviceFactory(_stDIDeroSetting* settings, platform::Clock& clock,
                               DeviceMaker maker)
    : m_pSetting(settings), m_clock(clock), m_maker(std::move(maker)) {}

CDeviceFactory::~CDeviceFactory() { Uninitialize(); }

int CDeviceFactory::Initialize() {
  if (m_bInitialized) return 0;
  m_bExiting.store(false);
  for (auto& p : m_Ports) p = std::make_unique<Port>();
  for (int port = 0; port < kBoardPorts; ++port) {
    m_Ports[port]->thread = platform::Thread::Start([this, port] { WorkerLoop(port); });
    // A port without a thread does not fail the call; AddWorkItem later refuses work for that port
    // alone.
    if (!m_Ports[port]->thread)
      device::TraceDeviceMessage(u"[%d][ERROR][Initialize] no worker thread\n", port);
  }
  m_bInitialized = true;
  return 0;
}

void CDeviceFactory::Uninitialize() {
  if (!m_bInitialized) return;
  // Running jobs are stopped first: a worker is only joined, never abandoned
  // with objects that would be freed under it.
  m_bExiting.store(true);
  // The exit flag is already set, so a worker whose job returns also leaves its next-chip wait.
  // The stop events below then wake the workers that sit idle.
  StopAll();
  for (auto& p : m_Ports) p->stop.Set();
  for (auto& p : m_Ports) p->thread.reset();  // joins
  for (int port = 0; port < kBoardPorts; ++port) RemoveWorkItem(port);
  for (auto& p : m_Ports) p.reset();
  m_bInitialized = false;
}

void CDeviceFactory::GetDeviceString(int port, std::u16string* out) {
  if (!ValidPort(port) || !m_Ports[port] || !out) return;
  Port& p = *m_Ports[port];
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.device) *out = p.device->GetDeviceString();
}

void CDeviceFactory::SetPortStatus(int port, int code, int param) {
  if (!ValidPort(port) || !m_Ports[port]) return;
  Port& p = *m_Ports[port];
  std::lock_guard<std::mutex> lock(p.mu);
  p.status_code = code;
  p.status_param = param;
}

std::pair<int, int> CDeviceFactory::PortStatus(int port) const {
  if (!ValidPort(port) || !m_Ports[port]) return {0, 0};
  const Port& p = *m_Ports[port];
  std::lock_guard<std::mutex> lock(p.mu);
  return {p.status_code, p.status_param};
}

bool CDeviceFactory::IsBusy(int port) const {
  if (!ValidPort(port) || !m_Ports[port]) return false;
  std::lock_guard<std::mutex> lock(m_Ports[port]->mu);
  return m_Ports[port]->busy;
}

bool CDeviceFactory::HasDevice(int port) const {
  if (!ValidPort(port) || !m_Ports[port]) return false;
  std::lock_guard<std::mutex> lock(m_Ports[port]->mu);
  return m_Ports[port]->device != nullptr;
}

bool CDeviceFactory::WaitForIdle(platform::Millis timeout, platform::Clock& clock) {
  std::unique_lock<std::mutex> lock(m_idleMutex);
  // A port whose work the worker has not taken yet counts as busy, so a wait
  // right after AddWorkItem does not end before the job has even started.
  return clock.WaitUntil(lock, m_idleCv, platform::DeadlineAfter(clock, timeout), [this] {
    for (int port = 0; port < kBoardPorts; ++port) {
      if (!m_Ports[port]) continue;
      // Locks nest here as idle mutex, then port mutex. MarkIdle drops the port lock before it
      // takes the idle one, since the opposite nesting could deadlock with this wait.
      std::lock_guard<std::mutex> port_lock(m_Ports[port]->mu);
      if (m_Ports[port]->busy || m_Ports[port]->queued) return false;
    }
    return true;
  });
}

void CDeviceFactory::StopPort(int port) {
  if (!ValidPort(port) || !m_Ports[port]) return;
  Port& p = *m_Ports[port];
  p.stop_requested.store(true);
  DevicePtr device;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    // The copied pointer lets Stop run outside the lock and keeps the object alive even if the
    // slot is emptied meanwhile.
    device = p.device;
  }
  if (device) device->Stop();
}

void CDeviceFactory::MarkIdle(Port& p) {
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.busy = false;
  }
  // Taking the idle mutex keeps the notice from falling between a waiter's check and its sleep,
  // where it would be lost.
  std::lock_guard<std::mutex> lock(m_idleMutex);
  m_idleCv.notify_all();
}

void CDeviceFactory::StopAll() {
  for (int port = 0; port < kBoardPorts; ++port) StopPort(port);
}

}  // namespace qv::jobs
