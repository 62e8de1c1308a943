#include "ulinkio/serial_params.h"

#include <cstdlib>

namespace ulinkio {

std::string ComDevicePath(int number) {
  const std::string variable = "QV_COM" + std::to_string(number) + "_DEVICE";
  const char* v = std::getenv(variable.c_str());
  if (v != nullptr && *v != '\0') return v;
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::optional<SerialParams> SerialParamsOf(int port, int baud_rate, int data_bit, int stop_bit, int parity,
                                           std::string* why) {
  auto refuse = [why](const char* text) -> std::optional<SerialParams> {
    if (why != nullptr) *why = text;
    return std::nullopt;
  };
  static constexpr speed_t kSpeeds[] = {B4800, B9600, B19200, B38400, B115200};
  static constexpr tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                         PARENB | CMSPAR};
  if (port < 0 || port > 8) return refuse("COM port index outside 0-8");
  if (baud_rate < 0 || baud_rate > 4) return refuse("baud rate index outside 0-4");
  if (data_bit < 0 || data_bit > 1) return refuse("data bit index outside 0-1");
  if (stop_bit == 1) return refuse("1.5 stop bits are not supported");
  if (stop_bit != 0 && stop_bit != 2) return refuse("stop bit index outside 0-2");
  if (parity < 0 || parity > 4) return refuse("parity index outside 0-4");
  SerialParams p;
  p.device = ComDevicePath(port + 1);
  p.speed = kSpeeds[baud_rate];
  p.cflag = (data_bit == 0 ? CS7 : CS8) | (stop_bit == 2 ? CSTOPB : 0) | kParity[parity];
  return p;
}

bool ApplySerialParams(int fd, const SerialParams& params) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  t.c_cflag |= params.cflag | CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, params.speed) != 0 || cfsetospeed(&t, params.speed) != 0) return false;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace ulinkio
