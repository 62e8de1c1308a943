/*
 * Reads, writes, builds and checks the 32-byte tag that ties a drive to a board port. Reading and
 * writing go through vendor memory commands at one fixed address. A raw tag is turned into text
 * and split at '_' into model, port, state and path, and it counts as valid only when model, port
 * and path pass their checks.
 */
#include "window/port_tag.h"

#include <cwchar>
#include <memory>

#include "device/port_commands.h"
#include "device/port_tag.h"
#include "platform/text.h"
#include "utility/utility.h"
#include "window/ui_device_table.h"

namespace qv::window {

int GetBoardPortCount(int vendor_index) {
  switch (vendor_index) {
    case 0: return 16;
    case 1: return 32;
    case 2: return 8;
    case 3: return 16;
    default: return 8;
  }
}

ParsedPortTag ParsePortTagBytes(const PortTagBytes& bytes, int board_ports) {
  // A tag that fills all 32 bytes needs no closing zero.
  std::size_t len = 0;
  while (len < bytes.size() && bytes[len] != 0) ++len;
  std::string ansi(reinterpret_cast<const char*>(bytes.data()), len);
  std::u16string text = platform::FromCodePage(ansi, platform::AnsiCodePage());
  if (text.size() > kPortTagBytes) text.resize(kPortTagBytes);
  ParsedPortTag t;
  std::u16string field;
  utility::GetTokenString(text, u'_', 1, &t.model, 260);
  utility::GetTokenString(text, u'_', 2, &field, 260);
  // wcstoul of the field: leading blanks and digits, the rest ignored.
  std::size_t at = 0;
  while (at < field.size() && (field[at] == u' ' || field[at] == u'\t')) ++at;
  // " 12x" gives 12, and a field without digits gives 0.
  unsigned long value = 0;
  for (; at < field.size() && field[at] >= u'0' && field[at] <= u'9'; ++at)
    value = value * 10 + static_cast<unsigned long>(field[at] - u'0');
  t.port = static_cast<std::uint8_t>(value & 0xFF);
  utility::GetTokenString(text, u'_', 3, &field, 260);
  t.state = field.empty() ? 0 : static_cast<char16_t>(field[0] & 0x7F);
  utility::GetTokenString(text, u'_', 4, &t.path, 260);
  // Ports count from 0, so on a 16-port board "520_5_I_1-4" is valid and "520_16_I_1-4" is not.
  // The state takes no part.
  t.valid = t.model == u"520" && t.port < board_ports && t.path.size() <= 24;
  return t;
}

// The buffer must have room for kPortTagBytes bytes.
int ReadPortTag(const char16_t* device_path, std::uint8_t* buffer) {
  if (device_path == nullptr || buffer == nullptr) return 0;
  return device::UstorReadMemoryByPath(device_path, kPortTagBytes, kPortTagAddress,
                                       device::Bytes(buffer, kPortTagBytes));
}

int WritePortTag(const char16_t* device_path, const std::uint8_t* data) {
  if (data == nullptr) return 0;
  return device::UstorWriteMemoryByPath(device_path, kPortTagBytes, kPortTagAddress,
                                        device::ConstBytes(data, kPortTagBytes));
}

int BuildPortTag(int port) {
  UIDeviceTable* table = GetUIDeviceTable();
  if (table == nullptr) return 0;
  auto entry = std::make_unique<UsbDeviceRecord>();
  // The entry supplies both the topology path for the tag and the device path to write to, so
  // nothing is written without it.
  if (!table->Read(port, *entry)) return 0;
  auto tag = device::BuildPortTag(u"520", port, u'I', entry->TopologyPath);
  return WritePortTag(entry->DeviceHandle, tag.data());
}

int ParsePortTag(std::uint8_t* port, std::uint16_t* state, int board_ports,
                 const char16_t* device_path, std::u16string* model, std::u16string* path) {
  if (device_path == nullptr || *device_path == 0) return 0;
  PortTagBytes bytes{};
  if (ReadPortTag(device_path, bytes.data()) == 0) return 0;
  ParsedPortTag t = ParsePortTagBytes(bytes, board_ports);
  // The fields go out even when the tag is not valid, so the return value must be checked; if the
  // read fails they stay untouched.
  if (model) *model = t.model;
  if (port) *port = t.port;
  if (state) *state = t.state;
  if (path) *path = t.path;
  return t.valid ? 1 : 0;
}

}  // namespace qv::window
