// The two libraries through which the station reads the tables that the flash
// initialisation engine stores on a drive: the ECC codec and the encryption
// library. Both are loaded by name from the program folder for each read and
// released when the read ends (when this object goes).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "device/dev_info_rules.h"
#include "encryption/encryption.h"
#include "platform/library.h"
#include "qvecc/qvecc.h"

namespace qv::device {

class StoredTableCodec {
 public:
  // Null when a library does not load or lacks one of the four functions.
  static std::unique_ptr<StoredTableCodec> Load(std::u16string_view ecc_library,
                                                std::u16string_view cipher_library);

  // One read of the scan: deciphers and decodes `raw` (left as it came) as the
  // 2,048-byte share table, then as its 1,024-byte form. True when a form
  // decodes and begins with the share-table tag; `out` then holds it (the short
  // form zero-filled behind its 1,024 bytes). A form that decodes without the
  // tag ends the attempt.
  bool DecodeShareTable(std::span<std::uint8_t> raw,
                        std::span<std::uint8_t, kShareTableBytes> out) const;

  // One stored chunk of `data_size` bytes: deciphers a copy of the first code
  // length bytes of `raw` and decodes them into `out`, sized to the codec's data
  // length for that code length. False when `raw` is shorter than the code or
  // a codeword does not decode; `raw` is left as it came.
  bool DecodeChunk(std::span<const std::uint8_t> raw, std::uint32_t data_size,
                   std::vector<std::uint8_t>& out) const;

 private:
  StoredTableCodec() = default;

  std::unique_ptr<platform::SharedLibrary> ecc_;
  std::unique_ptr<platform::SharedLibrary> cipher_;
  qvecc::DecodeFn decode_ = nullptr;
  qvecc::LengthFn code_length_ = nullptr;
  qvecc::LengthFn data_length_ = nullptr;
  encryption::EncryptionFn encipher_ = nullptr;
};

}  // namespace qv::device
