// The controller's bad-column translation switches in its extended data area.
#include "dginit_k641/dginit_k641.h"

namespace {

constexpr std::uint16_t kTranslationByte = 0xC8A8;  // bit 5: bad-column handling
constexpr std::uint16_t kExtendedByte = 0xC8A9;     // bit 4: extended-data handling
constexpr std::uint8_t kSpace = 2;

}  // namespace

// Changes each switch by read-modify-write, so the other seven bits of its byte keep their values.
// Returns 1 on success; a failure returns 0 at once with m_stStatus set, and a translation switch
// already written is not rolled back.
int CDgInitK641::TurnOnOffXdataBadColumnSetting(int on, int extended) {
  const struct {
    std::uint16_t address;
    std::uint8_t bit;
    bool set;
  } switches[] = {{kTranslationByte, 0x20, on != 0}, {kExtendedByte, 0x10, extended != 0}};
  for (const auto& s : switches) {
    std::uint8_t value = 0;
    if (ReadMemory(s.address, kSpace, &value, 1) == 0) {
      DbgPrint1("[TurnOnOffXdataBadColumnSetting] ReadMemory (0x%02X) Fail!", s.address);
      m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_CMD_READ_MEM_FAIL};
      return 0;
    }
    // For the 0x20 switch, a byte of 0x31 becomes 0x11 when off and stays 0x31 when on.
    const auto wanted = static_cast<std::uint8_t>(s.set ? value | s.bit : value & ~s.bit);
    // Repeating a call with unchanged settings therefore only reads.
    if (wanted == value) continue;
    if (WriteMemory(s.address, kSpace, &wanted, 1) == 0) {
      DbgPrint1("[TurnOnOffXdataBadColumnSetting] WriteMemory (0x%02X) Fail!", s.address);
      m_stStatus = {0, STEP_FUNCTION_CONFIG, DG_CMD_WRITE_MEM_FAIL};
      return 0;
    }
  }
  return 1;
}
