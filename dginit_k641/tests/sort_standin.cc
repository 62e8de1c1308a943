// The stand-in sorting library (sort_standin.h). Its state is the library's own,
// one per file, behind one lock: ports may sort at once.
#include "sort_standin.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/handles.h"
#include "shared/sort_records.h"

// C linkage keeps the names unmangled, so a lookup by a string such as "StandInSortSetScenario"
// finds them.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using dginit_k641::testing::kStandInOptionBytes;
using dginit_k641::testing::kStandInSortOutBytes;
using dginit_k641::testing::StandInRecord;
using dginit_k641::testing::StandInScenario;

struct State {
  std::mutex mu;
  std::uint8_t result = 1;
  bool foreign_token = false;
  bool writes_version = false;
  std::array<char, 100> version{};
  // Either empty (no fill) or exactly kStandInSortOutBytes long; __SortMain tells the two apart by
  // the size.
  std::vector<std::uint8_t> sort_out;
  StandInRecord record;
};

// The state is built on the first call, which C++ guarantees happens once even when several
// threads arrive together.
State& S() {
  static State state;
  return state;
}

#ifndef STANDIN_WITHOUT_SORT_ENTRY
// The region of the sort-out the library keeps as the caller wrote it.
constexpr std::size_t kKeptFrom = 0x0C00;
// Exclusive end: the kept region is 0x300 bytes, 0x0C00 to 0x0EFF.
constexpr std::size_t kKeptTo = 0x0F00;

// A library of another build: the caller token with one byte changed.
bool TokenMatches(const char* token, bool foreign) {
  std::array<std::uint8_t, kSortCallerToken.size()> own = kSortCallerToken;
  // Flipping one bit makes the expected token differ from the shared constant, so a caller passing
  // that constant is refused.
  if (foreign) own[0] ^= 0x01;
  return token != nullptr && std::memcmp(token, own.data(), own.size()) == 0;
}

// The flash ID read, as the controller's information commands take it.
int ReadFlashId(const _stSortInput& in, DgCmdCallback command, std::uint8_t* reply) {
  std::array<std::uint8_t, 16> cdb{0xE0, 0x10, 0x06, 0x90, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00};
  SptiCommand request{kSptiDataIn, 10, cdb.data(), 512, reply};
  return command(in.handle, in.bIndex, &request, 30, in.bPortID);
}
#endif

}  // namespace

#ifndef STANDIN_WITHOUT_SORT_ENTRY
// The sort: see sort_standin.h.
STANDIN_EXPORT std::uint8_t __SortMain(const _stSortInput* input, DgProgressCallback progress, DgCmdCallback command,
                                       const char* token) {
  State& s = S();
  {
    // The lock ends before the callbacks run. Held across them, it would make ports wait for each
    // other's commands, and a callback that entered this library again would deadlock.
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.record.sort_calls;
    if (input == nullptr || !TokenMatches(token, s.foreign_token)) {
      ++s.record.refused;
      return 0;
    }
  }
  auto* sort_out = platform::ResolveHandleAs<std::uint8_t>(input->hSortOut, kSortOutHandleKind);
  std::uint8_t status = 0;
  if (progress != nullptr) progress(input->bPortID, input->bIndex, &status, 0.5f);
  std::array<std::uint8_t, 512> id{};
  const int id_result = command != nullptr ? ReadFlashId(*input, command, id.data()) : 0;

  // Held to the return, so the record's fields all come from one call. When ports overlap, the
  // last to get here overwrites the others.
  std::lock_guard<std::mutex> lock(s.mu);
  StandInRecord& r = s.record;
  std::memcpy(r.input, input, sizeof r.input);
  r.resolved = sort_out != nullptr;
  r.sort_out = sort_out;
  r.flash_id_result = id_result;
  std::copy_n(id.begin(), sizeof r.flash_id, r.flash_id);
  if (progress != nullptr) ++r.progress_calls;
  // An unresolved handle also gives 0 but is not counted in `refused`; options, boot_copy and
  // bin_levels keep what an earlier call left.
  if (sort_out == nullptr) return 0;
  // These three copies must come before the fill below, which overwrites the options and the bin
  // levels.
  std::memcpy(r.options, sort_out + sortout::kNewPara, kStandInOptionBytes);
  std::memcpy(r.boot_copy, sort_out + sortout::kBootInfo, sizeof r.boot_copy);
  std::memcpy(r.bin_levels, sort_out + sortout::kFlashParams, sizeof r.bin_levels);
  if (s.sort_out.size() == kStandInSortOutBytes) {
    std::memcpy(sort_out, s.sort_out.data(), kKeptFrom);
    // The tail is 0xC000 - 0x0F00 = 0xB100 bytes at the same offset in both buffers.
    std::memcpy(sort_out + kKeptTo, s.sort_out.data() + kKeptTo, kStandInSortOutBytes - kKeptTo);
  }
  return s.result;
}
#endif  // a build without its sort entry stands for a library of the wrong kind

STANDIN_EXPORT void __GetBinSortVersion(char* buffer) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.record.version_calls;
  // Writes all 100 bytes and adds no terminator, so the caller's buffer must hold at least 100.
  if (s.writes_version) std::copy(s.version.begin(), s.version.end(), buffer);
}

STANDIN_EXPORT std::uint8_t __DieSortMain(std::uint32_t, std::uint32_t, std::uint32_t, const char*) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.record.die_calls;
  return 0;
}

STANDIN_EXPORT void StandInSortSetScenario(const StandInScenario* scenario) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.result = scenario->result;
  s.foreign_token = scenario->foreign_token;
  s.writes_version = scenario->writes_version;
  s.version = scenario->version;
  // The bytes are copied, so the caller may free its buffer afterwards. The record and its counts
  // are untouched.
  if (scenario->sort_out != nullptr)
    s.sort_out.assign(scenario->sort_out, scenario->sort_out + kStandInSortOutBytes);
  else
    s.sort_out.clear();
}

STANDIN_EXPORT void StandInSortGetRecord(StandInRecord* out) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  *out = s.record;
}

STANDIN_EXPORT void StandInSortReset() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  // Zeroes the counts and puts flash_id_result back to -1; the lines below restore the defaults of
  // State.
  s.record = StandInRecord{};
  s.result = 1;
  s.foreign_token = false;
  s.writes_version = false;
  s.version = {};
  s.sort_out.clear();
}
