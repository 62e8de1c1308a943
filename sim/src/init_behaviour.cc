/*
 * Chooses and builds the simulated effect of running an init code. BehaviourRegistry holds
 * patterns with their behaviours, and Find picks the most specific one that serves a request. The
 * functions in the behaviour namespace return closures that act on the drive state only when they
 * are called. Find has released the lock by the time its caller runs the behaviour.
 */
#include "sim/init_behaviour.h"

#include <algorithm>

#include "sim/drive_state.h"

namespace sim {

const char* InitCodeKindName(InitCodeKind kind) {
  switch (kind) {
    case InitCodeKind::kReadId: return "read-ID";
    case InitCodeKind::kInitI: return "init I";
    case InitCodeKind::kInitII: return "init II";
    case InitCodeKind::kInitEntry: return "init entry";
    case InitCodeKind::kInitMain: return "init main";
    case InitCodeKind::kInit0: return "init 0";
    case InitCodeKind::kCompare: return "compare";
    case InitCodeKind::kFourthStage: return "fourth stage";
    case InitCodeKind::kOther: return "other";
  }
  return "?";
}

namespace {

constexpr std::uint8_t kStartInitMain = 0x09;

bool Serves(InitCodeKind kind, const ExecMatch& m, const ExecRequest& r) {
  // Compare entries serve only compare requests, and other entries never do.
  if ((kind == InitCodeKind::kCompare) != r.compare) return false;
  // An entry that leaves the opcode open serves all but kStartInitMain, which has to be named.
  if (m.op ? *m.op != r.op : r.op == kStartInitMain) return false;
  if (m.address && *m.address != r.address) return false;
  if (m.mode && *m.mode != r.mode) return false;
  // Without this test std::equal would read past the end of a code shorter than the prefix.
  if (m.code_prefix.size() > r.code.size()) return false;
  return std::equal(m.code_prefix.begin(), m.code_prefix.end(), r.code.begin());
}

// Each weight exceeds the sum of the smaller ones, so a prefix (8) beats mode, address and opcode
// together (7). The prefix's length does not count.
int Specificity(const ExecMatch& m) {
  return (m.code_prefix.empty() ? 0 : 8) + (m.mode ? 4 : 0) + (m.address ? 2 : 0) + (m.op ? 1 : 0);
}

}  // namespace

void BehaviourRegistry::Register(InitCodeKind kind, ExecMatch match, InitBehaviour behaviour) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(Entry{kind, std::move(match), std::move(behaviour)});
}

std::optional<BehaviourRegistry::Found> BehaviourRegistry::Find(const ExecRequest& request) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Entry* best = nullptr;
  // On equal specificity the later entry wins, so registering again overrides an earlier
  // behaviour.
  for (const Entry& e : entries_)
    if (Serves(e.kind, e.match, request) && (!best || Specificity(e.match) >= Specificity(best->match)))
      best = &e;
  if (!best) return std::nullopt;
  return Found{best->kind, best->behaviour};
}

void BehaviourRegistry::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

std::size_t BehaviourRegistry::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

namespace behaviour {

InitBehaviour Succeed(bool flash_ready) {
  return [flash_ready](InitContext&) { return ExecOutcome::Ok(flash_ready); };
}

InitBehaviour Fail(Sense s) {
  return [s](InitContext&) { return ExecOutcome::Fail(s); };
}

// An upload shorter than the boot data leaves 0xFF behind it, and a longer one is cut. Patches go
// in after the copy, so they win over uploaded bytes; those past the end are dropped.
InitBehaviour EchoUploadToBootData(std::vector<BytePatch> patches) {
  return [patches = std::move(patches)](InitContext& ctx) {
    std::vector<std::uint8_t>& boot = ctx.state.boot_data;
    ctx.state.boot_data_from_host = true;
    std::fill(boot.begin(), boot.end(), 0xFF);
    std::copy_n(ctx.state.upload.begin(), std::min(ctx.state.upload.size(), boot.size()), boot.begin());
    for (const BytePatch& p : patches)
      for (std::size_t i = 0; i < p.bytes.size() && p.offset + i < boot.size(); ++i) boot[p.offset + i] = p.bytes[i];
    return ExecOutcome::Ok();
  };
}

InitBehaviour SetBootData(std::vector<std::uint8_t> data) {
  // Sized once here, so each run installs exactly kBootDataBytes.
  data.resize(kBootDataBytes, 0xFF);
  return [data = std::move(data)](InitContext& ctx) {
    // Copied, not moved, because the behaviour can run more than once.
    ctx.state.boot_data = data;
    ctx.state.boot_data_from_host = false;
    return ExecOutcome::Ok();
  };
}

InitBehaviour WriteMemory(std::uint8_t space, std::uint16_t address, std::vector<std::uint8_t> bytes) {
  return [space, address, bytes = std::move(bytes)](InitContext& ctx) {
    ctx.state.memory.Write(space, address, bytes);
    return ExecOutcome::Ok();
  };
}

// When `first` fails, `second` is skipped, but the changes `first` made stay. Otherwise the
// outcome is that of `second`, and a flash_ready set by `first` is lost.
InitBehaviour Then(InitBehaviour first, InitBehaviour second) {
  return [first = std::move(first), second = std::move(second)](InitContext& ctx) {
    ExecOutcome out = first(ctx);
    return out.ok ? second(ctx) : out;
  };
}

}  // namespace behaviour

}  // namespace sim
