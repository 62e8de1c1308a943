// The full refresh: the table rebuilt from the present disk interfaces.
#include <algorithm>
#include <cstring>

#include "devnotifier/board_class.h"
#include "devnotifier/notifier_devices.h"
#include "devnotifier/notifier_identify.h"
#include "platform/debug_output.h"
#include "platform/format.h"
#include "platform/text.h"
#include "portsentry/common/identify.h"
#include "portsentry/common/stoppable_clock.h"

namespace devnotifier {
namespace {

void Trace(const std::u16string& text) { platform::OutputDebugText(text); }

// The comparison is case-sensitive, and an ID shorter than three characters simply compares
// unequal.
bool BeginsWithUsb(std::u16string_view id) { return id.substr(0, 3) == u"USB"; }

}  // namespace

// Starts a refresh on its own thread. Returns false while an earlier one is still running, and
// also when the thread cannot be started.
bool NotifierDevices::StartRefreshAllTree() {
  std::lock_guard<std::mutex> lock(thread_mu_);
  if (refresh_ && !refresh_->Finished()) return false;
  refresh_.reset();
  // The flag must be cleared before the new thread starts, or a stop left over from StopRefresh
  // would end the identification loop at once.
  stopping_.store(false);
  refresh_ = platform::Thread::Start([this] {
    // The thread works on a copy of the services, so pointing it at the stoppable clock leaves
    // services_ as it was. The clock lives in this lambda and outlasts the RefreshAll call that
    // uses it.
    portsentry::DeviceServices s = services_;
    portsentry::StoppableClock clock(*s.clock, stopping_);
    s.clock = &clock;
    RefreshAll(s, true);
  });
  return refresh_ != nullptr;
}

// The flag is set before the join, so the thread can see it and finish early. thread_mu_ is held
// while joining, so the refresh thread must never take that mutex. The flag stays set afterwards,
// and SendUpdate sends nothing while it is; StartRefreshAllTree clears it.
void NotifierDevices::StopRefresh() {
  std::lock_guard<std::mutex> lock(thread_mu_);
  stopping_.store(true);
  refresh_.reset();  // joins
}

// Also false when no refresh was started or StopRefresh has dropped it, so false alone does not
// mean one is running.
bool NotifierDevices::RefreshFinished() {
  std::lock_guard<std::mutex> lock(thread_mu_);
  return refresh_ && refresh_->Finished();
}

void NotifierDevices::ClearTables() {
  // Declared before the lock on purpose: locals are destroyed in reverse order, so mu_ is released
  // first and the devices close after that.
  std::vector<std::unique_ptr<platform::ScsiDevice>> closing;
  std::lock_guard<std::mutex> lock(mu_);
  for (NotifierDeviceRecord& r : tables_->NotifierDeviceTable) closing.push_back(ResetSlot(r));
  tables_->DriveVolumeTable.fill(NotifierDriveVolume{});
  tables_->SelectedSlot = kNoSlot;
}

// Takes only the device handles; the records keep their other contents. As in ClearTables, the
// handles are destroyed after the lock is released.
void NotifierDevices::CloseAllDevices() {
  std::vector<std::unique_ptr<platform::ScsiDevice>> closing;
  std::lock_guard<std::mutex> lock(mu_);
  for (NotifierDeviceRecord& r : tables_->NotifierDeviceTable) closing.push_back(std::move(r.DeviceHandle));
}

// Runs on the caller's thread with the plain clock, and does not look at stopping_ between drives.
int NotifierDevices::RefreshAllTreeThread() { return RefreshAll(services_, false); }

// The steps depend on their order: ListDevices writes the instance IDs, AssignVolumes and
// IdentifyListed find their slots by those IDs, and the selection needs the identified records.
// Returns 0 when the disk interfaces cannot be read, otherwise 1, even if single drives could not
// be identified.
int NotifierDevices::RefreshAll(const portsentry::DeviceServices& s, bool own_thread) {
  const auto interfaces =
      s.nodes ? s.nodes->PresentInterfaces(platform::kGuidDevInterfaceDisk) : std::nullopt;
  // Checked before anything is cleared, so a failed enumeration leaves the old table in place.
  // Missing node services count as the same failure.
  if (!interfaces) {
    Trace(u"[RefreshAllTreeThread].SetupDiGetClassDevs(hDevInfo == INVALID_HANDLE_VALUE).\n");
    return 0;
  }
  {
    std::vector<std::unique_ptr<platform::ScsiDevice>> closing;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (NotifierDeviceRecord& r : tables_->NotifierDeviceTable) closing.push_back(ResetSlot(r));
      tables_->DriveVolumeTable.fill(NotifierDriveVolume{});
    }
  }  // the devices close here, outside the lock
  const std::vector<std::u16string> listed = ListDevices(s, *interfaces);
  AssignVolumes(s);
  for (const std::u16string& id : listed) {
    // A stop takes effect between two drives. The selection below still runs, but its update
    // message is not sent while stopping_ is set.
    if (own_thread && stopping_.load()) break;
    IdentifyListed(s, id);
  }
  if (SelectedSlot() == kNoSlot) SelectSecureDrive(SelectAfter::kRefresh);
  return 1;
}

