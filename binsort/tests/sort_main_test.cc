// Whole sorting runs on simulated drives: the checks of the run's start, the passes
// and the run's end, through the core with a fake clock and through the library
// loaded by name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "binsort/context.h"
#include "binsort/device.h"
#include "binsort/page_lists.h"
#include "binsort/settings_log.h"
#include "binsort/sort_main.h"
#include "binsort_sim_host.h"
#include "sort_call.h"
#include "platform/fake_clock.h"
#include "platform/handles.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/shm.h"
#include "platform/text.h"
#include "sim/usb_tree.h"
#include "test_util.h"

namespace {

using binsort_test::LoggedCommand;
using binsort_test::SimHost;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using namespace sortstatus;

const char* Token() { return binsort_test::CallerToken(); }
using binsort_test::SortCall;

// A Normal SLC flash of 32 blocks x 64 pages.
sim::FlashProfile NormalFlash() {
  sim::FlashProfile flash = binsort_test::SortingProfile();
  flash.pages_per_block = 64;
  return flash;
}

bool FlashOp(const LoggedCommand& c) { return c.cdb[1] == 0xEE && c.cdb[2] >= 0x20 && c.cdb[2] < 0x50; }

TEST(SortRun, NormalFlashSortsAndMarksItsBadBlocks) {
  sim::SortFaults faults;
  faults.factory_bad = {3, 20};
  faults.ready_busy = {{9, 2}, {17, 3}};  // the erase leaves "bad" and "long"
  faults.erase_status_fail = {14};
  SortCall r(NormalFlash(), faults);
  EXPECT_EQ(r.Sort(), 1);
  const auto progress = r.host->Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().status & 0xBF, kDone);
  EXPECT_FLOAT_EQ(progress.back().fraction, 1.0f);

  // Blocks 3, 9, 17 and 20 bad; the bytes behind the 32 blocks are bad too.
  const Bytes bitmap = {0x08, 0x02, 0x12, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(Bytes(r.so.begin() + 0x2000, r.so.begin() + 0x2006), bitmap);
  // Level table, 4 bits per block: the bad blocks have level 0.
  EXPECT_EQ(r.so[0x4001], 0x01);  // blocks 2 and 3
  EXPECT_EQ(r.so[0x4004], 0x01);  // blocks 8 and 9
  EXPECT_EQ(r.so[0x4008], 0x01);  // blocks 16 and 17
  EXPECT_EQ(r.so[0x400A], 0x10);  // blocks 20 and 21
  EXPECT_EQ(r.so[0x4000], 0x11);
  // The erase status failures (the factory-bad blocks fail too; block 14 stays usable)
  // and the blocks that answered "long".
  EXPECT_EQ(Bytes(r.so.begin() + 0x8000, r.so.begin() + 0x8004), (Bytes{0x08, 0x40, 0x10, 0x00}));
  EXPECT_EQ(Bytes(r.so.begin() + 0xA000, r.so.begin() + 0xA004), (Bytes{0x00, 0x00, 0x02, 0x00}));
  // 64 pages, 28 good blocks, Normal flash in SLC mode.
  EXPECT_EQ(r.so[0x800], 0x00);
  EXPECT_EQ(r.so[0x801], 0x40);
  EXPECT_EQ(r.so[0x804], 0xFF);
  EXPECT_EQ(r.so[0x90C], 0x00);
  EXPECT_EQ(r.so[0x90D], 28);

  // The summary.
  EXPECT_EQ(r.so[0x814], 3);
  EXPECT_EQ(Bytes(r.so.begin() + 0x8A0, r.so.begin() + 0x8E0), Bytes(64, 0));
  const Bytes tag = {'M', 'C', 'E', 'D', 'I', 'E', 1, 0};
  EXPECT_EQ(Bytes(r.so.begin() + 0x8E0, r.so.begin() + 0x8E8), tag);
  EXPECT_EQ(r.so[0x8F6], 1);
  EXPECT_EQ(r.so[0x90A], 0x00);
  EXPECT_EQ(r.so[0x90B], 0x20);
  const std::string version = binsort::S_GetVersionText();
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.so.data() + 0x9F2)), version);
  EXPECT_EQ(r.so[0x9F2 + 13], 0);
}

TEST(SortRun, WrongTokenSendsNoFlashCommandAndFails) {
  SortCall r(NormalFlash());
  std::string token(reinterpret_cast<const char*>(kSortCallerToken.data()));
  token[16] = static_cast<char>(token[16] ^ 1);
  EXPECT_EQ(r.Sort(token.c_str()), 0);
  for (const LoggedCommand& c : r.host->Commands()) EXPECT_FALSE(FlashOp(c)) << int{c.cdb[2]};
  EXPECT_EQ(r.FinalStatus() & 0xBF, kBadToken);
  SortCall none(NormalFlash());
  EXPECT_EQ(none.Sort(nullptr), 0);
  EXPECT_EQ(none.FinalStatus() & 0xBF, kBadToken);
}

