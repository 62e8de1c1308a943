// Flash address records and the init-code parameter record that the vendor
// commands take their CDB bytes from. Byte-exact: callers fill them byte by byte
// or copy them from tables, so every offset is fixed. 16-bit fields are
// little-endian in the records; the commands send them most significant byte
// first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the records hold their 16-bit fields in host order, little-endian");

#pragma pack(push, 1)

// A flash address in the controller's native block addressing.
struct _VX_MODE_ADDRESS_K641 {
  std::uint8_t Zone;
  std::uint8_t Block;  // within the zone
  std::uint16_t Page;
  std::uint8_t Byte4;   // not sent by the station's commands
  std::uint8_t Byte5;   // the controller's byte, sent as CDB byte 2
  std::uint8_t Sector;  // first sector within the page
  std::uint8_t Byte7;   // not sent by the station's commands
};

// A flash address in FS (physical) addressing.
struct _FS_MODE_ADDRESS_K641 {
  std::uint8_t CE;  // not sent by the station's commands
  std::uint8_t Zone;
  std::uint8_t Block;
  std::uint16_t Page;
  std::uint8_t Byte5;   // not sent
  std::uint8_t Plane;   // not sent by the station's commands
  std::uint8_t Sector;  // CDB byte 7 of the page read
};

// The five NAND address cycles: Cycle[0..1] columns, Cycle[2..4] rows (Cycle[2]
// the lowest row byte).
struct _st5Cycle_K641 {
  std::uint8_t Cycle[5];
};

// Parameters of one execute-init-code command. Byte 0 is not sent.
struct InitCodeExecParam {
  std::uint8_t Byte0;
  std::uint8_t Mode;     // what the init code is to do
  std::uint8_t Extra2;   // CDB byte 6
  std::uint16_t ParamA;  // CDB bytes 9-10
  std::uint16_t ParamB;  // CDB bytes 11-12
  std::uint8_t Extra7;   // CDB byte 7
};

#pragma pack(pop)

static_assert(sizeof(_VX_MODE_ADDRESS_K641) == 8);
static_assert(offsetof(_VX_MODE_ADDRESS_K641, Zone) == 0);
static_assert(offsetof(_VX_MODE_ADDRESS_K641, Block) == 1);
static_assert(offsetof(_VX_MODE_ADDRESS_K641, Page) == 2);
static_assert(offsetof(_VX_MODE_ADDRESS_K641, Byte4) == 4);
static_assert(offsetof(_VX_MODE_ADDRESS_K641, Byte5) == 5);
static_assert(offsetof(_VX_MODE_ADDRESS_K641, Sector) == 6);
static_assert(offsetof(_VX_MODE_ADDRESS_K641, Byte7) == 7);

static_assert(sizeof(_FS_MODE_ADDRESS_K641) == 8);
static_assert(offsetof(_FS_MODE_ADDRESS_K641, CE) == 0);
static_assert(offsetof(_FS_MODE_ADDRESS_K641, Zone) == 1);
static_assert(offsetof(_FS_MODE_ADDRESS_K641, Block) == 2);
static_assert(offsetof(_FS_MODE_ADDRESS_K641, Page) == 3);
static_assert(offsetof(_FS_MODE_ADDRESS_K641, Byte5) == 5);
static_assert(offsetof(_FS_MODE_ADDRESS_K641, Plane) == 6);
static_assert(offsetof(_FS_MODE_ADDRESS_K641, Sector) == 7);

static_assert(sizeof(_st5Cycle_K641) == 5);

static_assert(sizeof(InitCodeExecParam) == 8);
static_assert(offsetof(InitCodeExecParam, Mode) == 1);
static_assert(offsetof(InitCodeExecParam, Extra2) == 2);
static_assert(offsetof(InitCodeExecParam, ParamA) == 3);
static_assert(offsetof(InitCodeExecParam, ParamB) == 5);
static_assert(offsetof(InitCodeExecParam, Extra7) == 7);
