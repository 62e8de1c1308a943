/*
 * Executes SCSI command blocks against the simulated drive's state. A command takes mu_, is
 * counted, passes the fault rules, is looked up by opcode in one of three tables, checked for
 * length, direction and controller state, and only then reaches its handler. Handlers ask for
 * re-enumeration through the environment and fault rules ask for an unplug; the host is told of
 * either after mu_ is released. The remaining methods attach a host, cycle power, manage faults
 * and counters, or reach the user sectors without a command. Power-up is the pair PowerOnMemory,
 * then BootController, in that order wherever it happens.
 */
#include "sim/drive.h"

#include "command.h"

namespace sim {

namespace {

using detail::Command;
using detail::CommandEnv;
using detail::Handler;

// Packs the accepted CDB lengths into a bit mask: Len({7, 10}) sets bits 7 and 10, which is 0x480.
// Lengths must stay below 32, the width of the mask.
constexpr std::uint32_t Len(std::initializer_list<int> lengths) {
  std::uint32_t mask = 0;
  for (int n : lengths) mask |= 1u << n;
  return mask;
}

// Flags that StateRefusal tests one by one. An entry with kAnyState is still refused while init
// main starts up; only kWhileBusy lifts that.
enum Gate : std::uint8_t {
  kAnyState = 0,
  kNeedsFlash = 1,   // a code that knows the flash must run (init code or swap code)
  kNeedsSwap = 2,    // the firmware must run (user LBA space)
  kWhileBusy = 4,    // answered while init main starts up
};

// One row of a command table. A direction of kNone means that the host's direction is not checked,
// not that the host must pass kNone.
struct OpEntry {
  std::uint8_t op;
  std::uint32_t lengths;  // bit n: a CDB of n bytes is accepted
  DataDirection direction;
  std::uint8_t gate;
  Handler handler;
};

using DD = DataDirection;

// Vendor operations (CDB byte 1) at the lengths the station and the engines send.
constexpr OpEntry kVendorOps[] = {
    {op::kReadMemory, Len({7, 10}), DD::kIn, kAnyState, detail::HandleReadMemory},
    {op::kWriteMemory, Len({7, 10}), DD::kOut, kAnyState, detail::HandleWriteMemory},
    {op::kDeviceControl, Len({6, 10, 15}), DD::kNone, kAnyState, detail::HandleDeviceControl},
    {op::kExecInitCode, Len({13, 15}), DD::kOut, kAnyState, detail::HandleExecInitCode},
    {op::kCmd04, Len({10}), DD::kOut, kAnyState, detail::HandleCmd04},
    {op::kCmd16Byte, Len({16}), DD::kNone, kAnyState, detail::HandleStartInitMain},
    {op::kResetFlash, Len({9}), DD::kNone, kAnyState, detail::HandleAccept},
    {op::kGetFlashId, Len({10, 12}), DD::kIn, kAnyState, detail::HandleGetFlashId},
    {op::kEraseVxBlock, Len({8, 10}), DD::kNone, kNeedsFlash, detail::HandleEraseVxBlock},
    {op::kEraseFsBlock, Len({6, 10}), DD::kNone, kNeedsFlash, detail::HandleEraseFsBlock},
    {op::kReadVxPage, Len({10}), DD::kIn, kNeedsFlash, detail::HandleReadVxPage},
    {op::kReadPhysicalCycle, Len({12}), DD::kIn, kNeedsFlash, detail::HandleReadPhysical},
    {op::kReadFsPage, Len({9, 10}), DD::kIn, kNeedsFlash, detail::HandleReadFsPage},
    {op::kReadAbsoluteLba, Len({10}), DD::kIn, kNeedsSwap, detail::HandleReadLba},
    {op::kWriteVxPage, Len({10}), DD::kOut, kNeedsFlash, detail::HandleWriteVxPage},
    {op::kWritePhysicalCycle, Len({12}), DD::kOut, kNeedsFlash, detail::HandleWritePhysical},
    {op::kWriteFsPage, Len({9}), DD::kOut, kNeedsFlash, detail::HandleWriteFsPage},
    {op::kWriteLba, Len({10}), DD::kOut, kNeedsSwap, detail::HandleWriteLba},
    {op::kGetBootInfo, Len({9, 10}), DD::kIn, kAnyState, detail::HandleGetBootInfo},
    {op::kSetBootInfo, Len({9, 10}), DD::kOut, kAnyState, detail::HandleSetBootInfo},
    {op::kReadMemoryDma, Len({11}), DD::kIn, kAnyState, detail::HandleReadMemoryDma},
    {op::kWriteMemoryDma, Len({11, 16}), DD::kOut, kAnyState, detail::HandleWriteMemoryDma},
    {op::kPreSetReadRetry, Len({9}), DD::kNone, kAnyState, detail::HandleAccept},
    {op::kReadBadColumn, Len({10, 11}), DD::kIn, kAnyState, detail::HandleReadBadColumn},
    {op::kVolumeStatus, Len({10}), DD::kIn, kAnyState, detail::HandleVolumeStatus},
    {op::kGetStatus, Len({6}), DD::kIn, kAnyState, detail::HandleGetStatus},
    {op::kSecurity, Len({10}), DD::kNone, kAnyState, detail::HandleSecurity},
    {op::kReadCisInfo, Len({10}), DD::kIn, kAnyState, detail::HandleReadCisInfo},
    {op::kSetFeature, Len({16}), DD::kNone, kAnyState, detail::HandleSetFeature},
    {op::kReadRetryCmd, Len({11}), DD::kNone, kAnyState, detail::HandleAccept},
    {op::kHynixBootingMode, Len({10, 16}), DD::kNone, kAnyState, detail::HandleRecordMode},
    {op::kCmd43, Len({6}), DD::kIn, kAnyState, detail::HandleCmd43},
    {op::kHardResetFdh, Len({10}), DD::kIn, kAnyState, detail::HandleHardReset},
    {op::kHynixTlcMode, Len({10, 16}), DD::kNone, kAnyState, detail::HandleRecordMode},
    {op::kMultiplaneRead, Len({10}), DD::kNone, kNeedsFlash, detail::HandleMultiplane},
    {op::kEraseVxBlockN28, Len({8}), DD::kNone, kNeedsFlash, detail::HandleEraseVxBlock},
    {op::kMultiplaneWrite, Len({10}), DD::kNone, kNeedsFlash, detail::HandleMultiplane},
    {op::kMultiplaneWriteRead, Len({10}), DD::kNone, kNeedsFlash, detail::HandleMultiplane},
    {op::kReId, Len({6}), DD::kNone, kAnyState, detail::HandleAccept},
    {op::kInitDg, Len({16}), DD::kNone, kAnyState, detail::HandleInitDg},
    {op::kSwitchMode0, Len({6}), DD::kNone, kAnyState, detail::HandleSwitchMode},
    {op::kSwitchMode2, Len({6}), DD::kNone, kAnyState, detail::HandleSwitchMode},
};

// The K537 controller's vendor operations at the lengths its engine sends.
constexpr OpEntry kK537VendorOps[] = {
    {op::kReadMemory, Len({7}), DD::kIn, kAnyState, detail::HandleK537ReadMemory},
    {op::kWriteMemory, Len({7}), DD::kOut, kAnyState, detail::HandleK537WriteMemory},
    {op::kDeviceControl, Len({6, 15}), DD::kNone, kAnyState, detail::HandleK537DeviceControl},
    {op::kExecInitCode, Len({13, 15}), DD::kOut, kAnyState, detail::HandleExecInitCode},
    {op::kGetFlashId, Len({10}), DD::kIn, kAnyState, detail::HandleK537GetFlashId},
    {op::kEraseVxBlock, Len({8}), DD::kNone, kNeedsFlash, detail::HandleK537EraseVxBlock},
    {op::kEraseFsBlock, Len({6}), DD::kNone, kNeedsFlash, detail::HandleK537EraseFsBlock},
    {op::kReadVxPage, Len({10}), DD::kIn, kNeedsFlash, detail::HandleK537ReadVxPage},
    {op::kReadPhysicalCycle, Len({11}), DD::kIn, kNeedsFlash, detail::HandleK537ReadPhysical},
    {op::kReadFsPage, Len({9}), DD::kIn, kNeedsFlash, detail::HandleK537ReadFsPage},
    {op::kWriteVxPage, Len({10}), DD::kOut, kNeedsFlash, detail::HandleK537WriteVxPage},
    {op::kWritePhysicalCycle, Len({11}), DD::kOut, kNeedsFlash, detail::HandleK537WritePhysical},
    {op::kWriteFsPage, Len({9}), DD::kOut, kNeedsFlash, detail::HandleK537WriteFsPage},
    {op::kGetBootInfo, Len({9}), DD::kIn, kAnyState, detail::HandleGetBootInfo},
    {op::kSetBootInfo, Len({9}), DD::kOut, kAnyState, detail::HandleSetBootInfo},
    {op::kReadMemoryDma, Len({11}), DD::kIn, kAnyState, detail::HandleK537ReadMemoryDma},
    {op::kWriteMemoryDma, Len({11}), DD::kOut, kAnyState, detail::HandleK537WriteMemoryDma},
    {op::kPreSetReadRetry, Len({9}), DD::kNone, kAnyState, detail::HandleAccept},
    {op::kReadBadColumn, Len({11}), DD::kIn, kAnyState, detail::HandleReadBadColumn},
    {op::kSetFeature, Len({16}), DD::kNone, kAnyState, detail::HandleRecordMode},
    {op::kInitDg, Len({16}), DD::kNone, kAnyState, detail::HandleK537InitDg},
};

// Opcodes looked up when the key is not a vendor one, whatever the controller generation. Inquiry
// is the one command in the three tables that is answered during the busy time.
constexpr OpEntry kStandardOps[] = {
    {scsi::kTestUnitReady, Len({6}), DD::kNone, kAnyState, detail::HandleTestUnitReady},
    {scsi::kInquiry, Len({6}), DD::kIn, kWhileBusy, detail::HandleInquiry},
    {scsi::kStartStopUnit, Len({6}), DD::kNone, kAnyState, detail::HandleStartStopUnit},
    {scsi::kReadCapacity10, Len({10}), DD::kIn, kNeedsSwap, detail::HandleReadCapacity},
    {scsi::kRead10, Len({10}), DD::kIn, kNeedsSwap, detail::HandleRead10},
    {scsi::kWrite10, Len({10}), DD::kOut, kNeedsSwap, detail::HandleWrite10},
};

template <std::size_t N>
const OpEntry* Find(const OpEntry (&table)[N], std::uint8_t op) {
  for (const OpEntry& e : table)
    if (e.op == op) return &e;
  return nullptr;
}

// Why the drive refuses a decoded command in its present state, if it does.
std::optional<Sense> StateRefusal(const OpEntry& e, const DriveState& s,
                                  std::chrono::steady_clock::time_point now) {
  // Busy is tested first, so during start-up a command that also lacks the swap code reports that
  // the drive is becoming ready, not a sequence error.
  if (!(e.gate & kWhileBusy) && now < s.busy_until) return sense::kBecomingReady;
  if ((e.gate & kNeedsSwap) && s.mode != ControllerMode::kSwapCode) return sense::kCommandSequence;
  if ((e.gate & kNeedsFlash) && !s.flash_ready) return sense::kCommandSequence;
  return std::nullopt;
}

// What a read that a corrupting rule hits delivers: a page read's data sectors
// come first and its status sector (stored header bytes first) last.
void DamageDelivery(FaultAction action, std::span<std::uint8_t> data, std::uint32_t transferred) {
  // Replies of one sector or less carry no separate status sector and stay intact, and a count
  // larger than the buffer must not be used as an index. With nine sectors delivered, kCorruptData
  // flips the first byte of sector 0 and kCorruptSpare flips byte 5 of sector 8.
  if (transferred > data.size() || transferred <= kSectorBytes) return;
  if (action == FaultAction::kCorruptData) data[0] ^= 0xFF;
  if (action == FaultAction::kCorruptSpare) data[transferred - kSectorBytes + 5] ^= 0xFF;
}

}  // namespace

// Returns null when the profile or the sort faults do not validate and puts the first problem into
// error, if given. The sort faults are checked against the profile, so they are looked at only
// once the profile has passed.
std::unique_ptr<Drive> Drive::Create(DriveConfig config, std::string* error) {
  std::string problem = ValidateProfile(config.profile);
  if (problem.empty()) problem = ValidateSortFaults(config.profile, config.sort_faults);
  if (!problem.empty()) {
    if (error) *error = problem;
    return nullptr;
  }
  return std::unique_ptr<Drive>(new Drive(std::move(config)));
}

// The config is moved into state_, so everything after the initialiser reads state_.config and not
// the emptied parameter. A registry or clock given in the config is used as it is; otherwise the
// drive gets a registry of its own and the steady clock.
Drive::Drive(DriveConfig config) : state_(std::move(config)) {
  behaviours_ = state_.config.behaviours ? state_.config.behaviours : std::make_shared<BehaviourRegistry>();
  clock_ = state_.config.clock ? state_.config.clock : SteadyClock([] { return std::chrono::steady_clock::now(); });
  detail::PowerOnMemory(state_);
  detail::BootController(state_);
}

Drive::~Drive() = default;

ScsiReply Drive::Execute(std::span<const std::uint8_t> cdb, DataDirection direction, std::span<std::uint8_t> data,
                         std::uint32_t timeout_seconds) {
  return ExecuteOnUnit(0, cdb, direction, data, timeout_seconds);
}

// Wraps ExecuteLocked with the counting and the host notification. A command counts as failed when
// it did not complete or ended with a nonzero status. An unplug outranks a re-enumeration: with
// both set, only Unplug is called. The timeout is ignored.
ScsiReply Drive::ExecuteOnUnit(int unit, std::span<const std::uint8_t> cdb, DataDirection direction,
                               std::span<std::uint8_t> data, std::uint32_t /*timeout_seconds*/) {
  bool reenumerate = false;
  bool unplug = false;
  ScsiReply reply;
  TargetHost* host = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    reply = ExecuteLocked(unit, cdb, direction, data, reenumerate, unplug);
    ++counters_.commands;
    if (!reply.completed || reply.status != 0) ++counters_.failed;
    if (unplug) present_ = false;
    if (reenumerate && !unplug) ++counters_.reenumerations;
    // Copied while mu_ is held, because AttachHost may change host_ as soon as the lock is gone.
    host = host_;
  }
  // The tree may call back into the drive: the lock is not held here.
  if (host && unplug)
    host->Unplug();
  else if (host && reenumerate)
    host->Reenumerate();
  return reply;
}