// An unknown sort-out handle (none, or a handle of another kind) refuses the run with
// 0x81: no flash command, the caller's last report carries the code, and the
// controller leaves init-4.
TEST(SortRun, UnknownSortOutIsRefusedAndTheControllerLeavesInit4) {
  for (const bool other_kind : {false, true}) {
    SCOPED_TRACE(other_kind ? "other kind" : "none");
    SortCall r(NormalFlash());
    platform::ScopedHandle other(r.so.data(), platform::HandleKindCode("BTBF"));
    r.in.hSortOut = other_kind ? other.get() : 0;
    const std::vector<std::uint8_t> before = r.so;
    EXPECT_EQ(r.Sort(), 0);
    EXPECT_EQ(r.FinalStatus() & 0xBF, kBadInput);
    for (const LoggedCommand& c : r.host->Commands()) EXPECT_FALSE(FlashOp(c)) << int{c.cdb[2]};
    ASSERT_FALSE(r.host->Commands().empty());
    EXPECT_EQ(r.host->Commands().back().cdb[2], 0x01);  // E0 EE 01 last
    r.drive->WithState([](sim::DriveState& s) { EXPECT_FALSE(s.sorting.running); });
    EXPECT_TRUE(r.so == before);  // the buffer is the caller's as it was
  }
}

TEST(SortRun, SixteenGoodBlocksPassAndFifteenFail) {
  struct Case {
    std::uint32_t bad;
    std::uint8_t result;
  };
  for (const Case& c : {Case{16, 1}, Case{17, 0}}) {
    sim::SortFaults faults;
    for (std::uint32_t b = 0; b < c.bad; ++b) faults.factory_bad.insert(31 - b);
    SortCall r(NormalFlash(), faults);
    EXPECT_EQ(r.Sort(), c.result) << c.bad;
    if (c.result == 0) {
      EXPECT_EQ(r.FinalStatus() & 0xBF, kFewGoodBlocks);
    }
  }
}

// A stop written by the caller while the blocks are erased: only the exit commands
// follow it.
TEST(SortRun, StopDuringTheEraseEndsAsStoppedAtExit) {
  SortCall r(NormalFlash());
  std::size_t at_stop = 0;
  r.host->on_progress = [&](std::size_t, std::uint8_t* status) {
    if (at_stop == 0 && (*status & 0xBF) == kErasing) {
      *status = kStop;
      at_stop = r.host->Commands().size();
    }
  };
  EXPECT_EQ(r.Sort(), 0);
  ASSERT_GT(at_stop, 0u);
  const auto commands = r.host->Commands();
  for (std::size_t i = at_stop; i < commands.size(); ++i) EXPECT_FALSE(FlashOp(commands[i])) << i;
  EXPECT_LE(commands.size() - at_stop, 4u);
  EXPECT_EQ(r.FinalStatus() & 0xBF, kStoppedAtExit);
}

TEST(SortRun, PrivateShareImageIsDumpedAsMergeall) {
  sim::SortFaults faults;
  faults.factory_bad = {5};
  SortCall r(NormalFlash(), faults);
  r.in.bFlashType = 1;  // EF_NAND
  r.Settings("LogAtt=2\r\n");
  r.Sort();
  const std::string image = platform_test::ReadBytes(r.dir / "log" / "Port01" / "Mergeall.bin");
  ASSERT_EQ(image.size(), binsort::kShareImageBytes);
  // Section 0 header, written by hand: "ASST", 0x20000, 64 pages, 0 SLC pages, 32
  // blocks per CE and per die, 0, page type 0, 1 die, 0.
  const std::string header("ASST\x00\x02\x00\x00\x00\x40\x00\x00\x00\x20\x00\x20\x00\x00\x01\x00", 20);
  EXPECT_EQ(image.substr(0, 20), header);
  // Section 1 and the tail beyond the CE count are untouched.
  EXPECT_EQ(image.substr(0x20000, 0x20000), std::string(0x20000, '\xFF'));
  EXPECT_EQ(image[0x100041], 1);  // the CE count
  EXPECT_EQ(image.substr(0x100001, 64), std::string(64, '\0'));  // die-fail flags
  EXPECT_EQ(image[0x100000], '\xFF');
  EXPECT_EQ(image.substr(0x9F2 - 0x9F2 + 0x32, 2), std::string("01"));  // version text at +0x32
}


