// One SCSI request as the station's modules hand it to the detection library's
// IssueScsiCmdBySpti. A call-boundary record: fields in this order, natural
// alignment, real pointers; it never crosses a process or goes to a file.
#pragma once

#include <cstdint>

enum : std::uint8_t {
  kSptiDataOut = 0,  // host to device
  kSptiDataIn = 1,   // device to host
  kSptiNoData = 2,   // any value other than 0 and 1 means no data transfer
};

struct SptiCommand {
  std::uint8_t Direction;   // kSptiDataOut, kSptiDataIn or no data
  std::uint8_t CdbLength;   // valid CDB bytes, at most 16
  std::uint8_t* Cdb;        // the command descriptor block
  std::uint32_t DataLength; // data bytes
  void* Data;               // read from for data out, written to for data in
};