// Caller holds mu_. The two flags are results: unplug comes from a fault rule, reenumerate from
// the handler, and both stay false on the paths that set neither.
ScsiReply Drive::ExecuteLocked(int unit, std::span<const std::uint8_t> cdb, DataDirection direction,
                               std::span<std::uint8_t> data, bool& reenumerate, bool& unplug) {
  if (!present_) return detail::NotCompleted();
  const CommandKey key = KeyOfCdb(cdb);
  (key.vendor ? counters_.vendor_ops : counters_.standard_ops)[key.op]++;
  const std::optional<FaultRule> fault = faults_.Hit(key);
  if (fault) {
    switch (fault->action) {
      case FaultAction::kCheckCondition: return detail::Check(fault->sense);
      case FaultAction::kTransportFailure: return detail::NotCompleted();
      case FaultAction::kUnplugBefore: unplug = true; return detail::NotCompleted();
      // Unlike kUnplugBefore this lets the command run on, so its changes to the state remain
      // although the host gets no completion. The two corrupting actions also run on and take
      // effect after the handler.
      case FaultAction::kUnplugAfter: unplug = true; break;
      case FaultAction::kSortingError: detail::SetSortingErrorFlag(state_); return detail::Check(fault->sense);
      case FaultAction::kCorruptData:
      case FaultAction::kCorruptSpare: break;
    }
  }
  if (cdb.empty()) return detail::Check(sense::kInvalidOpcode);
  const bool k537 = state_.config.generation == ControllerGeneration::kK537;
  // A vendor command carries its operation in CDB byte 1, so a vendor CDB of one byte finds no
  // entry and ends as an invalid opcode.
  const OpEntry* entry = !key.vendor   ? Find(kStandardOps, key.op)
                         : cdb.size() < 2 ? nullptr
                         : k537          ? Find(kK537VendorOps, key.op)
                                         : Find(kVendorOps, key.op);
  // The size test comes before the shift: it keeps the shift count at 16 or less, inside the
  // 32-bit mask. A 9-byte CDB against Len({7, 10}) tests bit 9 and is refused.
  if (!entry || cdb.size() > 16 || !(entry->lengths & (1u << cdb.size())))
    return unplug ? detail::NotCompleted() : detail::Check(sense::kInvalidOpcode);
  if (entry->direction != DataDirection::kNone && direction != entry->direction)
    return unplug ? detail::NotCompleted() : detail::Check(sense::kInvalidField);
  // The clock is read once, so the busy check and the handler work with the same moment.
  CommandEnv env{state_, counters_, *behaviours_, clock_()};
  env.unit = unit;
  ScsiReply reply;
  if (const std::optional<Sense> refusal = StateRefusal(*entry, state_, env.now))
    reply = detail::Check(*refusal);
  else
    reply = entry->handler(env, Command{cdb, direction, data});
  reenumerate = env.reenumerate;
  // Only what the drive delivers can be damaged: the data of a write is the host's own.
  if (fault && direction == DataDirection::kIn && reply.completed && reply.status == 0)
    DamageDelivery(fault->action, data, reply.transferred);
  // With kUnplugAfter the handler's reply is thrown away here, whether it succeeded or not.
  return unplug ? detail::NotCompleted() : reply;
}