// The FMC block is read once at start-up, once after the erase (both its dumps come
// from that read) and once at the end for the bad-column pair the summary and
// Mergeall.bin share.
TEST(SortRun, FmcBlockIsReadOncePerUse) {
  SortCall r(NormalFlash());
  r.in.bFlashType = 1;  // EF_NAND: Mergeall.bin is written
  r.Settings("LogAtt=2\r\n");
  ASSERT_EQ(r.Sort(), 1);
  std::size_t fmc_reads = 0;
  for (const LoggedCommand& c : r.host->Commands())
    fmc_reads += c.cdb[1] == 0xEE && c.cdb[2] == 0x10 && c.cdb[3] == 0xC8 && c.cdb[4] == 0x00;
  EXPECT_EQ(fmc_reads, 3u);
  const fs::path logs = r.dir / "log" / "Port01";
  const std::string fmc = platform_test::ReadBytes(logs / "FMC.bin");
  EXPECT_EQ(fmc.size(), 512u);
  EXPECT_EQ(platform_test::ReadBytes(logs / "FMC_EA.bin"), fmc);
  EXPECT_EQ(platform_test::ReadBytes(logs / "Mergeall.bin").size(), binsort::kShareImageBytes);
}
// A buffer the run cannot have ends the passes at the next check of the status: no
// scan, no erase of the good blocks, no tables; the run still leaves init-4 and fails.
TEST(SortRun, RefusedAllocationEndsThePassesAsOutOfMemory) {
  SortCall r(NormalFlash());
  r.alloc_fail_at = 1;
  r.Settings("LogAtt=129\r\n");  // steps, unscrambled
  EXPECT_EQ(r.Sort(), 0);
  EXPECT_EQ(r.FinalStatus() & 0xBF, kOutOfMemory);
  const std::string log = platform_test::ReadBytes(r.dir / "log" / "Port01" / "slog.txt");
  const std::size_t erase = log.find("Erase Block exit");
  ASSERT_NE(erase, std::string::npos) << log;
  EXPECT_EQ(log.find("Scan Blocks"), std::string::npos);
  EXPECT_EQ(log.find("Erase Blocks\n"), std::string::npos);
  EXPECT_EQ(log.find("Check and Build table"), std::string::npos);
  EXPECT_EQ(log.find("Sort Done"), std::string::npos);
  EXPECT_NE(log.find("Exit Init4"), std::string::npos);
  // The same run with every allocation granted sorts.
  SortCall granted(NormalFlash());
  EXPECT_EQ(granted.Sort(), 1);
  EXPECT_EQ(granted.FinalStatus() & 0xBF, kDone);
}

TEST(SortTestBlocks, DfsCount) {
  EXPECT_EQ(binsort::S_DfsTestBlockCount(10), 64);
  EXPECT_EQ(binsort::S_DfsTestBlockCount(100), 104);
  EXPECT_EQ(binsort::S_DfsTestBlockCount(64), 64);
  EXPECT_EQ(binsort::S_DfsTestBlockCount(65), 72);
  EXPECT_EQ(binsort::S_DfsTestBlockCount(256), 256);
}

TEST(SortTestBlocks, FirstAndSecondCounts) {
  struct Case {
    std::uint8_t flash_type, page_type, zones, planes, ces, micron;
    std::uint16_t blocks, pages, slc_pages;
    int first, second;
  };
  const Case cases[] = {
      // ED3: 2 x planes x good CEs; second: 0x10 x 2 = 32, limited by 45570 / 768 = 59 -> 32.
      {2, 2, 16, 2, 2, 0, 0x1000, 2304, 768, 8, 32},
      // B16 with two CEs: at most 24; N18 at most 20.
      {2, 2, 16, 2, 2, 0x08, 0x1000, 2304, 768, 8, 24},
      {2, 2, 16, 2, 1, 0x10, 0x1000, 3072, 768, 4, 20},
      // B27A with one CE keeps its count, with two at most 8.
      {2, 2, 16, 2, 1, 0x20, 0x1000, 1728, 576, 4, 32},
      {2, 2, 16, 2, 2, 0x20, 0x1000, 1728, 576, 8, 8},
      // Fewer than 4 zones: 2 x planes x CEs; second clamped up to 16.
      {0, 0, 2, 2, 1, 0, 512, 64, 0, 4, 16},
      // 4..8 zones: planes x zones x CEs.
      {0, 0, 8, 2, 2, 0, 2048, 64, 0, 32, 16},
      // More than 8 zones: times 8; 2 x 16 x 1 x 8 = 256 -> 64, 4 x 16 x 4 x 8 -> 64.
      {0, 0, 16, 2, 1, 0, 4096, 128, 0, 64, 32},
      {0, 0, 16, 4, 4, 0, 4096, 128, 0, 64, 32},
      // 255 and 256 blocks the list cannot hold: 64; 254 stays.
      {0, 0, 127, 2, 1, 0, 0x7F00, 128, 0, 64, 32},
      {0, 0, 9, 1, 3, 0, 2304, 128, 0, 216, 16},
      // MLC with more than 512 pages: halved; pages limit 45570 / 2048 = 22.
      {0, 1, 16, 2, 1, 0, 0x2000, 1024, 0, 64, 32},
      {0, 1, 32, 2, 1, 0, 0x2000, 2048, 0, 64, 22},
  };
  for (const Case& c : cases) {
    binsort::RunEnv env;
    auto t = binsort::NewContext(env, nullptr, nullptr);
    t->bFlashType = c.flash_type;
    t->bPageType = c.page_type;
    t->bMaxZone = c.zones;
    t->bMaxPlane = c.planes;
    t->bMaxCE = c.ces;
    t->bDiesPerCE = 1;
    t->bMicronModel = c.micron;
    t->wMaxBlock = c.blocks;
    t->wMaxPage = c.pages;
    t->wSlcPages = c.slc_pages;
    EXPECT_EQ(binsort::S_FirstTestBlockCount(*t), c.first) << int{c.zones} << " " << int{c.ces};
    EXPECT_EQ(binsort::S_SecondTestBlockCount(*t), c.second) << int{c.micron} << " " << c.pages;
  }
}

