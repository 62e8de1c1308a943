// Shared set-up of the formatter tests: the environment with a fixed clock, default
// parameter records and the standard checkers run on images of a MemDisk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "env.h"
#include "mem_disk.h"
#include "run_tool.h"
#include "volfmt/volfmt.h"

namespace volfmt_test {

// 2024-05-17 13:45:30.250 local time.
volfmt::LocalTime FixedTime();
// FMT folder of the build, the fixed clock, "yes" to any question.
volfmt::FormatEnv TestEnv();

// All "choose" values, no copy, the volume up to the end of the device.
FatFmtParam FatDefaults(std::uint32_t device_sectors);
ExFatFmtParam ExFatDefaults(std::uint32_t device_sectors);
void SetTotal(FatFmtParam& p, std::uint64_t sectors);
void SetTotal(ExFatFmtParam& p, std::uint64_t sectors);
template <std::size_t N>
void SetLabel(char16_t (&field)[N], std::u16string_view text) {
  for (std::size_t i = 0; i < N; ++i) field[i] = i < text.size() ? text[i] : u'\0';
}

// True when the checker's output holds only its banner and its summary line.
bool CleanFsckFatOutput(const std::string& output);
bool CleanFsckExFatOutput(const std::string& output);

// Options for mtools on images whose geometry is not a whole number of tracks.
const std::vector<std::pair<std::string, std::string>>& MtoolsEnv();

}  // namespace volfmt_test

namespace volfmt_test {

// Runs the formatter on `disk` with its callbacks (raw_open routed to the disk).
int RunFormatFat(MemDisk& disk, const FatFmtParam& p, std::uint64_t start = 0,
                 std::uint64_t hidden = 0, const volfmt::FormatEnv& env = TestEnv());
int RunFormatExFat(MemDisk& disk, const ExFatFmtParam& p, std::uint64_t start = 0,
                   std::uint64_t hidden = 0, const volfmt::FormatEnv& env = TestEnv());

}  // namespace volfmt_test
