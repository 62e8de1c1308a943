// The main window's side of the port tag: reading it from a drive by its device
// path, writing it, building it for a board port, and checking what was read.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qv::window {

inline constexpr std::uint16_t kPortTagAddress = 2016;
inline constexpr std::size_t kPortTagBytes = 32;
using PortTagBytes = std::array<std::uint8_t, kPortTagBytes>;

// The board's port count for VendorIndex: 0 -> 16, 1 -> 32, 2 -> 8, 3 -> 16,
// any other -> 8.
int GetBoardPortCount(int vendor_index);

struct ParsedPortTag {
  std::u16string model;
  std::uint8_t port = 0;
  char16_t state = 0;
  std::u16string path;
  bool valid = false;
};

// The four '_' fields of the tag's text (up to its first zero byte) and whether
// they name this station's controller ("520"), a port of the board and a path
// of at most 24 characters.
ParsedPortTag ParsePortTagBytes(const PortTagBytes& bytes, int board_ports);

// Vendor memory read of the 32 tag bytes (5-second limit); 0 for a null path.
int ReadPortTag(const char16_t* device_path, std::uint8_t* buffer);
// Vendor memory write of the 32 tag bytes; 0 for null data.
int WritePortTag(const char16_t* device_path, const std::uint8_t* data);
// The tag of board port `port` with state 'I' from its device-table entry's
// topology path, written to that entry's device path.
int BuildPortTag(int port);
// 1 when the drive at `device_path` carries a valid tag; the out arguments
// (each may be null) get its fields.
int ParsePortTag(std::uint8_t* port, std::uint16_t* state, int board_ports,
                 const char16_t* device_path, std::u16string* model, std::u16string* path);

}  // namespace qv::window
