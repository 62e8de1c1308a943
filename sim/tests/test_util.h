// Helpers of the simulated drive's tests: a fake clock, a fake USB port, a small flash
// and one-call command execution.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/drive.h"

namespace sim_test {

using Bytes = std::vector<std::uint8_t>;

class FakeClock {
 public:
  std::chrono::steady_clock::time_point Now() const { return now_; }
  void Advance(std::chrono::milliseconds d) { now_ += d; }
  sim::SteadyClock Source() {
    return [this] { return Now(); };
  }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

class FakeHost : public sim::TargetHost {
 public:
  void Reenumerate() override {
    ++reenumerations;
    if (on_reenumerate) on_reenumerate();
  }
  void Unplug() override { ++unplugs; }

  std::atomic<int> reenumerations{0};
  std::atomic<int> unplugs{0};
  std::function<void()> on_reenumerate;
};

// 1 CE, 2 planes, 8 blocks per plane, 4 pages per block, 2 KiB pages (4 sectors), 64
// spare bytes: native pages of 8 sectors, 8 native blocks.
inline sim::FlashProfile TinyProfile() {
  sim::FlashProfile p;
  p.name = "tiny";
  p.flash_id = {0x98, 0x3A, 0x98, 0xA3, 0x76, 0x51, 0x08, 0x1C};
  p.ce_count = 1;
  p.planes = 2;
  p.blocks_per_plane = 8;
  p.pages_per_block = 4;
  p.page_sectors = 4;
  p.spare_bytes = 64;
  p.ecc_limit_bits = 40;
  p.unhealthy_bits = 30;
  return p;
}

struct Result {
  sim::ScsiReply reply;
  Bytes data;
};

inline Result Exec(sim::Drive& drive, const Bytes& cdb, sim::DataDirection dir = sim::DataDirection::kNone,
                  Bytes data = {}) {
  Result r;
  r.reply = drive.Execute(cdb, dir, data, 20);
  r.data = std::move(data);
  return r;
}

inline Result In(sim::Drive& drive, const Bytes& cdb, std::size_t n) {
  return Exec(drive, cdb, sim::DataDirection::kIn, Bytes(n, 0xEE));
}

inline Result Out(sim::Drive& drive, const Bytes& cdb, Bytes data) {
  return Exec(drive, cdb, sim::DataDirection::kOut, std::move(data));
}

inline bool Good(const Result& r) { return r.reply.completed && r.reply.status == 0; }

inline sim::Sense SenseOf(const sim::ScsiReply& r) { return sim::Sense{r.sense[2], r.sense[12], r.sense[13]}; }

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The test drive: tiny flash, fake clock, fake host attached.
// Boot data naming two swap-code copies (entries (0, 6) and (0, 7)); card mode 4.
inline void InstallSwapCode(sim::DriveState& s, bool first_copy = true, bool second_copy = true) {
  s.boot_data[0] = 4;
  s.boot_data[294] = 1;
  const Bytes table = {0x00, 0x06, 0x00, 0x07};
  std::copy(table.begin(), table.end(), s.boot_data.begin() + 340);
  Bytes header(512, 0);
  const Bytes tag = {0xD2, 's', 'W', 'a', 'P', 0x00, 0x00};
  std::copy(tag.begin(), tag.end(), header.begin());
  if (first_copy) sim::ProgramNativePage(s, 6, 0, 0, header, Bytes(4096, 0x21));
  if (second_copy) sim::ProgramNativePage(s, 7, 0, 0, header, Bytes(4096, 0x21));
}

// A CIS page (header 0x97 "CIS") as page `page` of native block 3, which boot
// data bytes 336-337 name as the CIS block; the last one written is in use.
inline void PutCisPage(sim::DriveState& s, const std::array<std::uint8_t, sim::kCisBytes>& cis,
                       std::uint32_t page = 0) {
  s.boot_data[336] = 0;
  s.boot_data[337] = 3;
  s.boot_data[338] = s.boot_data[339] = 0xFF;
  Bytes header(512, 0);
  header[0] = 0x97;
  header[2] = 'C';
  header[3] = 'I';
  header[4] = 'S';
  sim::ProgramNativePage(s, 3, page, 0, header, cis);
}

struct TestDrive {
  explicit TestDrive(sim::DriveConfig cfg = {}) {
    if (cfg.profile.name.empty()) cfg.profile = TinyProfile();
    cfg.clock = clock.Source();
    std::string error;
    drive = sim::Drive::Create(std::move(cfg), &error);
    EXPECT_TRUE(drive) << error;
    drive->AttachHost(&host);
  }
  ~TestDrive() {
    if (drive) drive->AttachHost(nullptr);
  }
  sim::Drive& operator*() { return *drive; }
  sim::Drive* operator->() { return drive.get(); }

  FakeClock clock;
  FakeHost host;
  std::unique_ptr<sim::Drive> drive;
};

inline const Bytes kTestInitCode = Text("TESTINIT");

// Runs an init code the drive knows at 0x9000 (kind kInitMain) so that flash
// commands work.
inline void MakeFlashReady(sim::Drive& drive) {
  drive.RegisterInitBehaviour(sim::InitCodeKind::kInitMain,
                              sim::ExecMatch{std::nullopt, 0x9000, std::nullopt, kTestInitCode},
                              sim::behaviour::Succeed());
  Bytes code = kTestInitCode;
  code.resize(512, 0);
  const Result r = Out(drive, {0xE0, 0x03, 0x90, 0x00, 0, 0, 0, 0, 0x01, 0, 0, 0, 0}, code);
  ASSERT_TRUE(Good(r));
}

// CDB of a native-page read or write (10 bytes, as the station sends it).
inline Bytes VxCdb(std::uint8_t op, std::uint8_t zone, std::uint8_t block, std::uint16_t page, std::uint8_t n,
                   std::uint8_t sector = 0, std::uint8_t mode = 0x08) {
  return {0xE0, op, 0x00, zone, block, static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page), mode,
          n, sector};
}

}  // namespace sim_test
