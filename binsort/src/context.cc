#include "binsort/context.h"

#include <cstring>

#include "platform/handles.h"

namespace binsort {

sThrd::~sThrd() {
  if (log_file) std::fclose(log_file);
}

std::unique_ptr<sThrd> NewContext(const RunEnv& env, DgProgressCallback progress, DgCmdCallback command) {
  auto t = std::make_unique<sThrd>();
  t->env = env;
  if (!t->env.clock) t->env.clock = &platform::SystemClock();
  t->progress_cb = progress;
  t->cmd_cb = command;
  t->rand_state = env.seed;
  t->alloc_fail_at = env.alloc_fail_at;
  std::memset(t->pbyBCData, 0xFF, sizeof t->pbyBCData);
  std::memset(t->param_list, 0xFF, sizeof t->param_list);  // no parameter sweep until one is set up
  t->start_seconds = NowMillis(*t).count() / 1000;
  return t;
}

std::uint8_t* ResolveSortOut(std::uint32_t handle) {
  return platform::ResolveHandleAs<std::uint8_t>(handle, kSortOutHandleKind);
}

platform::Millis NowMillis(const sThrd& t) {
  return t.env.clock ? t.env.clock->Now() : platform::SystemClock().Now();
}

namespace {

constexpr std::uint32_t kRandMultiplier = 214013u;
constexpr std::uint32_t kRandIncrement = 2531011u;

}  // namespace

int S_Rand(sThrd& t) {
  // The runtime's linear congruential generator, per run.
  t.rand_state = t.rand_state * kRandMultiplier + kRandIncrement;
  return static_cast<int>((t.rand_state >> 16) & 0x7FFF);
}

// Built twice on x86 (AVX2 and the base instruction set), picked when the
// library loads: with AVX2 the lanes step eight to a register.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target_clones("avx2", "default")]]
#endif
void S_RandBytes(sThrd& t, std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kLanes = 16;
  std::size_t i = 0;
  if (n >= 2 * kLanes) {
    // Lane k holds the state of draw i + k + 1; one step moves each lane on by
    // kLanes draws: x -> a x + c, the single step composed kLanes times.
    std::uint32_t lane[kLanes];
    std::uint32_t x = t.rand_state;
    for (std::uint32_t& l : lane) l = x = x * kRandMultiplier + kRandIncrement;
    std::uint32_t a = 1, c = 0;
    for (std::size_t k = 0; k < kLanes; ++k) {
      a *= kRandMultiplier;
      c = c * kRandMultiplier + kRandIncrement;
    }
    std::uint32_t last = t.rand_state;
    for (; i + kLanes <= n; i += kLanes) {
      for (std::size_t k = 0; k < kLanes; ++k) p[i + k] = static_cast<std::uint8_t>(lane[k] >> 16);
      last = lane[kLanes - 1];
      for (std::uint32_t& l : lane) l = l * a + c;
    }
    t.rand_state = last;
  }
  for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(S_Rand(t));
}

bool IsStickyStatus(std::uint8_t code) {
  using namespace sortstatus;
  return code == kStop || code == kFewGoodBlocks || code == kDeviceLost || code == kControllerError;
}

void SetSortStatus(sThrd& t, std::uint8_t mode, std::uint8_t code) {
  if (mode != 1 || IsStickyStatus(t.st.status)) return;
  t.st.status = code;
}

bool IsSortStopped(const sThrd& t) { return IsStickyStatus(t.st.status); }

void S_SetControllerAddressMap(sThrd& t, bool variant) {
  t.addr.var_base = variant ? 0x1000 : 0x0E00;
  t.addr.block_list = variant ? 0x0C00 : 0x0800;
  t.addr.page_table = 0x1800;
  t.addr.page_table_size = 0x0800;
  t.addr.program_status = 0x2000;
  t.addr.fmc_block = 0xC800;
}

}  // namespace binsort