// The parents of the disk interfaces that begin "USB", each into a free slot,
// in enumeration order; IDs already in the table are left to whoever put them
// there.
std::vector<std::u16string> NotifierDevices::ListDevices(
    const portsentry::DeviceServices& s, const std::vector<platform::DeviceInterface>& interfaces) {
  std::vector<std::u16string> listed;
  for (const platform::DeviceInterface& i : interfaces) {
    if (listed.size() >= kNotifierSlots) break;
    const std::optional<std::u16string> id = s.nodes->InstanceId(s.nodes->Parent(i.device));
    if (!id) break;  // stops at the first interface that cannot be read
    if (id->empty() || !BeginsWithUsb(*id)) continue;
    // Taken anew for each interface and only after the node queries, so mu_ is not held while the
    // device tree is being read.
    std::lock_guard<std::mutex> lock(mu_);
    // Two disk interfaces under one parent share a slot: the second finds the ID written by the
    // first. An ID skipped here is not in the returned list, so this refresh does not identify it.
    if (FindSlot(*id) >= 0) continue;
    for (NotifierDeviceRecord& r : tables_->NotifierDeviceTable) {
      // An empty InstanceID is what marks a slot as free. With no free slot left the ID is neither
      // stored nor listed.
      if (r.InstanceID[0] != 0) continue;
      platform::CopyToField(r.InstanceID, kTextChars, *id);
      listed.push_back(*id);
      break;
    }
  }
  return listed;
}

// Every removable or CD-ROM drive letter with a volume path goes to the first
// free volume entry of its owner's slot, with its sizes.
void NotifierDevices::AssignVolumes(const portsentry::DeviceServices& s) {
  struct Found {
    portsentry::DriveVolume volume;
    std::u16string owner;
    std::int32_t total = 0, free = 0;
  };
  std::vector<Found> found;
  // The position in this list later indexes DriveVolumeTable without a check, so the limit must
  // not exceed that table's size. A failed listing is treated as an empty one.
  const auto volumes = portsentry::ListDriveVolumes(s, kDriveVolumeEntries, true);
  for (const portsentry::DriveVolume& v : volumes.value_or(std::vector<portsentry::DriveVolume>{})) {
    Found f{v, {}, 0, 0};
    char16_t owner[kTextChars] = {};
    // A letter without a known owner is traced but kept, so it still gets its DriveVolumeTable
    // entry.
    if (!portsentry::GetDevInstIDByDrvLetter(s, v.letter, owner))
      Trace(platform::Format(u"[RefreshAllTreeThread].GetDevInstIDByDrvLetter(%c) FAIL !!\n", v.letter));
    f.owner = std::u16string(FieldText(owner));
    devnotifier::GetVolumeSizeMB(s, v.letter, &f.total, &f.free);
    found.push_back(std::move(f));
  }
  // All device queries are done by now; the lock covers only the copying into the tables.
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t e = 0; e < found.size(); ++e) {
    tables_->DriveVolumeTable[e].Letter = found[e].volume.letter;
    platform::CopyToField(tables_->DriveVolumeTable[e].VolumePath, kTextChars, found[e].volume.path);
  }
  for (Found& f : found) {
    const int slot = FindSlot(f.owner);
    if (slot < 0) continue;
    NotifierDeviceRecord& r = tables_->NotifierDeviceTable[slot];
    bool known = false;
    int t = -1;
    // One pass finds both answers: whether the slot already has this letter, and its first free
    // entry. With E in entry 0 and the rest free, F gives t = 1, while a second E is known and
    // skipped. A volume is also dropped when no entry is free.
    for (int k = 0; k < kNotifierVolumes; ++k) {
      known = known || r.tchDriveLetter[k] == f.volume.letter;
      if (t < 0 && r.tchDriveLetter[k] == 0) t = k;
    }
    if (known || t < 0) continue;
    platform::CopyToField(r.VolumeName[t], kTextChars, f.volume.path);
    r.tchDriveLetter[t] = f.volume.letter;
    r.TotalMB[t] = f.total;
    r.FreeMB[t] = f.free;
  }
}

// mu_ is taken twice and released in between, so the device walk in IdentifyDevice does not block
// users of the table. If a step fails, the slot keeps what it has so far, such as its ID and
// volumes.
void NotifierDevices::IdentifyListed(const portsentry::DeviceServices& s,
                                     const std::u16string& instance_id) {
  constexpr std::u16string_view flow = u"RefreshAllTreeThread";
  std::u16string key;
  if (!devnotifier::GetDriverKeyNameByDevInstID(s, instance_id, &key)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int slot = FindSlot(instance_id);
    if (slot < 0) return;
    platform::CopyToField(tables_->NotifierDeviceTable[slot].DriverKeyName, kTextChars, key);
  }
  auto found = std::make_unique<Identification>();
  if (!IdentifyDevice(s, instance_id, key, flow, found.get())) {
    Trace(platform::Format(u"[%s].CANNOT Find Device, Device Instance ID(%s) !!\n", flow, instance_id));
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // The slot is looked up again because the table may have changed while the lock was released; if
  // the ID is gone the result is dropped.
  const int slot = FindSlot(instance_id);
  if (slot >= 0)
    FillSlotFromWalk(tables_->NotifierDeviceTable[slot], found->search, found->inquiry,
                     found->flash_id);
}

}  // namespace devnotifier
