// Engines over a simulated drive's boot data in a temporary program folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dginit_k641/dginit_k641.h"
#include "engine_host.h"
#include "platform/fake_clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "program_folder.h"
#include "sim/drive.h"
#include "sim/flash_profile.h"

namespace dginit_k641::testing {

// Boot data of a drive of `profile` that the station's layout takes.
std::vector<std::uint8_t> LayoutBootData(const sim::FlashProfile& profile);

// A program folder of its own (dginit_common/testing/program_folder.h).
using dginit_common::testing::ProgramFolder;
using dginit_common::testing::ReadFault;

// A drive, its host and a record built from the drive's boot data.
struct EngineRig {
  explicit EngineRig(std::uint8_t port = 3, sim::FlashProfile profile = sim::StandardProfile(8, 1));

  std::unique_ptr<CDgInitK641> Make(const char16_t* mp_bin = u"MP_58201XYZ.bin", int remp = 0,
                                    const char16_t* tool_version = u"QV520 MP 1.0.0");

  // Makes the flash reachable the way a loaded init code does: runs a test code
  // at 0x9000 through the engine.
  static constexpr std::array<std::uint8_t, 8> kTestCode = {'T', 'E', 'S', 'T', 'C', 'O', 'D', 'E'};
  void RegisterTestCode();
  // Runs the test code through `engine` (after RegisterTestCode).
  static void RunTestCode(CDgInitK641& engine);
  // Describes the drive's flash in the host's BootInfo as 2 FS planes over one
  // native plane: 4 FS zones per CE (8 counted per plane), 8 native zones per CE
  // group, one zone per die, the drive's native page, flash type 1 of maker 0.
  void DescribeTwoFsPlanesOverOne();
  // Sectors of one native page of the drive's layout.
  std::uint32_t NativePageSectors();

  std::uint8_t port;
  platform::FakeClock clock;  // sleeps advance it at once
  ProgramFolder folder;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<TestHost> host;
  std::unique_ptr<HostRecord> record;
};

}  // namespace dginit_k641::testing