void Drive::AttachHost(TargetHost* host) {
  std::lock_guard<std::mutex> lock(mu_);
  // Taking a host away removes power, and the next attach then boots the drive afresh, as it also
  // does after an unplug. Passing a new host directly in place of the old one does not reboot, and
  // detaching twice changes nothing more.
  if (host == nullptr && host_ != nullptr) powered_off_ = true;
  host_ = host;
  if (host && (!present_ || powered_off_)) {
    present_ = true;
    powered_off_ = false;
    detail::PowerOnMemory(state_);
    detail::BootController(state_);
  }
}

// The registry may be the one handed in with the config, in which case the behaviour is also seen
// by whoever else shares it.
void Drive::RegisterInitBehaviour(InitCodeKind kind, ExecMatch match, InitBehaviour behaviour) {
  behaviours_->Register(kind, std::move(match), std::move(behaviour));
}

void Drive::AddFault(FaultRule rule) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.Add(rule);
}

void Drive::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.Clear();
}

std::size_t Drive::ActiveFaults() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_.Active();
}

DriveCounters Drive::Counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Page and erase counts live in the NAND model and are merged into this copy only, so counters_
  // itself does not hold them. ResetCounters therefore has to clear both places.
  DriveCounters c = counters_;
  const NandCounters& n = state_.nand.counters();
  c.page_reads = n.page_reads;
  c.page_writes = n.page_programs;
  c.reprograms = n.reprograms;
  c.erases = n.block_erases;
  return c;
}

