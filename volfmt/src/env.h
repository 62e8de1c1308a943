// What a format call gets from its caller besides the parameter record: where the
// boot-code files are, the local time, the answer to the confirmation question and a
// buffer limit. The exports fill it with the real services; tests inject their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

namespace volfmt {

// Local calendar time, as the volume serial and the directory time stamps use it.
struct LocalTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

struct FormatEnv {
  // Folder of the boot-code, MBR and DOS system files ("./FMT/" beside the program).
  std::filesystem::path fmt_folder;
  std::function<LocalTime()> now;
  // Asked when the record's confirm byte is set; true = go on with the format.
  std::function<bool(std::u16string_view question)> confirm;
  // Buffers larger than this count as failed allocations (lets tests reach -2).
  std::size_t buffer_limit = std::numeric_limits<std::size_t>::max();
};

// The environment of the exports: "FMT" in the program folder, the system's local
// time and a question on the console.
FormatEnv DefaultFormatEnv();

// Allocates `bytes` zeroed bytes into `out`; false when over the limit or out of memory.
bool AllocateBuffer(const FormatEnv& env, std::vector<std::uint8_t>& out, std::size_t bytes);

}  // namespace volfmt
