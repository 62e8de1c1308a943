/*
 * Reads and programs a list of page spans, whose bytes lie one after another in a single data
 * buffer, and turns the read results into a status sector. A read first collects what the flash
 * reports for each span, then derives the flags per plane and the error counts per 1024-byte frame
 * from that collection. Programming checks every span before it writes the first. The data buffer
 * must hold at least the sum of the span sizes.
 */
#include "sim/page_io.h"

#include <algorithm>

namespace sim {

namespace {

struct SpanRead {
  PageReadInfo info;
  std::uint8_t plane = 0;
  std::uint32_t first_frame = 0;  // first frame of the page the span covers
  std::uint32_t frames = 0;       // frames of the page it covers
};

// The ECC decodes only the frames a read covers: a bad frame elsewhere in the
// page does not flag it.
bool SpanUncorrectable(const SpanRead& r, std::uint8_t ecc_limit) {
  for (std::uint32_t f = r.first_frame; f < r.first_frame + r.frames && f < r.info.frame_errors.size(); ++f)
    if (r.info.frame_errors[f] > ecc_limit) return true;
  return r.info.factory_bad;
}

std::uint8_t SpanMaxBitErrors(const SpanRead& r) {
  std::uint8_t most = 0;
  for (std::uint32_t f = r.first_frame; f < r.first_frame + r.frames && f < r.info.frame_errors.size(); ++f)
    most = std::max(most, r.info.frame_errors[f]);
  return most;
}

void AddPlaneFlags(StatusSector& s, const SpanRead& r, std::uint8_t unhealthy_bits, std::uint8_t ecc_limit) {
  // Planes share four bits, so plane 5 sets the bit of plane 1. For plane 2 the bit is 0x04: an
  // erased page sets it in byte 29 as is, an uncorrectable one as 0x40.
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (r.plane & 3));
  const std::uint8_t most = SpanMaxBitErrors(r);
  if (r.info.erased) s[29] |= bit;
  if (SpanUncorrectable(r, ecc_limit)) {
    s[29] |= static_cast<std::uint8_t>(bit << 4);
    s[28] |= 0x02;
    s[160] |= 0x01;
  } else if (most > unhealthy_bits) {
    s[30] |= bit;
  }
  s[31] = std::max(s[31], most);
}

void AddFrameCounts(StatusSector& s, const std::vector<SpanRead>& reads, std::uint8_t ecc_limit,
                    int physical_first_frame) {
  std::uint32_t frame = 0;
  for (const SpanRead& r : reads) {
    for (std::uint32_t f = 0; f < r.frames; ++f, ++frame) {
      const std::uint8_t e = r.info.frame_errors[r.first_frame + f];
      // The number runs on across spans. Stopping at 32 keeps the counts in bytes 128-159, clear
      // of the failure flag in byte 160.
      if (frame < 32) s[128 + frame] = e;
      // Physical reads name a frame by its place in the page: the column's frame and on.
      const std::uint32_t k = frame + static_cast<std::uint32_t>(physical_first_frame);
      // A negative first frame turns the physical view off. Otherwise only frames 0-7 fit, one bit
      // each in bytes 56 and 64.
      if (physical_first_frame < 0 || k >= 8) continue;
      s[32 + k] = e;
      if (e > ecc_limit) {
        s[56] |= static_cast<std::uint8_t>(1u << k);
        s[64] |= static_cast<std::uint8_t>(1u << k);
      }
    }
  }
}

}  // namespace

PageReadOutcome ReadSpans(Nand& nand, std::span<const PageSpan> spans, std::span<std::uint8_t> data,
                          int physical_first_frame) {
  PageReadOutcome out;
  std::vector<SpanRead> reads;
  std::size_t at = 0;
  bool all_erased = true;
  const std::uint32_t page_bytes = nand.profile().PageBytes();
  for (const PageSpan& span : spans) {
    SpanRead r;
    r.plane = span.plane_index;
    out.result = nand.Read(span.page, span.offset, data.subspan(at, span.bytes), r.info);
    // A failed read returns at once, without building the status; spans read earlier have already
    // filled their part of the data.
    if (out.result != NandResult::kOk) return out;
    const std::uint32_t end = std::min(span.offset + span.bytes, page_bytes);
    r.first_frame = std::min(span.offset, page_bytes) / 1024;
    // Partly covered frames count whole: 1024 bytes from offset 1536 end at 2560, so the first
    // frame is 1 and (2560 - 1024 + 1023) / 1024 gives 2 frames.
    r.frames = end > r.first_frame * 1024 ? (end - r.first_frame * 1024 + 1023) / 1024 : 0;
    if (SpanUncorrectable(r, nand.profile().ecc_limit_bits))
      out.failed_planes |= static_cast<std::uint8_t>(1u << (r.plane & 7));
    all_erased = all_erased && r.info.erased;
    reads.push_back(std::move(r));
    at += span.bytes;
  }
  // The status is all 0xFF only when every span is erased; a mix goes on and marks the erased
  // planes in byte 29.
  if (reads.empty() || all_erased) {
    out.status.fill(0xFF);
    return out;
  }
  out.status.fill(0x00);
  std::copy(reads[0].info.header.begin(), reads[0].info.header.end(), out.status.begin());
  for (const SpanRead& r : reads)
    AddPlaneFlags(out.status, r, nand.profile().unhealthy_bits, nand.profile().ecc_limit_bits);
  AddFrameCounts(out.status, reads, nand.profile().ecc_limit_bits, physical_first_frame);
  return out;
}

NandResult ProgramSpans(Nand& nand, std::span<const PageSpan> spans, std::span<const std::uint8_t> header,
                        std::span<const std::uint8_t> data) {
  // This pass runs before any programming, so a span out of range or in a bad block stops the
  // whole list with no earlier span written.
  for (const PageSpan& span : spans) {
    if (!nand.Contains(span.page)) return NandResult::kOutOfRange;
    if (nand.IsBad(span.page.block)) {
      // Counted by the program attempt itself.
      return nand.Program(span.page, 0, {}, {});
    }
  }
  std::size_t at = 0;
  for (const PageSpan& span : spans) {
    // A failure here leaves the spans before it programmed. Each span gets the same header.
    const NandResult r = nand.Program(span.page, span.offset, data.subspan(at, span.bytes), header);
    if (r != NandResult::kOk) return r;
    at += span.bytes;
  }
  return NandResult::kOk;
}

}  // namespace sim