void Drive::ResetCounters() {
  std::lock_guard<std::mutex> lock(mu_);
  counters_ = {};
  state_.nand.ResetCounters();
}

ControllerMode Drive::Mode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.mode;
}

bool Drive::Present() const {
  std::lock_guard<std::mutex> lock(mu_);
  return present_;
}

// Reboots in place: the attached host is not notified, and present_ keeps its value, so an
// unplugged drive stays absent.
void Drive::PowerCycle() {
  std::lock_guard<std::mutex> lock(mu_);
  detail::PowerOnMemory(state_);
  detail::BootController(state_);
}

std::uint32_t Drive::UserSectors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return UserSpaceSectors(state_);
}

// Goes straight to the user space, past ExecuteLocked: no fault rule fires, no mode or busy gate
// applies and no command is counted. WriteUserSectors does the same for writes.
bool Drive::ReadUserSectors(std::uint32_t lba, std::span<std::uint8_t> out) {
  std::lock_guard<std::mutex> lock(mu_);
  return ReadUserSpace(state_, lba, out) == UserIo::kOk;
}

bool Drive::WriteUserSectors(std::uint32_t lba, std::span<const std::uint8_t> in) {
  std::lock_guard<std::mutex> lock(mu_);
  return WriteUserSpace(state_, lba, in) == UserIo::kOk;
}

// Yields a value only while the high_speed_only flag is set; nullopt means that the drive reports
// no maximum.
std::optional<std::uint8_t> Drive::ReportedMaxSpeed() {
  const bool high_speed_only = WithState([](DriveState& s) { return s.high_speed_only; });
  if (high_speed_only) return std::uint8_t{2};
  return std::nullopt;
}

}  // namespace sim
