// The proof that a block picked for the system or the reserved list holds data:
// an optional H-test against a partner block, the data check with the verify
// pattern, and the check that the block reads erased once erased again.
//
// A VX page goes in parts of one plane page each: a header sector and
// bSectorPerPage data sectors from the pattern at part x bSectorPerPage x 512,
// the part's first sector in the address's extra mode byte.
#include <algorithm>

#include "dginit_k537/dginit_k537.h"
#include "reservation.h"

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kStatusEccByte = 28;   // bits 0-1: an ECC failure
constexpr std::size_t kStatusDecode = 29;    // nonzero: not cleanly decoded; bit 0 the first plane erased
constexpr std::size_t kStatusBitErrors = 31;
constexpr std::uint8_t kBitErrorLimit = 0x80;
constexpr std::uint16_t kTestModeAddress = 0x10;  // controller byte of space 2
constexpr std::uint8_t kTestModeKind = 2;
constexpr std::uint8_t kTestModeBit = 0x04;
constexpr std::size_t kRetriedOptionByte = 12;    // CIS option byte: bit 0 a verify needed a retry
constexpr int kRetryAttempts = 10;

_VX_MODE_ADDRESS_K537 Address(std::uint16_t block, std::uint32_t page, std::uint32_t first_sector) {
  _VX_MODE_ADDRESS_K537 a{};
  a.bBlockHigh = static_cast<std::uint8_t>(block >> 8);
  a.bBlockLow = static_cast<std::uint8_t>(block);
  a.bPageHigh = static_cast<std::uint8_t>(page >> 8);
  a.bPageLow = static_cast<std::uint8_t>(page);
  a.bExtraMode = static_cast<std::uint8_t>(first_sector);
  return a;
}

}  // namespace

bool CDgInitK537::WriteVxPage(std::uint16_t block, std::uint32_t page, const std::uint8_t* pattern) {
  const qv::K537BootInfo b = Boot();
  const std::uint32_t spp = b.bSectorPerPage();
  const std::uint32_t parts = b.bVXSectorPerPage() / spp;
  for (std::uint32_t j = 0; j < parts; ++j) {
    const _VX_MODE_ADDRESS_K537 a = Address(block, page, j * spp);
    // The command does not write into its data: the pattern stays the caller's.
    auto* data = const_cast<std::uint8_t*>(pattern + std::size_t{j} * spp * kSector);
    if (WriteVXPageData(&a, 0, data, static_cast<std::uint8_t>(spp + 1)) == 0) return false;
  }
  return true;
}

int CDgInitK537::ReadVxPage(std::uint16_t block, std::uint32_t page, const std::uint8_t* pattern,
                            std::uint8_t* read, bool compare) {
  const qv::K537BootInfo b = Boot();
  const std::uint32_t spp = b.bSectorPerPage();
  const std::uint32_t parts = b.bVXSectorPerPage() / spp;
  const std::uint8_t* status = read + std::size_t{spp} * kSector;
  for (std::uint32_t j = 0; j < parts; ++j) {
    const _VX_MODE_ADDRESS_K537 a = Address(block, page, j * spp);
    if (ReadVXPageData(&a, 0, read, static_cast<std::uint8_t>(spp + 1)) == 0) return -1;
    if (compare) {
      const std::uint8_t* expected = pattern + (std::size_t{j} * spp + 1) * kSector;
      if (!std::equal(read, read + std::size_t{spp} * kSector, expected) || (status[kStatusEccByte] & 0x03) != 0)
        return 0;
    } else if (status[kStatusDecode] != 0 || status[kStatusBitErrors] > kBitErrorLimit) {
      return 0;
    }
  }
  return 1;
}

