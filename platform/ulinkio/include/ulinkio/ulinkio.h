// The remote handler link library "uLinkIO.dll" (libulinkio.so in the program
// folder): one serial or TCP client link per process to a production line's
// handler. Every message is one NUL-terminated text in the ANSI code page; a
// send appends the NUL, the receive thread splits the byte stream at NUL and
// calls the registered callback once per message (at most 255 bytes, longer
// ones cut and traced). A dropped connection is traced and tried again every
// 2 s with the same parameters until it is back or the link is closed.
//
// The station loads the library by name and takes the functions by these
// names; the function types below are what it casts them to.
#pragma once

#include <cstdint>

namespace platform {
class Clock;
}

namespace ulinkio {

inline constexpr char16_t kLibraryName[] = u"uLinkIO.dll";

// Longest message, without its NUL.
inline constexpr int kMaxMessageBytes = 255;

// Called on the library's receive thread with (ignored, message text).
using RecvCallback = bool (*)(void* ignored, const char* text);

// Serial link by list indexes (COM 1-9; 4800, 9600, 19200, 38400, 115200;
// 7 or 8 data bits; 1, 1.5, 2 stop bits; no, odd, even, mark, space parity).
using InitialComFn = bool (*)(std::uint8_t port, int baud_rate, std::uint8_t data_bit,
                              std::uint8_t stop_bit, std::uint8_t parity);
using RecvFromComFn = void (*)(std::uint8_t* holder, RecvCallback callback);
// TCP client to `address` (dotted or a host name) and `port`; the first
// connect waits at most 3 s.
using InitialClientFn = bool (*)(const char* address, int port);
using RecvFromServerFn = void (*)(char* holder, RecvCallback callback);
using SendFn = bool (*)(const char* text);
using CloseFn = bool (*)();
// Ours, for tests: the clock of the connect limit and the reconnect pause
// (null: the system clock).
using UseClockFn = void (*)(platform::Clock* clock);

}  // namespace ulinkio

extern "C" {
bool uInitialCom(std::uint8_t port, int baud_rate, std::uint8_t data_bit, std::uint8_t stop_bit,
                 std::uint8_t parity);
void uRecvFromCom(std::uint8_t* holder, ulinkio::RecvCallback callback);
bool uInitialClient(const char* address, int port);
void uRecvFromServer(char* holder, ulinkio::RecvCallback callback);
bool uSendViaCom(const char* text);
bool uSendViaLan(const char* text);
bool uCloseCom();
bool uCloseConnection();
void uLinkIOUseClock(platform::Clock* clock);
}
