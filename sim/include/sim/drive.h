// A simulated QV520 drive: controller and NAND flash behind one SCSI target. A drive
// configured with the K537 generation answers that controller's command forms
// instead (sim/src/k537_ops.cc).
//
// It decodes the standard commands the station sends (TEST UNIT READY, INQUIRY,
// START STOP UNIT) and every vendor command (CDB byte 0 = 0xE0, byte 1 = operation) at
// the CDB lengths the station and the engines use; other commands or lengths fail like
// a controller: CHECK CONDITION, ILLEGAL REQUEST, invalid command operation code.
// Written from what the host expects of the hardware, so that it catches host
// mistakes: counts of 0, short buffers, wrong directions, flash commands while no
// code that knows the flash runs, commands while init main starts up.
//
// Thread-safe: one lock per drive; any thread may call any method. The drive never
// sleeps: time (the start-up of init main) comes from the configured clock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "sim/cis_identity.h"
#include "sim/drive_state.h"
#include "sim/fault_injection.h"
#include "sim/init_behaviour.h"
#include "sim/scsi_target.h"
#include "sim/volume_source.h"

namespace sim {

struct DriveCounters {
  std::uint64_t commands = 0;            // every Execute
  std::uint64_t failed = 0;              // not completed or not good status
  std::array<std::uint64_t, 256> vendor_ops{};    // by CDB byte 1 of vendor commands
  std::array<std::uint64_t, 256> standard_ops{};  // by CDB byte 0 of the others
  std::uint64_t bytes_in = 0;            // data moved to the host
  std::uint64_t bytes_out = 0;           // data taken from the host
  std::uint64_t page_reads = 0;          // physical pages
  std::uint64_t page_writes = 0;
  std::uint64_t reprograms = 0;          // writes to pages already programmed
  std::uint64_t erases = 0;              // physical blocks
  std::uint64_t lba_sectors_read = 0;
  std::uint64_t lba_sectors_written = 0;
  std::uint64_t init_runs = 0;           // code runs that a behaviour served
  std::uint64_t resets = 0;              // device control 3
  std::uint64_t reenumerations = 0;
  SortFlashCounts sort_flash;            // pages and blocks of the sorting firmware's operations
};

class Drive final : public ScsiTarget, public VolumeSource {
 public:
  // Null, with `error` set when given, when the configuration is not usable.
  static std::unique_ptr<Drive> Create(DriveConfig config, std::string* error = nullptr);
  ~Drive() override;
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // A command on unit 0.
  ScsiReply Execute(std::span<const std::uint8_t> cdb, DataDirection direction,
                    std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override;
  // The volume status (E0 30) answers byte 54 with the unit's index.
  ScsiReply ExecuteOnUnit(int unit, std::span<const std::uint8_t> cdb, DataDirection direction,
                          std::span<std::uint8_t> data, std::uint32_t timeout_seconds) override;
  // Attaching (non-null) after the drive was unplugged, or after it was detached
  // (its cable or hub pulled: power lost), powers it on again (cold start:
  // working memory and port tag cleared).
  void AttachHost(TargetHost* host) override;
  // The identity of the CIS on flash while the swap code runs (see Identity).
  std::optional<UsbIdentity> ReportedIdentity() override { return Identity(); }
  // High Speed after the switch from Super Speed.
  std::optional<std::uint8_t> ReportedMaxSpeed() override;
  // While the swap code runs with a CIS: the units its layout bytes declare
  // (byte 32 the count less one; the attribute bytes from 33: bit 1 a CD-ROM,
  // bit 0 a fixed disk), at most three.
  std::optional<std::vector<ReportedUnit>> ReportedUnits() override;

  // The registry of init-code behaviours (shared when the configuration gave one).
  BehaviourRegistry& Behaviours() { return *behaviours_; }
  void RegisterInitBehaviour(InitCodeKind kind, ExecMatch match, InitBehaviour behaviour);

  void AddFault(FaultRule rule);
  void ClearFaults();
  std::size_t ActiveFaults() const;

  DriveCounters Counters() const;
  void ResetCounters();

  // Runs `f(DriveState&)` with the drive locked (fixtures, inspection).
  template <class F>
  auto WithState(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(state_);
  }

  ControllerMode Mode() const;
  // The USB identity and INQUIRY data the firmware reports from the CIS on flash;
  // unset while the swap code does not run or no CIS is found.
  std::optional<UsbIdentity> Identity() {
    return WithState([](DriveState& s) { return CurrentIdentity(s); });
  }
  // False after an unplug fault, until the host attaches it again.
  bool Present() const;
  // Power off and on: working memory cleared, ROM or swap code boots.
  void PowerCycle();

  // The user LBA space the firmware serves now (sim/user_space.h), read and
  // written as the swap code stores it; false on a sector it cannot serve.
  std::uint32_t UserSectors() const;
  bool ReadUserSectors(std::uint32_t lba, std::span<std::uint8_t> out);
  bool WriteUserSectors(std::uint32_t lba, std::span<const std::uint8_t> in);

  // The volume of LUN `lun` of the PIA in the CIS the firmware runs with, read
  // from the user LBA space; unset in ROM or init code, without a medium or a
  // CIS, and on the secure LUN while the security firmware keeps it locked.
  std::optional<VolumeFacts> VolumeOnLun(int lun, std::uint32_t* error = nullptr) override;
  // That LUN's sectors, read and written as the LBA commands do (and counted
  // with them) while the swap code runs with the medium in.
  std::unique_ptr<SectorDevice> LunDevice(int lun, std::uint32_t* error) override;
  void SetMedium(bool present) override;
  // The sectors of LUN `lun` of that PIA in the user LBA space, the medium
  // itself as the swap code stores it, whatever the security firmware's lock
  // (false when a sector fails).
  bool ReadLunSectors(int lun, std::vector<std::uint8_t>& out) override;
  bool WriteLunSectors(int lun, std::span<const std::uint8_t> in) override;

 private:
  explicit Drive(DriveConfig config);
  class LunSectors;
  std::unique_ptr<LunSectors> OpenLun(int lun, bool counted, std::uint32_t* error);
  ScsiReply ExecuteLocked(int unit, std::span<const std::uint8_t> cdb, DataDirection direction,
                          std::span<std::uint8_t> data, bool& reenumerate, bool& unplug);

  mutable std::mutex mu_;
  DriveState state_;
  std::shared_ptr<BehaviourRegistry> behaviours_;
  SteadyClock clock_;
  FaultInjector faults_;
  DriveCounters counters_;
  TargetHost* host_ = nullptr;
  bool present_ = true;
  bool powered_off_ = false;  // detached from its host: the next attach is a cold start
};

}  // namespace sim
