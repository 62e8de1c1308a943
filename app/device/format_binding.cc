/*
 * Connects the volume formatter to a port's drive: it fills the callback table, serves sector
 * transfers and loads the library. The callbacks hold no state of their own; the user pointer
 * carries the port, clock, stop flag and LUN limits to each call. A sector request is checked
 * against the LUN as a whole, then split into pieces for the context's read or write function. The
 * binding must outlive the format call, because its entry points belong to the library it owns.
 */
#include "device/format_binding.h"

#include <algorithm>

#include "device/format_rules.h"

namespace qv::device {
namespace {

bool RawOpen(void*) { return true; }
void RawClose(void*) {}
int RawReservedZero() { return 0; }
int RawReservedFails() { return -1; }
void CopyBegin(void*, int, std::uint32_t, std::uint32_t) {}
void CopyEnd(void*, int) {}

// Cancels the copy once the job is asked to stop.
void CopyProgress(void* user, int, std::uint32_t, std::uint32_t, std::uint32_t* flags) {
  // A missing flags word, context or stop flag lets the copy go on. The cancel bit is ORed in, so
  // other bits the formatter set survive.
  const auto* context = static_cast<const UstorContext*>(user);
  if (flags != nullptr && context != nullptr && context->stop_flag != nullptr &&
      context->stop_flag->load() != 0)
    *flags |= 1u;
}

// Each subtraction follows the comparison that keeps it from wrapping, and lba + sectors is never
// formed. In a LUN of 1,000 sectors from 2,048, LBA 3,040 takes 8 sectors (992 <= 992) but not 9.
bool InsideLun(const UstorContext& context, std::uint64_t lba, std::uint64_t sectors) {
  return lba >= context.lun_first && sectors <= context.lun_sectors &&
         lba - context.lun_first <= context.lun_sectors - sectors;
}

// Shared loop of both sector callbacks. It turns the commands' 0 for failure into the formatter's
// -1; pieces already transferred are not undone.
template <typename Transfer>
int TransferPieces(void* user, std::uint32_t lba_lo, std::uint32_t lba_hi, std::uint32_t sector_size,
                   void* buffer, std::uint32_t bytes, Transfer transfer) {
  // Tested before the context, so an empty request succeeds even with a null user pointer.
  if (bytes == 0) return 0;
  auto* context = static_cast<UstorContext*>(user);
  if (context == nullptr || context->clock == nullptr || buffer == nullptr || sector_size == 0)
    return -1;
  auto* data = static_cast<std::uint8_t*>(buffer);
  const std::uint32_t sectors = bytes / sector_size;
  const std::uint64_t lba = (std::uint64_t{lba_hi} << 32) | lba_lo;
  // The whole range is checked before the first piece, so a request that runs out of the LUN moves
  // nothing. The round-up is done in 64 bits so that a byte count near 4 GB can't wrap.
  if (!InsideLun(*context, lba, (std::uint64_t{bytes} + sector_size - 1) / sector_size)) return -1;
  for (std::uint32_t done = 0; done < sectors;) {
    // The cast is lossless because a piece is at most 128 sectors: 300 sectors go as 128, 128 and
    // 44.
    const auto piece = static_cast<std::uint8_t>(std::min<std::uint32_t>(sectors - done, kLbaPieceSectors));
    const std::span<std::uint8_t> span(data + std::size_t{done} * sector_size,
                                       std::size_t{piece} * sector_size);
    if (transfer(*context, lba_lo + done, piece, span) == 0) return -1;
    done += piece;
  }
  return 0;
}

}  // namespace

// `user` must point to a UstorContext; TransferPieces has checked it and its clock before the
// lambda uses them.
int raw_sector_read(void* user, std::uint32_t lba_lo, std::uint32_t lba_hi,
                    std::uint32_t sector_size, void* buffer, std::uint32_t bytes) {
  return TransferPieces(user, lba_lo, lba_hi, sector_size, buffer, bytes,
                        [](UstorContext& c, std::uint32_t lba, std::uint8_t n, Bytes span) {
                          return c.read(*c.clock, c.port & 0xFF, lba, n, span, kCallbackTimeoutS);
                        });
}

int raw_sector_write(void* user, std::uint32_t lba_lo, std::uint32_t lba_hi,
                     std::uint32_t sector_size, void* buffer, std::uint32_t bytes) {
  return TransferPieces(user, lba_lo, lba_hi, sector_size, buffer, bytes,
                        [](UstorContext& c, std::uint32_t lba, std::uint8_t n, Bytes span) {
                          return c.write(*c.clock, c.port & 0xFF, lba, n, span, kCallbackTimeoutS);
                        });
}

// The same functions serve every port; what differs between ports comes in through the user
// pointer.
void FillDiskAccessCallbacks(RAW_CB& out) {
  out.raw_open = RawOpen;
  out.raw_close = RawClose;
  out.raw_reserved2 = RawReservedZero;
  out.raw_reserved3 = RawReservedFails;
  out.raw_reserved4 = RawReservedFails;
  out.raw_sector_read = raw_sector_read;
  out.raw_sector_write = raw_sector_write;
  out.copy_begin = CopyBegin;
  out.copy_progress = CopyProgress;
  out.copy_end = CopyEnd;
}

// Resolves only the entry needed, leaving the other pointer null. An early return destroys the
// binding and with it the loaded library.
std::unique_ptr<FormatterBinding> LoadFormatter(int fat_code) {
  auto binding = std::make_unique<FormatterBinding>();
  binding->library = platform::SharedLibrary::Load(kVolFmtLibName);
  if (!binding->library) return nullptr;
  if (fat_code == kFatCodeExFat) {
    binding->format_exfat =
        binding->library->Function<TQFDLL_FormatToEXFAT_Fn>("TQFDLL_FormatToEXFAT");
    if (binding->format_exfat == nullptr) return nullptr;
  } else {
    binding->format_fat = binding->library->Function<TQFDLL_FormatToFAT_Fn>("TQFDLL_FormatToFAT");
    if (binding->format_fat == nullptr) return nullptr;
  }
  return binding;
}

}  // namespace qv::device
