#include "dginit_common/isp_writer.h"

#include <algorithm>
#include <cstring>

#include "dginit_common/buffers.h"

namespace dginit_common::isp {
namespace {

constexpr std::uint32_t kSector = 512;
constexpr platform::Millis kReReadPause{1000};
constexpr std::uint8_t kHeaderCompareBytes = 8;

struct Writer {
  enum class Outcome { kGood, kFailed, kStopped };
  // Where a page goes: its row (page row counter) and plane.
  struct Place {
    std::uint32_t row = 0;
    std::uint32_t plane = 0;
  };
  // The texts and step of one copy's failures.
  struct CopyTexts {
    const char16_t* write;
    const char16_t* read;
    const char16_t* compare_first;   // attempt 1
    const char16_t* compare_second;  // attempt 2 and the dummy write mode
    std::uint8_t write_step;
  };
  static constexpr CopyTexts kPrimary{u"[DoWriteISP] VX Write Failed!\n", u"[DoWriteISP] VX Read Failed!\n",
                                      u"[DoWriteISP] Compare Failed!\n", u"[DoWriteISP] Compare Failed\n",
                                      kStepWriteIsp};
  static constexpr CopyTexts kBackup{u"[DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - VX Write Failed!\n",
                                     u"[DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - VX Read Failed!\n",
                                     u"[DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - Compare Failed!\n",
                                     u"[DoWriteISP] STEP_WRITE_BACKUP_ISP_BLOCK - Compare Failed!\n",
                                     kStepWriteBackupIsp};

  Flash& f;
  const Layout& l;
  std::span<const std::uint8_t> image;
  platform::Clock& clock;
  RandomBytes& random;
  DgInitStatus& status;
  std::vector<std::uint8_t> out;   // the page written: header sector, then data
  std::vector<std::uint8_t> back;  // the page read: data, then the status sector

  Outcome Stop() {
    status = {0, kStepWriteIsp, DG_USER_STOP};
    return Outcome::kStopped;
  }
  // False when the host asked to stop; asked before every `progress_every`-th page.
  bool KeepGoing(std::uint32_t page) {
    if (l.progress_every == 0 || page % l.progress_every != 0) return true;
    return !f.Stopped(l.progress_fraction);
  }

  void EraseListedBlocks() {
    for (const std::uint16_t entry : l.list) {
      if ((entry >> 8) == 0xFF) break;
      f.EraseBlock(entry);
    }
  }

  // The place of `p` in the copy whose blocks start at list entry `base`;
  // false when its block lies past the list or past its end.
  bool Address(std::uint32_t base, Place p, std::uint32_t per_block, PagePlace& a) const {
    const std::uint32_t index = base + p.row / per_block;
    if (index >= l.list.size() || (l.list[index] >> 8) == 0xFF) return false;
    a = {l.list[index], static_cast<std::uint16_t>(p.row % per_block),
         static_cast<std::uint8_t>(p.plane * l.column_sectors)};
    return true;
  }

  // Fills `out` with image page `n`: its header and data sectors.
  void BuildImagePage(std::uint32_t n, std::uint32_t row, std::uint32_t per_block) {
    std::fill(out.begin(), out.end(), 0);
    out[0] = 0xD2;
    std::memcpy(&out[1], "SWAP", 4);
    out[5] = static_cast<std::uint8_t>(n);
    out[6] = static_cast<std::uint8_t>(row / per_block);
    const std::size_t page_bytes = std::size_t{l.data_sectors} * kSector;
    const std::size_t from = std::size_t{n} * page_bytes;
    if (from >= image.size()) return;
    const std::size_t count = std::min(page_bytes, image.size() - from);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from), count, out.begin() + kSector);
  }

  std::uint8_t ImageMode(std::uint32_t n) const {
    return static_cast<std::uint8_t>(l.mode | (n == 0 ? l.first_page_mode : 0));
  }

  bool WriteImagePage(std::uint32_t base, std::uint32_t n, Place p, std::uint32_t per_block) {
    PagePlace a{};
    if (!Address(base, p, per_block, a)) return false;
    BuildImagePage(n, p.row, per_block);
    return f.WritePage(a, ImageMode(n), out.data(), static_cast<std::uint8_t>(l.transfer_sectors));
  }

  bool WriteRandomPage(std::uint32_t base, Place p, std::uint32_t per_block) {
    PagePlace a{};
    if (!Address(base, p, per_block, a)) return false;
    random.Fill(out);
    return f.WritePage(a, 0, out.data(), static_cast<std::uint8_t>(l.transfer_sectors));
  }

