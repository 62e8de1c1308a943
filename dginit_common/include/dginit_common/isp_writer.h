// The swap-code writer both engines run over their own address forms: the
// listed blocks erased, the primary and backup copies written image page after
// image page (a 0xD2 "SWAP" header sector, then data sectors), random pages to
// the end of the first block, every image page read back (data first, header
// last) with one re-read after a pause, a second attempt after a failure, the
// dummy write page mode, and the end rule over both copies.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dginit_common/random_bytes.h"
#include "platform/clock.h"
#include "shared/dginit_records.h"

namespace dginit_common::isp {

inline constexpr std::uint8_t kStepWriteIsp = 37;
inline constexpr std::uint8_t kStepWriteBackupIsp = 38;

// Where one page goes: the block list entry as the engine keeps it, the page
// in that block and the first sector (the plane's column).
struct PagePlace {
  std::uint16_t entry = 0;
  std::uint16_t page = 0;
  std::uint8_t column = 0;
};

// What the writer needs of its engine: the native page commands in the engine's
// address form, the dummy page rows, progress and traces.
class Flash {
 public:
  virtual ~Flash() = default;
  virtual bool WritePage(const PagePlace& place, std::uint8_t mode, std::uint8_t* data, std::uint8_t sectors) = 0;
  virtual bool ReadPage(const PagePlace& place, std::uint8_t mode, std::uint8_t* data, std::uint8_t sectors) = 0;
  virtual void EraseBlock(std::uint16_t entry) = 0;
  // The native page row of dummy-mode image row `k`.
  virtual std::uint16_t DummyPageIndex(std::uint16_t k) = 0;
  // True when the host answered stop to a progress report of `fraction`.
  virtual bool Stopped(float fraction) = 0;
  virtual void Trace(std::u16string_view text) = 0;
};

// One run's layout and the rules in which the two generations differ.
struct Layout {
  // The swap-code block list as the engine stores it (16 or 32 entries); an
  // entry whose high byte is 0xFF ends it: pages there fail to write and read.
  // The backup starts at entry `blocks`.
  std::span<const std::uint16_t> list;
  std::uint32_t blocks = 0;
  bool backup = false;        // the first attempt writes the backup copy
  bool later_backup = false;  // the second attempt and the dummy mode write it anyway
  std::uint32_t data_sectors = 0;      // data sectors of an image page
  std::uint32_t column_sectors = 0;    // sectors between two planes' columns
  std::uint32_t transfer_sectors = 0;  // sectors one page command moves (header included)
  std::uint32_t planes = 1;            // image pages per flash page
  std::uint32_t pages_per_block = 0;   // of the normal layout
  std::uint32_t dummy_pages_per_block = 0;
  std::uint32_t image_pages = 0;
  std::uint8_t mode = 0;               // page command mode of image pages
  std::uint8_t first_page_mode = 0;    // ORed into the mode of image page 0
  bool dummy_write = false;
  std::uint32_t progress_every = 0;
  float progress_fraction = 0;
  // The second attempt and the dummy mode compare headers too.
  bool later_headers = false;
  // A failed image page ends the copy's image pages, a failed dummy page the
  // rest of its flash page (else the writing goes on).
  bool stop_at_failed_write = false;
};

// Writes both copies of `image` (its bytes past the image pages are not read);
// `status` ends as the run's result: {0, 37, 2} after a stop, {0, 37, error}
// when no copy was good, else {1, 38 when the primary was good else 37, 0}.
void WriteSwapCode(Flash& flash, const Layout& layout, std::span<const std::uint8_t> image, platform::Clock& clock,
                   RandomBytes& random, DgInitStatus& status);

}  // namespace dginit_common::isp