bool CDgInitK537::HTest(std::uint16_t block, std::uint16_t partner, const std::uint8_t* pattern, std::uint8_t* read,
                        std::uint32_t pages, bool write_all_first, int attempts, bool& retried) {
  // Writes the block's page until it reads good, the first write right after the partner's.
  const auto settle = [&](std::uint32_t page, bool written) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      if ((attempt > 0 || !written) && !WriteVxPage(block, page, pattern)) return false;
      if (ReadVxPage(block, page, pattern, read, false) == 1) {
        if (attempt > 0) retried = true;
        return true;
      }
    }
    return false;
  };
  for (std::uint32_t p = 0; p < pages; ++p) {
    if (!WriteVxPage(partner, p, pattern)) return false;
    if (!WriteVxPage(block, p, pattern)) return false;
    if (!write_all_first && !settle(p, true)) return false;
  }
  for (std::uint32_t p = 0; p < pages; ++p) {
    if (write_all_first) {
      if (!settle(p, true)) return false;
    } else if (ReadVxPage(block, p, pattern, read, false) != 1) {
      return false;
    }
  }
  return true;
}

int CDgInitK537::DoVerifySystemBlock(std::uint16_t block, std::uint8_t* pattern, std::uint8_t* read,
                                     int write_all_first, int, std::uint16_t partner,
                                     eDgInitK537_HiddenHTestType_t type, int* htest_failed) {
  if (m_pBootInfo == nullptr || pattern == nullptr || read == nullptr) return 0;
  const qv::K537BootInfo b = Boot();
  const std::uint32_t spp = b.bSectorPerPage();
  // The page's parts come from the drive data: nothing to divide by, nothing to verify.
  if (spp == 0 || b.bVXSectorPerPage() / spp == 0) return 0;
  const bool dummy = b.bmDummyWritePage() != 0;
  const bool all_first = dummy || write_all_first != 0;
  const std::uint32_t pages = (b.bVX_Card_Mode()[0] & 0x01) != 0 ? b.wSLCPagePerBlock() : b.wPagePerBlock();
  const std::uint32_t writes = dummy ? b.wPagePerBlock() : pages;
  const std::uint32_t reads = dummy ? b.wSLCPagePerBlock() : pages;
  const _VX_MODE_ADDRESS_K537 base = Address(block, 0, 0);
  const std::uint8_t erase_option = IsED3() ? 1 : 0;
  EraseVXBlock(&base, erase_option);

  bool retried = false;
  if (partner != dginit_k537::kNoPartner && type != HTestNone) {
    // The two-plane copy-back layout runs the test with the controller's test-mode bit clear.
    std::uint8_t saved = 0;
    const bool mode_bit = b.bmInternalCB() != 0 && ReadMemory(kTestModeAddress, kTestModeKind, &saved, 1) != 0;
    if (mode_bit) {
      const auto cleared = static_cast<std::uint8_t>(saved & ~kTestModeBit);
      WriteMemory(kTestModeAddress, kTestModeKind, &cleared, 1);
    }
    const int attempts = type == HTestSinglePass ? 1 : kRetryAttempts;
    const bool passed = HTest(block, partner, pattern, read, writes, all_first, attempts, retried);
    if (mode_bit) WriteMemory(kTestModeAddress, kTestModeKind, &saved, 1);
    EraseVXBlock(&base, erase_option);
    if (!passed) {
      if (htest_failed != nullptr) *htest_failed = 1;
      return 0;
    }
  }

  // The data check: each page read back as it is written (all written first in
  // write-all-first mode), then every page once more.
  bool good = true;
  for (std::uint32_t p = 0; p < writes && good; ++p) {
    good = WriteVxPage(block, p, pattern);
    if (good && !all_first) good = ReadVxPage(block, p, pattern, read, true) != 0;
  }
  for (std::uint32_t p = 0; p < reads && good; ++p) good = ReadVxPage(block, p, pattern, read, true) != 0;

  // Erased again, page 0 must read erased.
  EraseVXBlock(&base, erase_option);
  const std::uint8_t* status = read + std::size_t{spp} * kSector;
  for (std::uint32_t j = 0; good && j < b.bVXSectorPerPage() / spp; ++j) {
    const _VX_MODE_ADDRESS_K537 a = Address(block, 0, j * spp);
    if (ReadVXPageData(&a, 0, read, static_cast<std::uint8_t>(spp + 1)) != 0 && (status[kStatusDecode] & 0x01) == 0)
      good = false;
  }
  if (good && retried && m_pCISOption != nullptr)
    m_pCISOption[kRetriedOptionByte] = static_cast<std::uint8_t>(m_pCISOption[kRetriedOptionByte] | 0x01);
  return good ? 1 : 0;
}