// The input check on a context the set-up filled: a sound baseline, then one field
// at a time made unusable.
TEST(SortCheckInput, RefusesWhatThePassesCannotRunOn) {
  struct Case {
    const char* name;
    void (*spoil)(binsort::sThrd&, _stSortInput&);
  };
  const Case cases[] = {
      {"sound", [](binsort::sThrd&, _stSortInput&) {}},
      {"no handle", [](binsort::sThrd& t, _stSortInput&) { t.handle = 0; }},
      {"no blocks", [](binsort::sThrd& t, _stSortInput&) { t.wMaxBlock = 0; }},
      {"ED3 above 0x8000", [](binsort::sThrd& t, _stSortInput&) { t.bFlashType = 2; t.wSlcPages = 8; t.wMaxBlock = 0x8001; }},
      {"no blocks per CE", [](binsort::sThrd& t, _stSortInput&) { t.wMaxBlockPerCE = 0; }},
      {"no sectors", [](binsort::sThrd& t, _stSortInput&) { t.bMaxSector = 0; }},
      {"one sector", [](binsort::sThrd& t, _stSortInput&) { t.bMaxSector = 1; }},
      {"34 sectors", [](binsort::sThrd& t, _stSortInput&) { t.bMaxSector = 34; }},
      {"controller 7", [](binsort::sThrd& t, _stSortInput&) { t.bVxChip = 7; }},
      {"ECC index 10", [](binsort::sThrd&, _stSortInput& in) { in.bVxEccIdx = 10; }},
      {"page type 6", [](binsort::sThrd& t, _stSortInput&) { t.bPageType = 6; }},
      {"flash type 3", [](binsort::sThrd& t, _stSortInput&) { t.bFlashType = 3; }},
      {"pattern 4", [](binsort::sThrd&, _stSortInput& in) { in.bPattern = 4; }},
      {"block mode 3", [](binsort::sThrd& t, _stSortInput&) { t.bScanBlkMode = 3; }},
      {"native ED3 with 5 CEs", [](binsort::sThrd& t, _stSortInput&) {
         t.opt.xE3NandEd3 = 1; t.bMaxCE = 5; t.wMaxBlock = 5 * 64; }},
      {"9 CEs", [](binsort::sThrd& t, _stSortInput&) { t.bMaxCE = 9; t.wMaxBlock = 9 * 64; }},
      {"no dies", [](binsort::sThrd& t, _stSortInput&) { t.bDiesPerCE = 0; }},
      {"9 dies", [](binsort::sThrd& t, _stSortInput&) { t.bDiesPerCE = 9; t.wBlkPerDie = 7; }},
      {"CEs beyond the blocks", [](binsort::sThrd& t, _stSortInput&) { t.bMaxCE = 2; }},
      {"dies beyond the CE", [](binsort::sThrd& t, _stSortInput&) { t.bDiesPerCE = 2; }},
      {"no pages", [](binsort::sThrd& t, _stSortInput&) { t.wMaxPage = 0; }},
      {"6144 pages", [](binsort::sThrd& t, _stSortInput&) { t.wMaxPage = 6144; }},
      {"ED3 without SLC pages", [](binsort::sThrd& t, _stSortInput&) { t.bFlashType = 2; t.wSlcPages = 0; }},
      {"ED3 SLC pages above the pages", [](binsort::sThrd& t, _stSortInput&) { t.bFlashType = 2; t.wSlcPages = 65; }},
      {"MLC without a third table", [](binsort::sThrd& t, _stSortInput&) { t.bPageType = 1; binsort::SetListCount(t.list_a, 3); }},
      {"TLC table too long", [](binsort::sThrd& t, _stSortInput&) {
         t.bPageType = 2;
         for (std::uint8_t* l : {t.list_a, t.list_b, t.list_c}) binsort::SetListCount(l, 3);
         binsort::SetListCount(t.list_b, 64 / 3 + 100); }},
  };
  const auto sound_context = [] {
    binsort::RunEnv env;
    auto t = binsort::NewContext(env, nullptr, nullptr);
    t->handle = 1;
    t->bVxChip = 6;
    t->bMaxCE = t->bDiesPerCE = 1;
    t->wMaxBlock = t->wMaxBlockPerCE = t->wBlkPerDie = 64;
    t->wMaxPage = 64;
    t->bMaxSector = 4;
    return t;
  };
  for (const Case& c : cases) {
    auto t = sound_context();
    _stSortInput in{};
    in.bVxEccIdx = 3;
    c.spoil(*t, in);
    const bool sound = std::string(c.name) == "sound";
    EXPECT_EQ(binsort::S_CheckInput(*t, in), sound) << c.name;
    EXPECT_EQ(t->st.status, sound ? 0 : kBadInput) << c.name;
  }
  // A TLC flash whose three tables are nonempty and short passes.
  auto t = sound_context();
  _stSortInput in{};
  t->bPageType = 2;
  for (std::uint8_t* l : {t->list_a, t->list_b, t->list_c}) binsort::SetListCount(l, 64 / 3 + 99);
  EXPECT_TRUE(binsort::S_CheckInput(*t, in));
}

