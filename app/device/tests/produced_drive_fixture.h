// A simulated drive that an earlier MP produced: boot data with the swap-code
// table, two swap-code copies on flash (the drive boots its swap code), and the
// first CIS block with its bad-block information pages and a CIS copy.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "boot_data_fixture.h"
#include "sim/system_area.h"
#include "sim_port_fixture.h"

namespace qv::device::testing {

// One flash and the card mode that uses it: 16 native blocks of 8 sectors
// (4,096 data bytes) per native page.
struct ProducedFlash {
  const char* name;
  std::uint8_t ces;
  std::uint16_t pages_per_block;  // physical
  std::uint8_t card_mode;         // 4: one way, two planes; 5: two ways, two planes
  std::uint16_t NativePages() const { return pages_per_block * (card_mode == 5 ? 2 : 1); }
};
inline constexpr ProducedFlash kOneWayFlash{"one way", 1, 8, 4};
inline constexpr ProducedFlash kTwoWayFlash{"two ways", 2, 16, 5};

inline constexpr std::uint8_t kCisBlock1 = 2;
inline constexpr std::uint8_t kCisBlock2 = 3;
inline constexpr std::uint8_t kPageSectors = 8;
inline constexpr std::uint32_t kPageDataBytes = kPageSectors * 512u;

inline sim::FlashProfile ProducedProfile(const ProducedFlash& f) {
  sim::FlashProfile p = SmallFlash(f.ces);
  p.name = f.name;
  p.planes = 2;
  p.blocks_per_plane = 16;
  p.pages_per_block = f.pages_per_block;
  p.page_sectors = 4;
  return p;
}

// Boot data of the produced drive: CIS blocks 2 and 3, erase mode bit 0 from
// byte 32, no mode flag from byte 35, pages per block from bytes 52-53.
inline std::vector<std::uint8_t> ProducedBootData(const ProducedFlash& f,
                                                  const sim::SwapCodeArea& area) {
  std::vector<std::uint8_t> boot = ValidBootData(f.card_mode, 2, kPageSectors + 1);
  boot[32] = 0x40;
  boot[35] = 0x00;
  boot[38] = 0x00;
  boot[52] = static_cast<std::uint8_t>(f.NativePages() >> 8);
  boot[53] = static_cast<std::uint8_t>(f.NativePages());
  boot[57] = kPageSectors;
  boot[58] = kPageSectors;
  boot[336] = 0;
  boot[337] = kCisBlock1;
  boot[338] = 0;
  boot[339] = kCisBlock2;
  boot[82] = 0;
  boot[83] = 0;
  std::fill(boot.begin() + 1280, boot.begin() + 2048, 0xFF);  // hidden free queue
  sim::SetSwapCodeArea(boot, area);
  return boot;
}

// Two copies of one block each in blocks 4 and 5; a five-page image.
inline sim::SwapCodeArea TwoCopies() {
  sim::SwapCodeArea area;
  area.copies = 2;
  area.blocks_per_copy = 1;
  area.table = {{0, 4}, {0, 5}};
  area.image_sectors = 5 * kPageSectors;
  area.page_sectors = kPageSectors;
  return area;
}

inline std::vector<std::uint8_t> SwapImage(std::uint16_t sectors) {
  std::vector<std::uint8_t> image(sectors * 512u);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// The CIS of the drive: byte 2 = `mode_bits` (bit 0 erase, bit 1 write, bit 2
// read mode flag 0x08).
inline std::array<std::uint8_t, 1024> ProducedCis(std::uint8_t mode_bits) {
  std::array<std::uint8_t, 1024> cis{};
  cis[2] = mode_bits;
  cis[64] = 0x00;
  cis[65] = 0x80;
  return cis;
}

class ProducedDriveFixture : public SimPortFixture {
 protected:
  struct Produced {
    ProducedFlash flash = kOneWayFlash;
    sim::SwapCodeArea area = TwoCopies();
    bool first_copy = true;
    bool second_copy = true;
    sim::BadBlockInfo bad{};
    std::uint8_t cis_mode_bits = 0x01;
  };

  // Plugs the drive on `port`, writes its system area and powers it on.
  void PlugProduced(int port, const Produced& p) {
    sim::DriveConfig config = Config(p.flash.ces);
    config.profile = ProducedProfile(p.flash);
    config.boot_data = ProducedBootData(p.flash, p.area);
    ASSERT_TRUE(PlugDrive(port, config));
    const auto image = SwapImage(p.area.image_sectors);
    drive_->WithState([&](sim::DriveState& s) {
      if (p.first_copy) {
        ASSERT_EQ(sim::WriteSwapCodeCopy(s, 0, image), sim::NandResult::kOk);
      }
      if (p.second_copy) {
        ASSERT_EQ(sim::WriteSwapCodeCopy(s, p.area.blocks_per_copy, image), sim::NandResult::kOk);
      }
      ASSERT_EQ(sim::WriteBadBlockInfo(s, p.bad), sim::NandResult::kOk);
      ASSERT_EQ(sim::WriteCisCopy(s, 4, ProducedCis(p.cis_mode_bits)), sim::NandResult::kOk);
    });
    drive_->PowerCycle();
  }

  bool Erased(std::uint8_t block) {
    return drive_->WithState([&](sim::DriveState& s) { return sim::NativeBlockErased(s, block); });
  }

  // The CDBs of vendor operation `op` sent so far.
  std::vector<std::vector<std::uint8_t>> CdbsOf(std::uint8_t op) const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& cdb : recorder_->Cdbs())
      if (cdb.size() > 1 && cdb[0] == 0xE0 && cdb[1] == op) out.push_back(cdb);
    return out;
  }


 public:
  // Vendor operation `op` fails `times` times (0: always) after `skip` passes.
  void FailOp(std::uint8_t op, std::uint32_t skip = 0, std::uint32_t times = 1,
              std::optional<std::uint32_t> address = std::nullopt) {
    sim::FaultRule rule;
    rule.op = op;
    rule.skip = skip;
    rule.times = times;
    rule.address = address;
    drive_->AddFault(rule);
  }
};

}  // namespace qv::device::testing
