// Test data of the program operations and the page tables sent to the controller.
#include <algorithm>
#include <cstring>
#include <vector>

#include "binsort/device.h"

namespace binsort {

// Fills whole sectors of 512 bytes, at most as many as the write buffer holds. Flash type 2 gets
// the AA and 55 pattern whatever bPattern says.
void S_FillPattern(sThrd& t, std::uint8_t* buffer, std::uint32_t sectors) {
  sectors = std::min<std::uint32_t>(sectors, kWriteBufferSectors);
  const std::uint8_t pattern = t.bFlashType == 2 ? 2 : t.bPattern;
  for (std::uint32_t s = 0; s < sectors; ++s) {
    std::uint8_t* p = buffer + std::size_t{s} * 512;
    switch (pattern) {
      case 0:
        S_RandBytes(t, p, 512);
        break;
      case 1: std::memset(p, 0, 512); break;
      case 2:
        for (int j = 0; j < 512; ++j) p[j] = (j & 1) ? 0x55 : 0xAA;
        break;
      default: {
        const std::uint8_t r = static_cast<std::uint8_t>(S_Rand(t));
        // A ramp from a random start that wraps at 255: 254, 255, 0, 1 and so on.
        for (int j = 0; j < 512; ++j) p[j] = static_cast<std::uint8_t>(r + j);
        break;
      }
    }
    // Every sector starts with the same three bytes, whichever pattern filled it.
    p[0] = 0x33;
    p[1] = 0x55;
    p[2] = 0xAA;
  }
}

namespace {

std::size_t TableSize(const sThrd& t) { return t.addr.page_table_size ? t.addr.page_table_size : kPageListBytes; }

// One bit per page, lowest bit first: page 19 sets bit 3 of byte 2. The last two bytes belong to
// the count, so a page that would fall there is dropped.
void SetPageBit(std::uint8_t* table, std::size_t table_size, std::uint32_t page) {
  page = std::min<std::uint32_t>(page, 6143);
  const std::size_t byte = page / 8;
  if (byte < table_size - 2) table[byte] |= static_cast<std::uint8_t>(1u << (page % 8));
}

}  // namespace

void S_BuildPageTable(const sThrd& t, const std::uint8_t* list, std::uint8_t* table) {
  const std::size_t size = TableSize(t);
  std::memset(table, 0, size);
  const std::uint16_t count = std::min<std::uint16_t>(S_GetBE16(list + kPageListCountOffset), 6143);
  for (std::uint16_t i = 0; i < count; ++i) SetPageBit(table, size, S_GetBE16(list + 2 * i));
  // The count is copied from the list, not counted from the bits, so a page listed twice sets one
  // bit but counts twice.
  S_PutBE16(table + size - 2, S_GetBE16(list + kPageListCountOffset));
}

void S_WritePageList(sThrd& t, const std::uint8_t* list, std::size_t size) {
  // A list shorter than the engine's page list carries its count in its own last word.
  std::vector<std::uint8_t> full(list, list + std::min(size, kPageListBytes));
  full.resize(kPageListBytes, 0);
  if (size >= 2 && size < kPageListBytes) {
    // Moves the count to where S_BuildPageTable looks for it; the zero padding above would
    // otherwise give a count of 0.
    full[kPageListCountOffset] = list[size - 2];
    full[kPageListCountOffset + 1] = list[size - 1];
  }
  std::vector<std::uint8_t> table(TableSize(t), 0);
  S_BuildPageTable(t, full.data(), table.data());
  D_WriteCtrlMem(t, t.addr.page_table, table.data(), table.size());
}

void S_WritePageRange(sThrd& t, std::uint16_t first, std::uint16_t count) {
  std::vector<std::uint8_t> table(TableSize(t), 0);
  // The 32-bit sum keeps a range that passes 65535 from wrapping to page 0.
  for (std::uint32_t p = first; p < std::uint32_t{first} + count; ++p) SetPageBit(table.data(), table.size(), p);
  S_PutBE16(table.data() + table.size() - 2, count);
  D_WriteCtrlMem(t, t.addr.page_table, table.data(), table.size());
}

}  // namespace binsort
