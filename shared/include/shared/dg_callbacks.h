// The two callbacks a host lends the flash initialisation engine, which hands the
// same two on to the block sorting library for its run. One definition for both
// record headers, so that a caller of both libraries holds one type of each.
#pragma once

#include <cstdint>

#include "shared/spti_command.h"

// The host's command callback: user data, target, the request, time-out (s), port.
// Nonzero when the command completed.
using DgCmdCallback = int (*)(std::uint32_t user_data, std::uint8_t target, SptiCommand* request,
                              int timeout_s, std::uint8_t port);
// The host's progress callback: port, target, status byte (0x84 after the call:
// stop), fraction of the job.
using DgProgressCallback = void (*)(std::uint8_t port, std::uint8_t target, std::uint8_t* status,
                                    float fraction);
