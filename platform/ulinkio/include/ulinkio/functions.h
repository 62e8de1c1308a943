// The link library's functions, taken by name from the library loaded from
// the program folder.
#pragma once

#include <memory>

#include "platform/library.h"
#include "ulinkio/ulinkio.h"

namespace ulinkio {

struct Functions {
  std::unique_ptr<platform::SharedLibrary> lib;
  InitialComFn initial_com = nullptr;
  RecvFromComFn recv_com = nullptr;
  InitialClientFn initial_client = nullptr;
  RecvFromServerFn recv_server = nullptr;
  SendFn send_com = nullptr, send_lan = nullptr;
  CloseFn close_com = nullptr, close_lan = nullptr;
  UseClockFn use_clock = nullptr;

  // False (and nothing kept) when the library is missing or lacks one of the
  // eight functions.
  bool Load() {
    lib = platform::SharedLibrary::Load(kLibraryName);
    if (!lib) return false;
    initial_com = lib->Function<InitialComFn>("uInitialCom");
    recv_com = lib->Function<RecvFromComFn>("uRecvFromCom");
    initial_client = lib->Function<InitialClientFn>("uInitialClient");
    recv_server = lib->Function<RecvFromServerFn>("uRecvFromServer");
    send_com = lib->Function<SendFn>("uSendViaCom");
    send_lan = lib->Function<SendFn>("uSendViaLan");
    close_com = lib->Function<CloseFn>("uCloseCom");
    close_lan = lib->Function<CloseFn>("uCloseConnection");
    use_clock = lib->Function<UseClockFn>("uLinkIOUseClock");
    if (!initial_com || !recv_com || !initial_client || !recv_server || !send_com || !send_lan || !close_com ||
        !close_lan) {
      lib.reset();
      return false;
    }
    return true;
  }
};

}  // namespace ulinkio
