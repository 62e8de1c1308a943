// QVEcc: the Reed-Solomon codec library that protects the tables the station stores
// in a drive's system area.
//
// Callers load the library by name at the moment of use and bind the exports by
// name:
//
//   auto lib = platform::SharedLibrary::Load(qvecc::kLibraryName);
//   auto decode = lib->Function<qvecc::DecodeFn>(qvecc::kDeDecodeEccNoHeader);
//
// Two framings exist. A headerless stream is ceil(n / 126) codewords of 255 bytes;
// each carries 126 payload bytes (the last block zero-filled) and a checksum byte
// that makes the 127 data bytes add up to 0 modulo 256, protected by RS(255,127).
// A headed stream starts with a header codeword ("EINF", mode, codeword count,
// payload length) and then carries 126-byte blocks (normal mode, RS(255,127)) or
// 222-byte blocks (low mode, RS(255,223)).
//
// Every export is reentrant and keeps no state between calls; inputs are never
// modified. Encode, decode and check return kEccOk, kEccFailure or kEccBadArgument.
// A length that does not fit in 32 bits is returned as 0xFFFFFFFF, a size no buffer
// can have, so that the matching encode or decode refuses it.
#pragma once

#include <cstdint>

namespace qvecc {

// The Windows file name by which the station loads the library.
inline constexpr char16_t kLibraryName[] = u"QVEcc.dll";

// Results of encode, decode and check.
inline constexpr std::int32_t kEccOk = 1;
inline constexpr std::int32_t kEccFailure = 0;       // a codeword that cannot be corrected
inline constexpr std::int32_t kEccBadArgument = -1;  // null pointer, output too small, input too short

// Framing constants.
inline constexpr std::uint32_t kCodewordSize = 255;
inline constexpr std::uint32_t kNormalBlockSize = 126;  // payload bytes per RS(255,127) codeword
inline constexpr std::uint32_t kLowBlockSize = 222;     // payload bytes per RS(255,223) codeword

// Export names.
inline constexpr char kEnCalcCodeLen[] = "enCalcCodeLen";
inline constexpr char kEnCalcCodeLenLow[] = "enCalcCodeLen_low";
inline constexpr char kEnCalcCodeLenNoHeader[] = "enCalcCodeLen_noHeader";
inline constexpr char kDeCalcDataLenNoHeader[] = "deCalcDataLen_noHeader";
inline constexpr char kEnEncodeEcc[] = "enEncode_ecc";
inline constexpr char kEnEncodeEccLow[] = "enEncode_ecc_low";
inline constexpr char kEnEncodeEccNoHeader[] = "enEncode_ecc_noHeader";
inline constexpr char kDeCheckEccTable[] = "deCheckEccTable";
inline constexpr char kDeCalcCodeLen[] = "deCalcCodeLen";
inline constexpr char kDeCalcDataLen[] = "deCalcDataLen";
inline constexpr char kDeDecodeEcc[] = "deDecode_ecc";
inline constexpr char kDeDecodeEccNoHeader[] = "deDecode_ecc_noHeader";

// enCalcCodeLen, enCalcCodeLen_low, enCalcCodeLen_noHeader, deCalcDataLen_noHeader.
using LengthFn = std::uint32_t (*)(std::uint32_t length);
// enEncode_ecc*, deDecode_ecc*: (input, input length, output, output size).
using EncodeFn = std::int32_t (*)(const std::uint8_t* data, std::uint32_t length,
                                  std::uint8_t* out, std::uint32_t out_size);
using DecodeFn = EncodeFn;
// deCheckEccTable.
using CheckFn = std::int32_t (*)(const std::uint8_t* code, std::uint32_t length);
// deCalcCodeLen, deCalcDataLen: a length read from the header codeword, 0 when invalid.
using HeaderLengthFn = std::uint32_t (*)(const std::uint8_t* code, std::uint32_t length);

}  // namespace qvecc

// The exports, declared for the library itself; callers bind them by name.
#define QVECC_API __attribute__((visibility("default")))
extern "C" {
QVECC_API std::uint32_t enCalcCodeLen(std::uint32_t n);
QVECC_API std::uint32_t enCalcCodeLen_low(std::uint32_t n);
QVECC_API std::uint32_t enCalcCodeLen_noHeader(std::uint32_t n);
QVECC_API std::uint32_t deCalcDataLen_noHeader(std::uint32_t len);
QVECC_API std::int32_t enEncode_ecc(const std::uint8_t* data, std::uint32_t n,
                                    std::uint8_t* out, std::uint32_t out_size);
QVECC_API std::int32_t enEncode_ecc_low(const std::uint8_t* data, std::uint32_t n,
                                        std::uint8_t* out, std::uint32_t out_size);
QVECC_API std::int32_t enEncode_ecc_noHeader(const std::uint8_t* data, std::uint32_t n,
                                             std::uint8_t* out, std::uint32_t out_size);
QVECC_API std::int32_t deCheckEccTable(const std::uint8_t* code, std::uint32_t len);
QVECC_API std::uint32_t deCalcCodeLen(const std::uint8_t* code, std::uint32_t len);
QVECC_API std::uint32_t deCalcDataLen(const std::uint8_t* code, std::uint32_t len);
QVECC_API std::int32_t deDecode_ecc(const std::uint8_t* code, std::uint32_t len,
                                    std::uint8_t* out, std::uint32_t out_size);
QVECC_API std::int32_t deDecode_ecc_noHeader(const std::uint8_t* code, std::uint32_t len,
                                             std::uint8_t* out, std::uint32_t out_size);
}
