// Stand-ins for the share table of the root block until the protected table
// storage is built: nothing is written and nothing verifies.
#include "dginit_k641/dginit_k641.h"

int CDgInitK641::WriteShareTableBlock(const std::uint8_t*, _RootBlkStatus_K641*, std::uint8_t, int, int, std::uint8_t*,
                                      std::uint32_t* saved_length) {
  if (saved_length != nullptr) *saved_length = 0;
  return 0;
}

bool CDgInitK641::VerifyShareTableBlock(const std::uint8_t*, _RootBlkStatus_K641*, std::uint8_t, int, std::uint32_t) {
  return false;
}
