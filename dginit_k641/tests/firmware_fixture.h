// Containers and firmware files for the engine's image tests, made with our
// container builder in the rig's program folder under "Bin\".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "byte_patterns.h"
#include "engine_fixture.h"
#include "unified_bin_builder.h"

namespace dginit_k641::testing {

using dginit_common::testing::Bytes;
using dginit_common::testing::Pattern;
using dginit_common::testing::Tagged;

inline qv::tools::ContainerBin CodeBin(std::u16string name, const std::vector<qv::tools::CodeEntrySpec>& entries) {
  qv::tools::Built built = qv::tools::BuildCodeBin("MCODE", entries);
  EXPECT_TRUE(built.ok()) << built.error;
  return {std::move(name), std::move(built.bytes)};
}

inline qv::tools::ContainerBin NamedBin(const std::u16string& name, std::size_t body = 64) {
  qv::tools::Built built = qv::tools::BuildNamedBin(name, Pattern(body, 3));
  EXPECT_TRUE(built.ok()) << built.error;
  return {name, std::move(built.bytes)};
}

inline Bytes Container(const std::vector<qv::tools::ContainerBin>& bins) {
  qv::tools::Built built = qv::tools::BuildContainer(bins);
  EXPECT_TRUE(built.ok()) << built.error;
  return built.bytes;
}

// The rig with its firmware folder "Bin\" beside the settings.
struct FirmwareRig : EngineRig {
  explicit FirmwareRig(sim::FlashProfile profile = sim::StandardProfile(8, 1)) : EngineRig(3, profile) {
    std::filesystem::create_directories(folder.native() / "Bin");
  }

  // An engine whose bin folder is "Bin\" and container "MP.bin".
  std::unique_ptr<CDgInitK641> MakeEngine(const char16_t* mp_bin = u"MP.bin") {
    auto engine = Make(mp_bin);
    engine->m_pszBinPath = u"Bin\\";
    return engine;
  }
  void WriteFile(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(folder.native() / "Bin" / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::u16string Path(const std::string& name) const { return folder.windows() + u"Bin\\" + platform::FromUtf8(name); }
};

}  // namespace dginit_k641::testing