// A refused geometry is walked by nothing of the run's end.
TEST(SortRun, RefusedInputEndsWithoutFlashCommands) {
  SortCall r(NormalFlash());
  r.in.bMaxSector = 64;  // 32 frames per page: more than a row of frame starts holds
  EXPECT_EQ(r.Sort(), 0);
  EXPECT_EQ(r.FinalStatus() & 0xBF, kBadInput);
  for (const LoggedCommand& c : r.host->Commands()) EXPECT_FALSE(FlashOp(c)) << int{c.cdb[2]};
}

// The pause: held on the run's clock, re-reported every second, until the caller
// writes another value; the run then goes on and sorts.
TEST(SortRun, PauseIsHeldUntilTheCallerChangesTheValue) {
  SortCall r(NormalFlash());
  std::size_t paused_at = 0;
  std::vector<platform::Millis> held;
  std::vector<std::size_t> sent;
  r.host->on_progress = [&](std::size_t call, std::uint8_t* status) {
    if (paused_at == 0 && (*status & 0xBF) == kChecking) {
      paused_at = call;
      *status = kPause;
      return;
    }
    if (paused_at != 0 && *status == kPause) {
      held.push_back(r.clock.Now());
      sent.push_back(r.host->Commands().size());
      if (held.size() == 8) *status = kChecking;
    }
  };
  EXPECT_EQ(r.Sort(), 1);
  // The steps' own reports come first; then one report a second, and no command, for
  // as long as the pause lasts.
  ASSERT_EQ(held.size(), 8u);
  EXPECT_GE((held.back() - held.front()).count(), 4000);
  for (std::size_t i = held.size() - 4; i < held.size(); ++i) EXPECT_GE((held[i] - held[i - 1]).count(), 1000) << i;
  EXPECT_EQ(sent.front(), sent.back());
  EXPECT_EQ(r.FinalStatus() & 0xBF, kDone);
}

// The command callback of a drive that is pulled once the erase has started: every
// command fails from then on and reads nothing.
std::atomic<bool> g_pulled{false};
int PulledCommand(std::uint32_t user, std::uint8_t target, SptiCommand* command, int timeout,
                  std::uint8_t port) {
  if (g_pulled) return 0;
  return SimHost::CommandCallback(user, target, command, timeout, port);
}

TEST(SortRun, LostDeviceEndsAsLostAtExit) {
  SortCall r(NormalFlash());
  g_pulled = false;
  r.host->on_progress = [&](std::size_t, std::uint8_t* status) {
    if ((*status & 0xBF) == kErasing) g_pulled = true;
  };
  binsort::RunEnv env;
  env.clock = &r.clock;
  env.host_folder = platform::WindowsPath(r.dir.path()) + u"\\";
  EXPECT_EQ(binsort::S_SortMain(&r.in, SimHost::ProgressCallback, PulledCommand, Token(), env), 0);
  g_pulled = false;
  EXPECT_EQ(r.FinalStatus() & 0xBF, kDeviceLostAtExit);
}