  // Reads image page `n` back and compares its data (and with `headers` the
  // first bytes of its header), with one re-read after a pause: 0 equal, 1 not,
  // -1 when a read fails.
  int ReadBack(std::uint32_t base, std::uint32_t n, Place p, std::uint32_t per_block, bool headers) {
    PagePlace a{};
    if (!Address(base, p, per_block, a)) return -1;
    BuildImagePage(n, p.row, per_block);
    const std::size_t data_bytes = std::size_t{l.data_sectors} * kSector;
    const std::size_t header_at = (std::size_t{l.transfer_sectors} - 1) * kSector;
    for (int read = 0; read < 2; ++read) {
      if (!f.ReadPage(a, ImageMode(n), back.data(), static_cast<std::uint8_t>(l.transfer_sectors))) return -1;
      f.Trace(u"[DoWriteISP] Compare Data After Read!\n");
      if (!std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(data_bytes), out.begin() + kSector)) {
        if (read == 1) return 1;
        f.Trace(u"[DoWriteISP] Compare Data Failed, Read Again!\n");
        clock.Sleep(kReReadPause);
        continue;
      }
      if (!headers) return 0;
      f.Trace(u"[DoWriteISP] Compare BlockID After Read!\n");
      if (!std::equal(out.begin(), out.begin() + kHeaderCompareBytes,
                      back.begin() + static_cast<std::ptrdiff_t>(header_at))) {
        if (read == 1) return 1;
        f.Trace(u"[DoWriteISP] Compare BlockID Failed, Read Again!\n");
        clock.Sleep(kReReadPause);
        continue;
      }
      return 0;
    }
    return 1;
  }

  // Image page n of the normal layout: P pages per row.
  Place Normal(std::uint32_t n) const { return Place{n / l.planes, n % l.planes}; }

  // Attempt 1 on one copy: image pages, random pages to the end of the first
  // P x (pages per block) pages, then the read-back of data and headers. A
  // failure sets the status and ends the attempt.
  Outcome FirstAttempt(std::uint32_t base, const CopyTexts& t) {
    const auto failed = [&](const char16_t* text, std::uint8_t error, bool set_step) {
      f.Trace(text);
      status.xResult = 0;
      if (set_step) status.bStep = t.write_step;
      status.bErrorCode = error;
      return Outcome::kFailed;
    };
    std::uint32_t n = 0;
    for (; n < l.image_pages; ++n) {
      if (!KeepGoing(n)) return Stop();
      if (!WriteImagePage(base, n, Normal(n), l.pages_per_block)) return failed(t.write, DG_CMD_VX_WRITE_FAIL, true);
    }
    const std::uint32_t fill_end = l.planes * l.pages_per_block;
    for (std::uint32_t m = n; m < fill_end; ++m) {
      if (!KeepGoing(m)) return Stop();
      if (!WriteRandomPage(base, Normal(m), l.pages_per_block)) return failed(t.write, DG_CMD_VX_WRITE_FAIL, true);
    }
    for (std::uint32_t k = 0; k < n; ++k) {
      if (!KeepGoing(k)) return Stop();
      const int r = ReadBack(base, k, Normal(k), l.pages_per_block, true);
      if (r < 0) return failed(t.read, DG_CMD_VX_READ_FAIL, false);
      if (r > 0) return failed(t.compare_first, DG_READ_WRITE_COMPARE_FAIL, false);
    }
    return Outcome::kGood;
  }

  // Reads back the image pages at `placed`; a failure marks the copy.
  Outcome ReadBackCopy(std::uint32_t base, const std::vector<Place>& placed, std::uint32_t per_block,
                       const CopyTexts& t, bool failed) {
    for (std::uint32_t k = 0; k < placed.size(); ++k) {
      if (!KeepGoing(k)) return Stop();
      const int r = ReadBack(base, k, placed[k], per_block, l.later_headers);
      if (r == 0) continue;
      f.Trace(r < 0 ? t.read : t.compare_second);
      status.xResult = 0;
      status.bErrorCode = r < 0 ? DG_CMD_VX_READ_FAIL : DG_READ_WRITE_COMPARE_FAIL;
      return Outcome::kFailed;
    }
    return failed ? Outcome::kFailed : Outcome::kGood;
  }

  void WriteFailed(const CopyTexts& t) {
    f.Trace(t.write);
    status = {0, t.write_step, DG_CMD_VX_WRITE_FAIL};
  }

  // Attempt 2 on one copy: the image pages only, then their read-back.
  Outcome SecondAttempt(std::uint32_t base, const CopyTexts& t) {
    status.xResult = 1;
    bool failed = false;
    std::vector<Place> placed;
    for (std::uint32_t n = 0; n < l.image_pages; ++n) {
      if (!KeepGoing(n)) return Stop();
      placed.push_back(Normal(n));
      if (!WriteImagePage(base, n, Normal(n), l.pages_per_block)) {
        WriteFailed(t), failed = true;
        if (l.stop_at_failed_write) break;
      }
    }
    return ReadBackCopy(base, placed, l.pages_per_block, t, failed);
  }

  // The dummy write mode on one copy: the image pages in the rows that
  // DummyPageIndex gives, random pages in every other row of the block, then
  // the image pages read back from the rows they were written to.
  Outcome DummyWrite(std::uint32_t base, const CopyTexts& t) {
    status.xResult = 1;
    const std::uint32_t per_block = l.dummy_pages_per_block;
    bool failed = false;
    const auto random_row = [&](std::uint32_t row, std::uint32_t first_plane) {
      for (std::uint32_t plane = first_plane; plane < l.planes; ++plane)
        if (!WriteRandomPage(base, Place{row, plane}, per_block)) {
          WriteFailed(t), failed = true;
          if (l.stop_at_failed_write) return;
        }
    };
    std::vector<Place> placed;
    std::uint32_t row = 0;
    std::uint32_t last = 0;
    std::uint32_t written = 0;  // image pages written (or tried, at a failure that ends them)
    for (std::uint32_t p = 0; p < l.image_pages; ++p) {
      if (!KeepGoing(p)) return Stop();
      if (p % l.planes == 0) {
        last = p / l.planes;
        const std::uint32_t first = last == 0 ? 0 : f.DummyPageIndex(static_cast<std::uint16_t>(last - 1)) + 1u;
        row = f.DummyPageIndex(static_cast<std::uint16_t>(last));
        for (std::uint32_t r = first; r < row; ++r) random_row(r, 0);
      }
      const Place place{row, p % l.planes};
      placed.push_back(place);
      written = p + 1;
      if (!WriteImagePage(base, p, place, per_block)) {
        WriteFailed(t), failed = true;
        if (l.stop_at_failed_write) break;
      }
    }
    if (written % l.planes != 0) random_row(row, written % l.planes);
    const std::uint32_t rest = written == 0 ? 0 : f.DummyPageIndex(static_cast<std::uint16_t>(last)) + 1u;
    for (std::uint32_t r = rest; r < per_block; ++r) random_row(r, 0);
    return ReadBackCopy(base, placed, per_block, t, failed);
  }

  void Run() {
    using O = Outcome;
    status = {1, kStepWriteIsp, 0};
    const std::size_t page_bytes = std::size_t{l.transfer_sectors} * kSector;
    const auto allocate = [&](std::vector<std::uint8_t>& buffer, std::u16string_view failed) {
      if (AllocateZeroed(buffer, page_bytes)) return true;
      f.Trace(failed);
      status = {0, kStepWriteIsp, DG_LOAD_MEMORY_ERROR};
      return false;
    };
    if (!allocate(out, u"[DoWriteISP] Load pbDataBuffer Failed!\n") ||
        !allocate(back, u"[DoWriteISP] Load pbDataCompare Failed!\n"))
      return;
    bool primary_good = false;
    bool backup_good = false;
    EraseListedBlocks();
    if (l.dummy_write) {
      f.Trace(u"[DoWriteISP] Dummy Write Mode.\n");
      O o = DummyWrite(0, kPrimary);
      if (o == O::kStopped) return;
      primary_good = o == O::kGood;
      if (l.backup || l.later_backup) {
        o = DummyWrite(l.blocks, kBackup);
        if (o == O::kStopped) return;
        backup_good = o == O::kGood;
      }
    } else {
      f.Trace(u"[DoWriteISP] Mode 1.\n");
      O o = FirstAttempt(0, kPrimary);
      if (o == O::kGood && l.backup) {
        f.Trace(u"[DoWriteISP] Second copy!\n");
        o = FirstAttempt(l.blocks, kBackup);
      }
      if (o == O::kStopped) return;
      if (o == O::kGood) {
        primary_good = true;
        backup_good = l.backup;
      } else {
        EraseListedBlocks();
        f.Trace(u"[DoWriteISP] Mode 2.\n");
        o = SecondAttempt(0, kPrimary);
        if (o == O::kStopped) return;
        primary_good = o == O::kGood;
        if (l.backup || l.later_backup) {
          o = SecondAttempt(l.blocks, kBackup);
          if (o == O::kStopped) return;
          backup_good = o == O::kGood;
        }
      }
    }
    // One copy that failed leaves no swap code at all: that is a failure too.
    if (!primary_good && !backup_good) {
      status.xResult = 0;
      status.bStep = kStepWriteIsp;
      return;
    }
    f.Trace(u"[DoWriteISP] Write ISP Success!\n");
    status = {1, primary_good ? kStepWriteBackupIsp : kStepWriteIsp, 0};
  }
};

}  // namespace

void WriteSwapCode(Flash& flash, const Layout& layout, std::span<const std::uint8_t> image, platform::Clock& clock,
                   RandomBytes& random, DgInitStatus& status) {
  Writer w{flash, layout, image, clock, random, status, {}, {}};
  w.Run();
}

}  // namespace dginit_common::isp
