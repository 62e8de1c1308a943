// The serial link's list indexes as a device and its termios settings.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ulinkio {

struct SerialParams {
  std::string device;   // the COM port's device path
  speed_t speed = B0;
  tcflag_t cflag = 0;   // CSIZE, CSTOPB, PARENB, PARODD and CMSPAR bits
};

// The device of COM `number` (1-9): $QV_COM<number>_DEVICE, else
// "/dev/ttyS<number-1>".
std::string ComDevicePath(int number);

// Empty when an index lies outside its list (255 is "no selection") or names
// a setting the port cannot do (1.5 stop bits); `why` then tells which.
std::optional<SerialParams> SerialParamsOf(int port, int baud_rate, int data_bit, int stop_bit,
                                           int parity, std::string* why = nullptr);

// Raw mode with these settings on an open terminal; false when refused.
bool ApplySerialParams(int fd, const SerialParams& params);

}  // namespace ulinkio