// One callback pair per run: pair N records the ports it was called for.
std::mutex g_seen_mu;
std::vector<std::set<std::uint8_t>> g_seen(8);
template <int N>
void SeenProgress(std::uint8_t port, std::uint8_t target, std::uint8_t* status, float fraction) {
  {
    std::lock_guard<std::mutex> lock(g_seen_mu);
    g_seen[N].insert(port);
  }
  SimHost::ProgressCallback(port, target, status, fraction);
}
template <int N>
int SeenCommand(std::uint32_t user, std::uint8_t target, SptiCommand* command, int timeout,
                std::uint8_t port) {
  {
    std::lock_guard<std::mutex> lock(g_seen_mu);
    g_seen[N].insert(port);
  }
  return SimHost::CommandCallback(user, target, command, timeout, port);
}
struct Pair {
  DgProgressCallback progress;
  DgCmdCallback command;
};
const Pair kPairs[8] = {{SeenProgress<0>, SeenCommand<0>}, {SeenProgress<1>, SeenCommand<1>},
                        {SeenProgress<2>, SeenCommand<2>}, {SeenProgress<3>, SeenCommand<3>},
                        {SeenProgress<4>, SeenCommand<4>}, {SeenProgress<5>, SeenCommand<5>},
                        {SeenProgress<6>, SeenCommand<6>}, {SeenProgress<7>, SeenCommand<7>}};

// Ports sorting at once give the sort-out of a run alone, and each run calls only the
// callbacks it was given.
TEST(SortRun, PortsSortAtOnceLikeAlone) {
  sim::SortFaults faults;
  faults.factory_bad = {3, 20};
  faults.ready_busy = {{9, 2}};
  faults.weak_pages = {{{12, 5}, 30}};
  SortCall alone(NormalFlash(), faults);
  ASSERT_EQ(alone.Sort(), 1);
  for (std::size_t ports : {2u, 8u}) {
    for (auto& seen : g_seen) seen.clear();
    std::vector<std::unique_ptr<SortCall>> runs;
    for (std::size_t p = 0; p < ports; ++p)
      runs.push_back(std::make_unique<SortCall>(NormalFlash(), faults, static_cast<std::uint8_t>(p)));
    std::vector<std::uint8_t> results(ports, 0xFF);
    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < ports; ++p)
      threads.emplace_back([&, p] {
        SortCall& r = *runs[p];
        binsort::RunEnv env;
        env.clock = &r.clock;
        env.seed = 7;
        env.host_folder = platform::WindowsPath(r.dir.path()) + u"\\";
        results[p] = binsort::S_SortMain(&r.in, kPairs[p].progress, kPairs[p].command, Token(), env);
      });
    for (std::thread& th : threads) th.join();
    for (std::size_t p = 0; p < ports; ++p) {
      EXPECT_EQ(results[p], 1) << p;
      EXPECT_TRUE(runs[p]->so == alone.so) << "port " << p << " of " << ports;
      EXPECT_EQ(g_seen[p], std::set<std::uint8_t>{static_cast<std::uint8_t>(p)}) << p;
    }
  }
}

// The library as the engine loads it, by both names: a flash without bad blocks sorts
// (no step of such a run waits), the version export leaves the buffer alone and die
// sorting answers 0.
TEST(SortLibraryRun, SortsThroughTheExportsByBothNames) {
  using VersionFn = void (*)(char*);
  using DieSortFn = std::uint8_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, const char*);
  for (const char16_t* name : {u"BinSort_K537.dll", u"BinSort_K537_B.dll"}) {
    std::unique_ptr<platform::SharedLibrary> lib = platform::SharedLibrary::Load(name);
    ASSERT_NE(lib, nullptr);
    auto version = lib->Function<VersionFn>("__GetBinSortVersion");
    auto die_sort = lib->Function<DieSortFn>("__DieSortMain");
    ASSERT_TRUE(version && die_sort);
    char buffer[100];
    std::memset(buffer, 0x5A, sizeof buffer);
    version(buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 0x5A));
    EXPECT_EQ(die_sort(1, 2, 3, Token()), 0);

    SortCall r(NormalFlash());
    EXPECT_EQ(r.SortThroughLibrary(*lib, 5, "sort_library_run_retry.bin"), 1);
    EXPECT_EQ(r.library_host->Progress().empty() ? 0 : r.library_host->Progress().back().status, kDone);
    EXPECT_EQ(r.so[0x801], 64);  // pages per block
    EXPECT_EQ(r.so[0x90D], 32);  // good blocks
    std::string wrong(Token());
    wrong[0] = 'x';
    EXPECT_EQ(r.SortThroughLibrary(*lib, 6, "sort_library_run_retry.bin", wrong.c_str()), 0);
  }
}

