// The encryption library: the outside library that enciphers the tables the station
// stores on a drive, after they have been Reed-Solomon encoded. Our stand-in is a
// shared library loaded by name like the real one:
//
//   auto lib = platform::SharedLibrary::Load(encryption::kLibraryName);
//   auto cipher = lib->Function<encryption::EncryptionFn>(encryption::kEncryptionExport);
//   cipher(buffer, encryption::kStoredTableSeed, length);   // enciphers
//   cipher(buffer, encryption::kStoredTableSeed, length);   // and back
//
// ENC_Encryption transforms `length` bytes of `buffer` in place and is its own
// inverse for the same seed. It is reentrant. A null buffer or a length of 0 is
// left alone. It hides the tables from a casual look; it is not a protection
// against anyone who has this library.
#pragma once

#include <cstdint>

namespace encryption {

// The Windows file name by which its callers load the library.
inline constexpr char16_t kLibraryName[] = u"encryption.dll";
inline constexpr char kEncryptionExport[] = "ENC_Encryption";

using EncryptionFn = void (*)(std::uint8_t* buffer, std::uint16_t seed, std::uint32_t length);

// The one seed of every writer and reader of stored tables: the build setting
// QV_STORED_TABLE_SEED, given to every target that links qv_encryption_api.
#ifndef QV_STORED_TABLE_SEED
#error "QV_STORED_TABLE_SEED is not defined: link the target qv_encryption_api"
#endif
inline constexpr std::uint16_t kStoredTableSeed = QV_STORED_TABLE_SEED;

}  // namespace encryption

extern "C" {
__attribute__((visibility("default"))) void ENC_Encryption(std::uint8_t* buffer, std::uint16_t seed,
                                                           std::uint32_t length);
}
