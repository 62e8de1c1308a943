// Volume arrival and the refresh of the whole table.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "detector.h"
#include "detector_internal.h"
#include "drive_letters.h"
#include "identify.h"
#include "platform/text.h"
#include "topology.h"

namespace portsentry {
namespace {

// True when one volume of the record has the letter or the path; either is enough, so a volume
// that is already known under another letter counts as held.
bool HoldsVolume(const UsbDeviceRecord& r, char16_t letter, std::u16string_view path) {
  for (int t = 0; t < kMaxVolumes; ++t) {
    if (r.tchDriveLetter[t] == letter) return true;
    // A volume without a path matches no other: an empty path says nothing.
    if (!path.empty() && platform::FieldText(r.Volume[t], kPathChars) == path) return true;
  }
  return false;
}

// Copies the single volume index t and leaves the record's other volumes and its identity alone,
// so it can update a slot that is in use.
void CopyVolumeToShared(const UsbDeviceRecord& r, UsbDeviceRecord& s, int t) {
  std::memcpy(s.Volume[t], r.Volume[t], sizeof s.Volume[t]);
  s.tchDriveLetter[t] = r.tchDriveLetter[t];
  s.TotalBytes[t] = r.TotalBytes[t];
  s.FreeBytes[t] = r.FreeBytes[t];
  s.TotalCluster[t] = r.TotalCluster[t];
  s.FreeCluster[t] = r.FreeCluster[t];
  std::memcpy(s.VolumeLabel[t], r.VolumeLabel[t], sizeof s.VolumeLabel[t]);
  s.SerialNumber[t] = r.SerialNumber[t];
  std::memcpy(s.FileSystem[t], r.FileSystem[t], sizeof s.FileSystem[t]);
}

// The slot of `owner` with a free volume index, or -1.
int SlotForVolume(DeviceTables& tables, std::u16string_view owner, int* t) {
  // Unused slots have an empty InstanceID, so an empty owner would match the first of them.
  if (owner.empty()) return -1;
  for (int i = 0; i < kDeviceTableSlots; ++i) {
    const UsbDeviceRecord& r = tables.local(i);
    if (platform::FieldText(r.InstanceID, kPathChars) != owner) continue;
    // A matching slot whose volume indexes are all taken does not end the search; if no later slot
    // matches, the result is -1.
    if ((*t = FreeVolumeIndex(r)) >= 0) return i;
  }
  return -1;
}

// A drive not yet identified through its interface, identified by its letter
// into `r`. False when the INQUIRY fails.
bool IdentifyByLetter(const DeviceServices& s, UsbDeviceRecord& r, char16_t letter) {
  Inquiry q;
  if (!GetInquiryDataByDriveLetter(s, letter, &q)) return false;
  std::memcpy(r.InquiryData, q.data, kInquiryBytes);
  r.VXDev = q.vx_dev;
  platform::CopyToField(r.DeviceHandle, kPathChars, q.device_path);
  FillScsiStrings(r, q.data);
  // Only a drive with vx_dev 1 is asked for the vendor block. The result is not checked, so a
  // drive that answered INQUIRY counts as identified even when this read fails.
  if (q.vx_dev == 1) GetFlashIDDataByDriveLetter(s, letter, r.VendorBlock);
  return true;
}

// The interface belongs to the disk or CD-ROM node, and the USB device is that node's parent. Uses
// s.nodes unchecked; StorageOwners has returned before this call when it is null.
std::optional<std::u16string> InterfaceParentId(const DeviceServices& s,
                                                const platform::DeviceInterface& i) {
  return s.nodes->InstanceId(s.nodes->Parent(i.device));
}

struct Candidate {
  std::u16string instance_id, driver_key;
};

// The USB owners of the present disk and CD-ROM interfaces; empty optional when
// a list cannot be had.
std::optional<std::vector<Candidate>> StorageOwners(const DeviceServices& s) {
  std::vector<Candidate> owners;
  for (const platform::Guid* g :
       {&platform::kGuidDevInterfaceDisk, &platform::kGuidDevInterfaceCdrom}) {
    // A null node service is treated like a list that cannot be had. One missing list fails the
    // whole call, so a caller never takes half of the devices for all of them.
    const auto interfaces = s.nodes ? s.nodes->PresentInterfaces(*g) : std::nullopt;
    if (!interfaces) return std::nullopt;
    for (const platform::DeviceInterface& i : *interfaces) {
      const std::optional<std::u16string> id = InterfaceParentId(s, i);
      // Compares three characters, case-sensitively, so an id that begins with USBSTOR passes too.
      // The size limit keeps the list no longer than the device table, which RefreshAllTree relies
      // on when it uses list positions as slot numbers.
      if (!id || id->empty() || id->substr(0, 3) != u"USB" || owners.size() >= kDeviceTableSlots)
        continue;
      // A device with several disks, such as a card reader, is the parent of each of them but must
      // take one slot only.
      bool known = false;
      for (const Candidate& c : owners) known = known || c.instance_id == *id;
      std::u16string key;
      // A device without a driver key is left out, since the topology search in RefreshSlot needs
      // both values.
      if (!known && GetDriverKeyNameByDevInstID(s, *id, &key)) owners.push_back({*id, key});
    }
  }
  return owners;
}

// Zeroing the letters is what frees the volume indexes, because FreeVolumeIndex looks at nothing
// else. The device's identity and placement stay.
void ClearLocalVolumes(UsbDeviceRecord& r) {
  std::memset(r.Volume, 0, sizeof r.Volume);
  std::memset(r.tchDriveLetter, 0, sizeof r.tchDriveLetter);
  std::memset(r.TotalBytes, 0, sizeof r.TotalBytes);
  std::memset(r.FreeBytes, 0, sizeof r.FreeBytes);
}

// Spreads the present drive letters over the slots of the devices that own them. The caller holds
// the tables' lock and has cleared the old letters; otherwise a volume would be stored a second
// time at the next free index.
void AssignVolumes(const DeviceServices& s, DeviceTables& tables) {
  BuildDriveVolumeTable(s, tables);
  for (int e = 0; e < kDeviceTableSlots && tables.volume(e).Letter != 0; ++e) {
    char16_t owner[kPathChars] = {};
    // The result is not checked: an owner that stays empty finds no slot, and the letter is passed
    // over.
    GetDevInstIDByDrvLetter(s, tables.volume(e).Letter, owner);
    int t = -1;
    const int slot = SlotForVolume(tables, platform::FieldText(owner, kPathChars), &t);
    if (slot >= 0)
      StoreVolume(s, tables.local(slot), t, tables.volume(e).Letter,
                  platform::FieldText(tables.volume(e).VolumePath, kPathChars));
  }
  // The volume table is only a work list for this pass and is left empty for the next user.
  tables.ClearVolumes();
}

}  // namespace

// Works in three steps, each entering the lock anew: reserve a volume index for the letter, store
// the volume's data, then store the identity if the drive still has none. The device is queried
// between the steps without the lock, so each later step first checks that the slot still belongs
// to this drive.
void Detector::VolumeArrival(std::uint32_t unit_mask) {
  const DeviceServices s = services_();
  const char16_t letter = UnitMaskToDriveLetter(unit_mask);
  if (letter == 0) return;
  const std::u16string path = GetVolumeNameByDriveLetter(s, letter);
  char16_t owner[kPathChars] = {};
  GetDevInstIDByDrvLetter(s, letter, owner);
  const std::u16string owner_id(platform::FieldText(owner, kPathChars));
  int slot = -1, t = -1;
  {
    std::lock_guard<std::mutex> lock(tables_.mu());
    // An arrival for a volume already in the table, for example one that a refresh has stored,
    // ends here without a message.
    for (int i = 0; i < kDeviceTableSlots; ++i)
      if (HoldsVolume(tables_.local(i), letter, path)) return;
    int entry = 0;
    while (entry < kDeviceTableSlots && tables_.volume(entry).Letter != 0) ++entry;
    if (entry == kDeviceTableSlots) return;
    tables_.volume(entry).Letter = letter;
    platform::CopyToField(tables_.volume(entry).VolumePath, kPathChars, path);
    slot = SlotForVolume(tables_, owner_id, &t);
    tables_.ClearVolumes();
    if (slot < 0) return;
    // The letter takes volume index t now; its sizes follow.
    UsbDeviceRecord& r = tables_.local(slot);
    platform::CopyToField(r.Volume[t], kPathChars, path);
    r.tchDriveLetter[t] = letter;
  }
  // The drive is asked without the tables' lock: an identification thread
  // that publishes meanwhile does not wait for these commands.
  auto found = std::make_unique<UsbDeviceRecord>();
  // Goes into a private record that no other thread sees, so the slow queries need no lock.
  // IdentifyByLetter fills the same record later.
  StoreVolume(s, *found, t, letter, path);
  // Call with the lock held. The slot may have been cleared or given to another device while the
  // lock was free, so both the owner and the letter must still match.
  auto still_ours = [&] {
    const UsbDeviceRecord& r = tables_.local(slot);
    return platform::FieldText(r.InstanceID, kPathChars) == owner_id && r.tchDriveLetter[t] == letter;
  };
  bool unidentified = false;
  {
    std::lock_guard<std::mutex> lock(tables_.mu());
    if (!still_ours()) return;  // it left meanwhile
    UsbDeviceRecord& r = tables_.local(slot);
    CopyVolumeToShared(*found, r, t);
    // Local and shared records of a device have the same slot number.
    if (SharedDeviceTable* shared = tables_.shared()) CopyVolumeToShared(r, shared->Slot[slot], t);
    unidentified = r.VXDev == 0 && r.DeviceHandle[0] == 0;
  }
  // The INQUIRY is sent only to a drive that had neither a VXDev nor a device handle at the last
  // look.
  const bool identified = unidentified && IdentifyByLetter(s, *found, letter);
  {
    std::lock_guard<std::mutex> lock(tables_.mu());
    if (!still_ours()) return;
    UsbDeviceRecord& r = tables_.local(slot);
    // A drive identified through its interface meanwhile keeps that identity.
    if (unidentified && r.VXDev == 0 && r.DeviceHandle[0] == 0) {
      if (!identified) {
        // A drive that cannot be identified loses its whole slot, including the volume just
        // stored, and the host gets no message.
        tables_.ClearSlot(slot);
        return;
      }
      // Copied field by field, because the slot also holds topology and volume data that `found`
      // lacks.
      std::memcpy(r.DeviceHandle, found->DeviceHandle, sizeof r.DeviceHandle);
      std::memcpy(r.InquiryData, found->InquiryData, sizeof r.InquiryData);
      std::memcpy(r.VendorBlock, found->VendorBlock, sizeof r.VendorBlock);
      std::memcpy(r.SCSICustomerString, found->SCSICustomerString, sizeof r.SCSICustomerString);
      std::memcpy(r.SCSIProductString, found->SCSIProductString, sizeof r.SCSIProductString);
      r.VXDev = found->VXDev;
      if (SharedDeviceTable* shared = tables_.shared()) {
        UsbDeviceRecord& sh = shared->Slot[slot];
        std::memcpy(sh.DeviceHandle, r.DeviceHandle, sizeof sh.DeviceHandle);
        std::memcpy(sh.InquiryData, r.InquiryData, sizeof sh.InquiryData);
        std::memcpy(sh.VendorBlock, r.VendorBlock, sizeof sh.VendorBlock);
        sh.VXDev = r.VXDev;
      }
    }
  }
  // Sent after the lock is released, since the send can wait for the host's window.
  send_(kUsbVolumeArrivalMsg, static_cast<platform::WParam>(slot), 0);
}

// With reenumerate set, the table is rebuilt from the present storage devices; without it, the
// known devices stay and only their volumes are assigned again. Then each occupied slot is looked
// up in the USB tree and identified. Returns 0 only when a rebuild finds no device or cannot list
// them, and the local table is then empty.
int Detector::RefreshAllTree(const RefreshRequest& request, bool own_thread) {
  DeviceServices s = services_();
  StoppableClock clock(*s.clock, stopping_);
  // Only a refresh on its own thread heeds stopping_, here and in the slot loop below. s points at
  // a local clock from here on and must not outlive this call.
  if (own_thread) s.clock = &clock;
  if (request.reenumerate != 0) {
    // The devices are listed before the lock is taken, so other users of the tables do not wait
    // for it.
    const std::optional<std::vector<Candidate>> owners = StorageOwners(s);
    std::lock_guard<std::mutex> lock(tables_.mu());
    for (int i = 0; i < kDeviceTableSlots; ++i)
      std::memset(&tables_.local(i), 0, sizeof(UsbDeviceRecord));
    if (!owners || owners->empty()) return 0;
    for (std::size_t i = 0; i < owners->size(); ++i) {
      platform::CopyToField(tables_.local(i).InstanceID, kPathChars, (*owners)[i].instance_id);
      platform::CopyToField(tables_.local(i).DriverKeyName, kPathChars, (*owners)[i].driver_key);
    }
  } else {
    std::lock_guard<std::mutex> lock(tables_.mu());
    for (int i = 0; i < kDeviceTableSlots; ++i) ClearLocalVolumes(tables_.local(i));
  }
  // A copy of the ids lets the slot loop run without the lock while other threads change the
  // table.
  std::vector<Candidate> slots(kDeviceTableSlots);
  {
    std::lock_guard<std::mutex> lock(tables_.mu());
    AssignVolumes(s, tables_);
    // Shared slots start empty and are filled by RefreshSlot one at a time, as each device is
    // identified.
    if (SharedDeviceTable* t = tables_.shared()) std::memset(t->Slot, 0, sizeof t->Slot);
    for (int i = 0; i < kDeviceTableSlots; ++i)
      slots[i] = {SlotText(tables_.local(i).InstanceID), SlotText(tables_.local(i).DriverKeyName)};
  }
  for (int i = 0; i < kDeviceTableSlots && !(own_thread && stopping_.load()); ++i)
    if (!slots[i].instance_id.empty())
      RefreshSlot(s, request, i, slots[i].instance_id, slots[i].driver_key);
  if (request.notify == 1) {
    std::lock_guard<std::mutex> lock(tables_.mu());
    send_(kUsbDeviceFreeSpaceRefreshMsg, 0, 0);
  }
  return 1;
}

// Takes the lock only around table access, not during the tree walk or the identification. After
// each gap it finds the slot again by instance id, because the device may have left or sit in
// another slot than i.
void Detector::RefreshSlot(const DeviceServices& s, const RefreshRequest& request, int i,
                           const std::u16string& instance_id, const std::u16string& key) {
  TopologySearch search;
  search.target_instance_id = instance_id;
  search.target_driver_key = key;
  search.get_descriptors = request.get_descriptors != 0;
  EnumerateHostControllers(s, search);
  // A device that is no longer in the USB tree is removed from both tables.
  if (!search.found) {
    std::lock_guard<std::mutex> lock(tables_.mu());
    std::memset(&tables_.local(i), 0, sizeof(UsbDeviceRecord));
    if (SharedDeviceTable* t = tables_.shared())
      std::memset(&t->Slot[i], 0, sizeof(UsbDeviceRecord));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(tables_.mu());
    const int u = tables_.FindLocal(instance_id);
    if (u < 0) return;
    CopyTopologyToRecord(tables_.local(u), search);
  }
  Identity id = Identify(s, instance_id);
  if (id.ok && id.inquiry.vx_dev == 1) ReadVendorBlock(s, id);
  std::lock_guard<std::mutex> lock(tables_.mu());
  const int u = tables_.FindLocal(instance_id);
  if (u < 0) return;
  // A drive that answered with vx_dev 0 is dropped too, but only while OnlyMakersDrives() is true.
  if (!id.ok || (id.inquiry.vx_dev == 0 && OnlyMakersDrives())) {
    std::memset(&tables_.local(u), 0, sizeof(UsbDeviceRecord));
    return;
  }
  UsbDeviceRecord& r = tables_.local(u);
  StoreIdentity(r, id);
  PlaceOnBoard(tables_, r);
  if (SharedDeviceTable* t = tables_.shared()) {
    // The whole record is copied last, so the shared slot receives topology, identity and board
    // placement together.
    t->Slot[u] = r;
    if (request.notify == 1) send_(kExistUsbDeviceArrivalMsg, static_cast<platform::WParam>(u), 0);
  }
}

}  // namespace portsentry
