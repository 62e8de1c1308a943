#include "boot_code.h"

#include <cstring>

namespace volfmt {

std::vector<std::uint8_t> BuildBootProgram(std::uint16_t load_address) {
  constexpr std::uint8_t kCodeBytes = 40;  // where the message starts
  const std::uint16_t message = static_cast<std::uint16_t>(load_address + kCodeBytes);
  std::vector<std::uint8_t> code = {
      0xFA,                    // cli
      0x31, 0xC0,              // xor ax, ax
      0x8E, 0xD8,              // mov ds, ax
      0x8E, 0xC0,              // mov es, ax
      0x8E, 0xD0,              // mov ss, ax
      0xBC, 0x00, 0x7C,        // mov sp, 7C00h
      0xFB,                    // sti
      0xFC,                    // cld
      0xBE, static_cast<std::uint8_t>(message), static_cast<std::uint8_t>(message >> 8),
                               // mov si, message
      0xAC,                    // next: lodsb
      0x84, 0xC0,              // test al, al
      0x74, 0x09,              // jz wait
      0xB4, 0x0E,              // mov ah, 0Eh (teletype output)
      0xBB, 0x07, 0x00,        // mov bx, 0007h
      0xCD, 0x10,              // int 10h
      0xEB, 0xF2,              // jmp next
      0x30, 0xE4,              // wait: xor ah, ah (read key)
      0xCD, 0x16,              // int 16h
      0xCD, 0x19,              // int 19h (boot the next device)
      0xF4,                    // halt: hlt
      0xEB, 0xFD,              // jmp halt
  };
  // The message with its terminating 0 follows the code.
  for (const char* c = kNotSystemDiskMessage;; ++c) {
    code.push_back(static_cast<std::uint8_t>(*c));
    if (*c == 0) break;
  }
  return code;
}

}  // namespace volfmt