// A share mapping of the right size and owner-only access is the run's image; one of
// another size is left alone and the private copy is used.
TEST(SortRun, ShareMappingOfTheRightFormIsUsed) {
  struct Case {
    std::uint8_t port;
    std::size_t size;
    mode_t mode;
    bool used;
  };
  for (const Case& c : {Case{231, binsort::kShareImageBytes, 0600, true}, Case{232, 0x1000, 0600, false},
                        Case{233, binsort::kShareImageBytes + 1, 0600, false},
                        Case{234, binsort::kShareImageBytes, 0660, false}}) {
    const std::u16string name = u"SortingShare_" + platform::FromUtf8(std::to_string(c.port));
    std::unique_ptr<platform::SharedMemory> shm = platform::SharedMemory::OpenOrCreate(name, c.size);
    ASSERT_NE(shm, nullptr);
    ASSERT_EQ(::chmod(("/dev/shm" + platform::SharedMemoryName(name)).c_str(), c.mode), 0);
    auto* image = static_cast<std::uint8_t*>(shm->data());
    std::memset(image, 0xA5, c.size);
    sim::SortFaults faults;
    faults.factory_bad = {7};
    SortCall r(NormalFlash(), faults, c.port);
    r.in.bFlashType = 1;
    r.Settings("LogAtt=2\r\n");
    EXPECT_EQ(r.Sort(), 1) << int{c.port};
    if (!c.used) {
      EXPECT_EQ(Bytes(image, image + c.size), Bytes(c.size, 0xA5)) << int{c.port};
      const std::string dump = platform_test::ReadBytes(r.dir / "log" / ("Port" + std::to_string(c.port + 1)) / "Mergeall.bin");
      EXPECT_EQ(dump.size(), binsort::kShareImageBytes);
      continue;
    }
    const Bytes header = {'A', 'S', 'S', 'T', 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00,
                          0x00, 0x20, 0x00, 0x20, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(Bytes(image, image + 20), header);
    // Result flags: EF_NAND, no DFS, two bad-column bytes, no two-plane scan; exactly
    // one of bits 1 and 2.
    const std::uint8_t flags = image[0x20];
    EXPECT_EQ(flags & 0xE0, 0);
    EXPECT_TRUE(((flags & 0x06) == 0x02) || ((flags & 0x06) == 0x04)) << int{flags};
    EXPECT_EQ(image[0x18], 3);  // final ECC index
    EXPECT_EQ(image[0x19], 6);  // the accepted level
    EXPECT_EQ(image[0x83], 2);  // bad-column bytes
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 0x32)), binsort::S_GetVersionText());
    // The bitmaps were cleared (the scans then mark blocks in them), section 1 is left,
    // the tail holds the die flags and the CE count.
    EXPECT_EQ(std::count(image + 0x17000, image + 0x1F000, 0xA5), 0);
    EXPECT_EQ(std::count(image + 0x1D000 + 8, image + 0x1F000, 0), 0x2000 - 8);
    EXPECT_EQ(Bytes(image + 0x20000, image + 0x20010), Bytes(16, 0xA5));
    EXPECT_EQ(Bytes(image + 0x100001, image + 0x100041), Bytes(64, 0));
    EXPECT_EQ(image[0x100041], 1);
    EXPECT_EQ(image[0x100000], 0xA5);
    // The sort-out copies: 0x840 -> +0x1F880.
    EXPECT_EQ(Bytes(image + 0x1F880, image + 0x1F890), Bytes(r.so.begin() + 0x840, r.so.begin() + 0x850));
  }
}

// MLC flash with its lower and upper page tables: the page pre-test runs both page
// kinds before the scan, and the sort ends with the planted bad block.
TEST(SortRun, MlcFlashPreSortsAndSorts) {
  sim::SortFaults faults;
  faults.factory_bad = {3};
  faults.uncorrectable_pages = {{26, 0}, {26, 1}, {26, 2}, {26, 3}};
  SortCall r(NormalFlash(), faults);
  r.in.bPageType = 1;
  std::memset(r.so.data() + 0x000, 0x55, 8);  // lower pages: the even ones
  std::memset(r.so.data() + 0x800, 0xAA, 8);  // upper pages: the odd ones
  r.Settings("LogAtt=131\r\n");  // steps and details, unscrambled
  EXPECT_EQ(r.Sort(), 1);
  EXPECT_EQ(r.FinalStatus() & 0xBF, kDone);
  const std::string plain = platform_test::ReadBytes(r.dir / "log" / "Port01" / "slog.txt");
  EXPECT_NE(plain.find("PSP"), std::string::npos);
  EXPECT_NE(plain.find("PAP"), std::string::npos);
  EXPECT_LT(plain.find("PAP"), plain.find("Scan Blocks"));
  EXPECT_EQ(r.BadBlocks(), (std::vector<std::uint32_t>{3, 26}));
  EXPECT_EQ(r.so[0x90D], 30);
}

