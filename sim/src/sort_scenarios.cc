// The sorting scenarios of sim/sort_scenarios.h. Each flash has two planes of 16
// blocks on one CE (32 blocks: block b is plane b % 2), 4 sectors of 512 bytes a page
// and a correction strength of 40 bits a frame. The truth of each scenario follows
// from its faults:
//   - a factory-bad block fails every erase and program: bad everywhere;
//   - an erase that answers "bad" or "long" makes the block bad everywhere;
//   - 60 base bits a frame are above the strength in both accesses: bad everywhere
//     (45 bits too);
//   - native pages above the scan threshold (24 bits by default) are bad natively, at
//     it still good;
//   - a read that fails decodes nothing: its block is bad;
//   - failing word lines (native access only) over most of a block: bad natively;
//   - a block the SLC cache absorbs reads blank while the cache test programs it and
//     normally afterwards: good;
//   - a read-retry word line decodes natively only with its good item: good, with retry;
//   - an erase status failure leaves the block usable: good;
//   - the firmware tries its read-retry items on every page that does not decode: on
//     the 60-bit blocks in both accesses, on the failing word lines natively.
#include "sim/sort_scenarios.h"

namespace sim {

namespace {

FlashProfile SmallFlash(const std::string& name, std::array<std::uint8_t, 8> id, std::uint16_t pages,
                        FlashModelKey model) {
  FlashProfile p;
  p.name = name;
  p.flash_id = id;
  p.ce_count = 1;
  p.planes = 2;
  p.blocks_per_plane = 16;
  p.pages_per_block = pages;
  p.page_sectors = 4;
  p.spare_bytes = 64;
  p.ecc_limit_bits = 40;
  p.unhealthy_bits = 30;
  p.model = model;
  return p;
}

void FailingWordLines(SortFaults& f, std::uint32_t block, std::uint16_t from, std::uint16_t to) {
  for (std::uint16_t w = from; w < to; ++w) f.failing_word_lines.insert({block, w});
}

// Micron B16: 2,304 pages on 792 word lines of its own layout, 768 SLC pages.
//   block 3   factory bad                       -> bad everywhere
//   block 6   60 bits a frame, both accesses    -> bad everywhere
//   block 9   erase answers "long"              -> bad everywhere, RB long
//   block 5   word lines 100..599 fail natively -> bad natively
//   block 7   absorbed by the SLC cache         -> good
//   block 12  word line 200 decodes with item 1 -> good, with retry
//   block 14  erase status failure              -> good, status-fail
SortScenario MicronB16() {
  SortScenario s;
  s.name = "Micron B16";
  s.flash = SmallFlash(s.name, {0x2C, 0xC4, 0x08, 0x32, 0xA6, 0x00, 0x00, 0x00}, 2304, {0x08, 2, false, 0, 768});
  s.boot = {2, 2, 768, 2};
  SortFaults& f = s.faults;
  f.factory_bad = {3};
  f.base_errors = {{6, {60, 60}}};
  f.ready_busy = {{9, 3}};
  FailingWordLines(f, 5, 100, 600);
  f.slc_cache_blocks = {7};
  f.retry_items = 4;
  f.retry_word_lines[{12, 200}] = SortRetryPage{90, {90, 8}};
  f.erase_status_fail = {14};
  s.truth.bad_everywhere = {3, 6, 9};
  s.truth.bad_native = {5};
  s.truth.rb_long = {9};
  s.truth.status_fail = {14};
  s.truth.slc_cache = {7};
  s.truth.retry_slc = {6};
  s.truth.retry_native = {5, 6, 12};
  s.truth.good_with_retry = {12};
  return s;
}

// Micron N18: 3,072 pages on 792 word lines of four pages, 768 SLC pages.
//   block 4   factory bad                       -> bad everywhere
//   block 13  60 bits a frame, both accesses    -> bad everywhere
//   block 11  erase answers "bad"               -> bad everywhere
//   block 8   word lines 50..700 fail natively  -> bad natively
//   block 20  absorbed by the SLC cache         -> good
SortScenario MicronN18() {
  SortScenario s;
  s.name = "Micron N18";
  s.flash = SmallFlash(s.name, {0x2C, 0xD4, 0x0C, 0x32, 0xA6, 0x00, 0x00, 0x00}, 3072, {0x10, 2, false, 0, 768});
  s.boot = {2, 2, 768, 2};
  SortFaults& f = s.faults;
  f.factory_bad = {4};
  f.base_errors = {{13, {60, 60}}};
  f.ready_busy = {{11, 2}};
  FailingWordLines(f, 8, 50, 700);
  f.slc_cache_blocks = {20};
  f.retry_items = 4;
  s.truth.bad_everywhere = {4, 11, 13};
  s.truth.bad_native = {8};
  s.truth.slc_cache = {20};
  s.truth.retry_slc = {13};
  s.truth.retry_native = {8, 13};
  return s;
}

// Toshiba TLC of 768 pages: 256 word lines of three pages, 256 SLC pages, a read
// parameter at address 0x23 that starts at 0x90 and reads best at 0xA5.
//   block 2   factory bad                       -> bad everywhere
//   block 11  60 bits a frame, both accesses    -> bad everywhere
//   block 6   word lines 10..250 fail natively  -> bad natively
//   block 17  erase answers "long"              -> bad everywhere, RB long
//   best read parameter 0xA5
SortScenario Toshiba768() {
  SortScenario s;
  s.name = "Toshiba 768-page";
  s.flash = SmallFlash(s.name, {0x98, 0x3C, 0x99, 0xB3, 0x7A, 0xF2, 0x00, 0x00}, 768, {0, 0, false, 2, 256});
  s.boot = {2, 2, 256, 0};
  SortFaults& f = s.faults;
  f.factory_bad = {2};
  f.base_errors = {{11, {60, 60}}};
  FailingWordLines(f, 6, 10, 250);
  f.ready_busy = {{17, 3}};
  f.retry_items = 4;
  f.read_param = SortFaults::ReadParam{0x23, 0x90, 0xA5};
  s.truth.bad_everywhere = {2, 11, 17};
  s.truth.bad_native = {6};
  s.truth.rb_long = {17};
  s.truth.retry_slc = {11};
  s.truth.retry_native = {6, 11};
  s.truth.best_read_param = 0xA5;
  return s;
}

// Hynix TLC of 1,152 pages: 384 word lines of three pages (generation code 8), 384 SLC
// pages, a read parameter at address 0x87 that starts at 0x50 and reads best at 0x64.
//   block 1   factory bad                       -> bad everywhere
//   block 18  60 bits a frame, both accesses    -> bad everywhere
//   block 25  word lines 20..360 fail natively  -> bad natively
//   block 29  erase status failure              -> good, status-fail
//   best read parameter 0x64
SortScenario Hynix() {
  SortScenario s;
  s.name = "Hynix";
  s.flash = SmallFlash(s.name, {0xAD, 0x5E, 0x28, 0x22, 0x10, 0x90, 0x00, 0x00}, 1152, {0, 7, false, 8, 384});
  s.boot = {2, 2, 384, 7};
  SortFaults& f = s.faults;
  f.factory_bad = {1};
  f.base_errors = {{18, {60, 60}}};
  FailingWordLines(f, 25, 20, 360);
  f.erase_status_fail = {29};
  f.retry_items = 4;
  f.read_param = SortFaults::ReadParam{0x87, 0x50, 0x64};
  s.truth.bad_everywhere = {1, 18};
  s.truth.bad_native = {25};
  s.truth.status_fail = {29};
  s.truth.retry_slc = {18};
  s.truth.retry_native = {18, 25};
  s.truth.best_read_param = 0x64;
  return s;
}

// A Normal (SLC) flash of 64 pages whose every frame reads 45 bits, above the
// strength of 40: no page decodes, so no block is good. It reads every page natively,
// so both bases are 45. No erase fails.
//   blocks 0..31  45 bits a frame                -> bad everywhere
SortScenario NormalUncorrectable() {
  SortScenario s;
  s.name = "Normal uncorrectable";
  s.flash = SmallFlash(s.name, {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0x00, 0x00, 0x00}, 64, {});
  s.boot = {0, 0, 0, 0};
  s.faults.slc_base = 45;
  s.faults.native_base = 45;
  for (std::uint32_t b = 0; b < 32; ++b) s.truth.bad_everywhere.insert(b);
  return s;
}

// Toshiba TLC of 192 pages: 64 word lines of three pages, 64 SLC pages. Native pages
// read around the scan threshold a sort of a 40-bit flash uses by default (24 bits):
//   block 5   23 bits a frame natively          -> good
//   block 6   24 bits a frame natively          -> good (the threshold still decodes)
//   block 7   25 bits a frame natively          -> bad natively
SortScenario Toshiba192() {
  SortScenario s;
  s.name = "Toshiba 192-page";
  s.flash = SmallFlash(s.name, {0x98, 0xDE, 0x98, 0x92, 0x72, 0x56, 0x00, 0x00}, 192, {0, 0, false, 2, 64});
  s.boot = {2, 2, 64, 0};
  SortFaults& f = s.faults;
  f.base_errors = {{5, {1, 23}}, {6, {1, 24}}, {7, {1, 25}}};
  f.retry_items = 4;
  s.truth.bad_native = {7};
  return s;
}

// A Normal flash of 64 pages with a read that fails once (the drive stays present):
//   block 12  the first list read of page 5 fails  -> bad everywhere (a failed read
//             decodes nothing)
SortScenario NormalFailedRead() {
  SortScenario s;
  s.name = "Normal failed read";
  s.flash = SmallFlash(s.name, {0x2C, 0x84, 0x64, 0x3C, 0xA5, 0x00, 0x00, 0x00}, 64, {});
  s.boot = {0, 0, 0, 0};
  s.faults.failed_reads.push_back({0x33, 12, 5, 0, 0});
  s.truth.bad_everywhere = {12};
  return s;
}

}  // namespace

std::vector<std::string> SortScenarioNames() {
  return {"Micron B16",           "Micron N18",       "Toshiba 768-page",   "Hynix",
          "Normal uncorrectable", "Toshiba 192-page", "Normal failed read"};
}

std::optional<SortScenario> FindSortScenario(const std::string& name) {
  for (SortScenario (*make)() :
       {MicronB16, MicronN18, Toshiba768, Hynix, NormalUncorrectable, Toshiba192, NormalFailedRead}) {
    SortScenario s = make();
    if (s.name == name) return s;
  }
  return std::nullopt;
}

}  // namespace sim
