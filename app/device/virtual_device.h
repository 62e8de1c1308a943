// The device interface through which the job engine and the main window drive
// one drive on one board port, whatever the device path: open, run a job,
// stop, roll back, report progress, read identification and status.
//
// The object belongs to its port's worker thread; Stop is the one operation
// another thread (the UI thread) calls. Results: 1 success, 0 failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct _stDevInfo;  // the device information record of the report

namespace qv::device {

class CVirtualVXDevice {
 public:
  virtual ~CVirtualVXDevice() = default;
  virtual int OpenDevice() = 0;
  // Assigns the device string and returns it.
  virtual std::u16string SetDeviceString(std::u16string_view text) = 0;
  // Builds the drive's serial number from the product settings.
  virtual std::u16string GenerateSerialNumber() = 0;
  virtual void CloseDevice() = 0;
  // Runs the port's job on the calling worker thread; a failed step throws
  // CTQDeviceException.
  virtual void Run() = 0;
  virtual void DoRollback() = 0;
  virtual int GetDevInfo(_stDevInfo* info, int mode) = 0;
  // Part number text, CE-map match, CE count, planes in use, flash type code,
  // capacity in sectors; each output may be null.
  virtual int GetDevStatus(std::u16string* part_number, std::int32_t* ce_match,
                           std::uint8_t* ce_count, std::uint8_t* planes, std::uint8_t* flash_type,
                           std::uint64_t* capacity) = 0;
  virtual int ResetDevice(int code, int argument) = 0;
  virtual void Stop() = 0;
  virtual std::u16string GetDeviceString() const = 0;
  virtual void NotifyMPProgress(std::uint32_t code, std::intptr_t parameter) = 0;
  // Reads the flash ID page; the number of CEs carrying the first CE's ID.
  virtual int ReadFlashID() = 0;
  // Copies `length` bytes of CE `ce`'s ID entry (zeros for a CE above 7).
  virtual void GetFlashIDOfCE(int ce, std::uint8_t* out, std::uint8_t length) = 0;
  // Block counts and tables of the drive; each output may be null.
  virtual int GetAllBlocksStatus(const std::uint8_t* bitmap, std::uint8_t* status_map,
                                 std::uint8_t* block_list, std::int32_t* good, std::int32_t* bad,
                                 std::int32_t* gap) = 0;
  // The two bad-block lists of the drive's first CIS block as 64 KiB maps.
  virtual int ReadISPData(std::uint8_t* map_a, std::uint8_t* map_b, std::int32_t* count_a,
                          std::int32_t* count_b) = 0;
};

}  // namespace qv::device
