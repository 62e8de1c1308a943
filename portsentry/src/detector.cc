/*
 * Carries a device from its notification to an announced slot. An arrival claims a local slot, a
 * search of the USB tree fills in its place, and a thread then repeats the INQUIRY until the drive
 * answers, after which the record is copied to the shared table and announced. The tables' mutex
 * is released between these steps, so each one finds the slot again by instance ID. A second mutex
 * guards the list of threads, and stopping_ ends their retry loop.
 */
#include "detector.h"

#include <cstring>

#include "board_port.h"
#include "detector_internal.h"
#include "drive_letters.h"
#include "identify.h"
#include "platform/device_events.h"
#include "platform/text.h"
#include "topology.h"

namespace portsentry {

std::u16string SlotText(const char16_t* field) {
  return std::u16string(platform::FieldText(field, kPathChars));
}

std::span<UsbDeviceRecord> SharedSlots(SharedDeviceTable* t) {
  return t ? std::span<UsbDeviceRecord>(t->Slot) : std::span<UsbDeviceRecord>();
}

void ZeroSlotsOf(DeviceTables& tables, std::u16string_view instance_id) {
  // An empty ID must match nothing, because the text of a zeroed slot is empty as well.
  for (int i = 0; i < kDeviceTableSlots; ++i)
    if (!instance_id.empty() &&
        platform::FieldText(tables.local(i).InstanceID, kPathChars) == instance_id)
      std::memset(&tables.local(i), 0, sizeof(UsbDeviceRecord));
}

Identity Identify(const DeviceServices& s, const std::u16string& instance_id) {
  Identity id;
  id.ok = InquireByInstanceId(s, instance_id, &id.inquiry) == 1;
  return id;
}

void ReadVendorBlock(const DeviceServices& s, Identity& id) {
  // Drives without the maker's flag are not sent the vendor command; their block stays zero, and
  // StoreIdentity writes those zeros into the record.
  if (id.inquiry.vx_dev == 1 && !id.inquiry.device_path.empty())
    ReadFlashIDDataByDevicePath(s, id.inquiry.device_path, id.vendor_block, kVendorReadTimeout);
}

void StoreIdentity(UsbDeviceRecord& r, const Identity& id) {
  r.VXDev = id.inquiry.vx_dev;
  platform::CopyToField(r.DeviceHandle, kPathChars, id.inquiry.device_path);
  FillScsiStrings(r, id.inquiry.data);
  std::memcpy(r.InquiryData, id.inquiry.data, kInquiryBytes);
  std::memcpy(r.VendorBlock, id.vendor_block, kVendorBlockBytes);
}

void PlaceOnBoard(DeviceTables& tables, UsbDeviceRecord& r) {
  DerivePortIndexes(r);
  SharedDeviceTable* t = tables.shared();
  BoardPortMapper(r, t ? &t->Header : nullptr, SharedSlots(t));
}

Detector::Detector(ServicesFn services, DeviceTables& tables, SendToHost send)
    : services_(std::move(services)), tables_(tables), send_(std::move(send)) {}

Detector::~Detector() { Stop(); }

bool Detector::OnlyMakersDrives() const {
  const SharedDeviceTable* t = tables_.shared();
  return t != nullptr && t->Header.bOnlyScanVXDev == 1;
}

void Detector::DeviceArrival(std::u16string_view instance_id) {
  if (instance_id.empty()) return;
  {
    std::lock_guard<std::mutex> lock(tables_.mu());
    // A repeated arrival starts over: with the device in slot 5 and slot 2 free, slot 5 is cleared
    // and slot 2 claimed.
    if (int old = tables_.FindLocal(instance_id); old >= 0) tables_.ClearSlot(old);
    int free = -1;
    for (int i = 0; i < kDeviceTableSlots && free < 0; ++i)
      if (IsFreeSlot(tables_.local(i))) free = i;
    if (free < 0) return;
    // Storing the ID before the mutex is released lets the later steps, and a removal in between,
    // find the slot.
    platform::CopyToField(tables_.local(free).InstanceID, kPathChars, instance_id);
  }
  BeginDeviceArrival(std::u16string(instance_id));
}

void Detector::BeginDeviceArrival(const std::u16string& instance_id) {
  const DeviceServices s = services_();
  std::u16string key;
  if (!GetDriverKeyNameByDevInstID(s, instance_id, &key)) return;
  TopologySearch search;
  search.target_instance_id = instance_id;
  search.target_driver_key = key;
  {
    std::lock_guard<std::mutex> lock(tables_.mu());
    const SharedDeviceTable* t = tables_.shared();
    search.get_descriptors = t != nullptr && t->Header.bGetDescOnDevArrival != 0;
  }
  EnumerateHostControllers(s, search);
  if (!search.found) return;  // stays claimed until it leaves or a refresh runs
  {
    std::lock_guard<std::mutex> lock(tables_.mu());
    // The search ran without the mutex, so a removal may have cleared the slot or a new arrival
    // moved it.
    const int slot = tables_.FindLocal(instance_id);
    if (slot < 0) return;
    platform::CopyToField(tables_.local(slot).DriverKeyName, kPathChars, key);
    CopyTopologyToRecord(tables_.local(slot), search);
  }
  StartThread([this, instance_id] { RefreshTreeThread(instance_id); });
}

void Detector::RefreshTreeThread(const std::u16string& instance_id) {
  DeviceServices s = services_();
  // The wrapper takes the original clock before s.clock is redirected to it; the other order would
  // make it wrap itself.
  StoppableClock clock(*s.clock, stopping_);
  s.clock = &clock;
  Identity id;
  for (int attempt = 1; !stopping_.load(); ++attempt) {
    id = Identify(s, instance_id);
    if (id.ok) break;
    {
      std::lock_guard<std::mutex> lock(tables_.mu());
      // The 61st failure gives up before sleeping, so there are 60 waits of 500 ms: 30 seconds
      // plus the time the inquiries take.
      if (attempt == kInquiryAttempts) {
        ZeroSlotsOf(tables_,
                    instance_id);  // no answer: dropped without a message
        return;
      }
      if (tables_.FindLocal(instance_id) < 0) return;  // the device left
    }
    s.clock->Sleep(kInquiryAttemptWait);
  }
  // Reached without an answer only when stopping_ ended the loop; the slot keeps its claim.
  if (!id.ok) return;
  {
    std::lock_guard<std::mutex> lock(tables_.mu());
    if (id.inquiry.vx_dev == 0 && OnlyMakersDrives()) {
      ZeroSlotsOf(tables_, instance_id);
      return;
    }
  }
  // Device reads run without the mutex, so a slow drive does not hold up notifications and other
  // threads.
  ReadVendorBlock(s, id);
  PublishIdentified(instance_id, id);
}

void Detector::PublishIdentified(const std::u16string& instance_id, const Identity& id) {
  std::lock_guard<std::mutex> lock(tables_.mu());
  for (int i = 0; i < kDeviceTableSlots; ++i) {
    UsbDeviceRecord& r = tables_.local(i);
    if (platform::FieldText(r.InstanceID, kPathChars) != instance_id) continue;
    PlaceOnBoard(tables_, r);
    StoreIdentity(r, id);
    if (SharedDeviceTable* t = tables_.shared()) {
      // The record is complete before this copy, and the shared index equals the local one, which
      // is what the message carries.
      t->Slot[i] = r;
      send_(kUsbDeviceArrivalMsg, static_cast<platform::WParam>(i), 0);
    }
  }
}

void Detector::DeviceRemoval(std::u16string_view instance_id) {
  std::lock_guard<std::mutex> lock(tables_.mu());
  HandleInterfaceRemoval(tables_, instance_id, send_);
}

bool Detector::StartThread(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(threads_mu_);
  // Tested under the mutex that Stop() holds to set the flag, so no thread can enter the list
  // after Stop() has emptied it.
  if (stopping_.load()) return false;
  std::erase_if(threads_, [](const std::unique_ptr<platform::Thread>& t) { return t->Finished(); });
  std::unique_ptr<platform::Thread> t = platform::Thread::Start(std::move(body));
  if (!t) return false;
  threads_.push_back(std::move(t));
  return true;
}

void Detector::Stop() {
  std::vector<std::unique_ptr<platform::Thread>> threads;
  {
    std::lock_guard<std::mutex> lock(threads_mu_);
    stopping_.store(true);
    threads.swap(threads_);
  }
  // Joined outside threads_mu_: a thread that calls StartThread meanwhile gets false instead of
  // waiting for a mutex its joiner holds.
  threads.clear();  // joins
}

// Call it after Stop() has returned; cleared earlier, the flag could be missed by a thread still
// being joined.
void Detector::Resume() { stopping_.store(false); }

int Detector::RefreshAll(RefreshRequest request) {
  {
    std::lock_guard<std::mutex> lock(threads_mu_);
    last_request_ = request;
  }
  if (request.notify == 0) return RefreshAllTree(request, false);
  return StartThread([this, request] { RefreshAllTree(request, true); }) ? 1 : 0;
}

platform::LResult HandleDeviceChange(Detector& detector, platform::WParam event,
                                     platform::LParam data) {
  const auto* b = reinterpret_cast<const platform::DeviceBroadcast*>(data);
  if (b == nullptr) return 1;
  const bool interface = b->type == platform::DeviceBroadcastType::kDeviceInterface;
  if (event == platform::kDbtDeviceArrival && interface) {
    // FindLocal compares exactly, so arrivals and removals both use the upper-case form of the ID.
    detector.DeviceArrival(UpperAscii(DeviceNameToInstanceID(b->name)));
  } else if (event == platform::kDbtDeviceArrival &&
             b->type == platform::DeviceBroadcastType::kVolume) {
    detector.VolumeArrival(b->unit_mask);
  } else if (event == platform::kDbtDeviceRemoveComplete && interface) {
    const std::u16string id = UpperAscii(DeviceNameToInstanceID(b->name));
    if (!id.empty()) detector.DeviceRemoval(id);
  }
  return 1;
}

}  // namespace portsentry