// ED3 TLC flash of 64 word lines (its three page tables the pages 3i, 3i + 1 and
// 3i + 2) with 64 SLC pages per block, on a drive of 192 pages per block.
void Ed3Tlc(SortCall& r) {
  r.in.bFlashType = 2;
  r.in.bPageType = 2;
  binsort::S_PutBE16(r.so.data() + sortout::kSlcPages, 64);
  for (int p = 0; p < 192; ++p) {
    std::uint8_t* table = r.so.data() + (p % 3 == 0 ? 0x000 : p % 3 == 1 ? 0x400 : 0x800);
    table[p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
  }
}

// ED3 TLC flash: the SLC and native page pre-tests, the TLC scan sequence and an
// SLC-mode table of 64 pages.
TEST(SortRun, Ed3TlcFlashSortsInSlcMode) {
  sim::FlashProfile flash = NormalFlash();
  flash.pages_per_block = 192;
  sim::SortFaults faults;
  faults.factory_bad = {3};
  SortCall r(flash, faults);
  Ed3Tlc(r);
  r.Settings("LogAtt=131\r\n");
  EXPECT_EQ(r.Sort(), 1);
  const std::string log = platform_test::ReadBytes(r.dir / "log" / "Port01" / "slog.txt");
  EXPECT_LT(log.find("PSLC"), log.find("PXLC"));
  EXPECT_NE(log.find("C_ScanBB_SMTLC"), std::string::npos);
  EXPECT_EQ(r.BadBlocks(), std::vector<std::uint32_t>{3});
  EXPECT_EQ(r.so[0x801], 64);  // SLC pages per block
  EXPECT_EQ(r.so[0x811] & 0x04, 0x04);  // an SLC-mode table
  EXPECT_EQ(r.so[0x90D], 31);
}

// The same ED3 TLC drive with a model whose SLC block table is built: the controller
// refuses the table's check, and the sort goes on to the native scan without the table
// and ends with a result.
TEST(SortRun, Ed3TlcFlashWhoseSlcTableCheckFailsStillSorts) {
  sim::FlashProfile flash = NormalFlash();
  flash.pages_per_block = 192;
  sim::SortFaults faults;
  faults.factory_bad = {3};
  faults.slc_table_check_fails = true;
  SortCall r(flash, faults);
  Ed3Tlc(r);
  r.so[sortout::kEd3Model] = 2;
  r.Settings("LogAtt=131\r\n");
  EXPECT_EQ(r.Sort(), 1);
  EXPECT_EQ(r.FinalStatus() & 0xBF, kDone);
  const std::string log = platform_test::ReadBytes(r.dir / "log" / "Port01" / "slog.txt");
  const std::size_t refused = log.find("SLC block table check failed");
  ASSERT_NE(refused, std::string::npos) << log;
  EXPECT_LT(log.find("C_ScanBB_SMTLC"), refused);
  EXPECT_NE(log.find("M_Scan_8", refused), std::string::npos);
  EXPECT_NE(log.find("Sort Done", refused), std::string::npos);
  EXPECT_EQ(r.BadBlocks(), std::vector<std::uint32_t>{3});
}

// The station's path: the engine's commands go through PortSentry's SCSI export to a
// simulated drive on a USB tree, and the sort ends as on the test host.
struct StationPath {
  const char16_t* path = nullptr;
  int (*issue)(const char16_t*, SptiCommand*, unsigned char*, unsigned short) = nullptr;
  std::vector<std::uint8_t> statuses;
};
StationPath* g_station = nullptr;
int StationCommand(std::uint32_t, std::uint8_t, SptiCommand* command, int timeout, std::uint8_t) {
  return g_station->issue(g_station->path, command, nullptr, static_cast<unsigned short>(timeout));
}
void StationProgress(std::uint8_t, std::uint8_t, std::uint8_t* status, float) { g_station->statuses.push_back(*status); }

TEST(SortStationRun, CommandsThroughThePortServices) {
  sim::SortFaults faults;
  faults.factory_bad = {3, 20};
  SortCall r(NormalFlash(), faults);
  std::shared_ptr<sim::Drive> drive = std::move(r.drive);
  sim::UsbTree tree;
  sim::ScopedBackends backends(tree);
  tree.AddHostController(2);
  sim::DeviceSpec spec;
  spec.serial = u"SORT0001";
  spec.target = drive;
  const sim::UsbTree::NodeId node = tree.PlugDevice(u"0-0-1", spec);
  const std::u16string path = tree.View(node)->luns[0].interface_path;
  auto lib = platform::SharedLibrary::Load(u"PortSentry.dll");
  ASSERT_NE(lib, nullptr);
  StationPath station;
  station.path = path.c_str();
  station.issue = lib->Function<decltype(station.issue)>("IssueScsiCmdBySpti");
  ASSERT_NE(station.issue, nullptr);
  g_station = &station;
  binsort::RunEnv env;
  env.clock = &r.clock;
  env.host_folder = platform::WindowsPath(r.dir.path()) + u"\\";
  EXPECT_EQ(binsort::S_SortMain(&r.in, StationProgress, StationCommand, Token(), env), 1);
  g_station = nullptr;
  ASSERT_FALSE(station.statuses.empty());
  EXPECT_EQ(station.statuses.back() & 0xBF, kDone);
  EXPECT_EQ(r.BadBlocks(), (std::vector<std::uint32_t>{3, 20}));
  EXPECT_EQ(r.so[0x90D], 30);
}

}  // namespace
