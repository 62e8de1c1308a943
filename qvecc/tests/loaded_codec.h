// The codec library loaded by name from the program folder, as the station loads
// it, with every export bound. Loaded once per test program.
#pragma once

#include <memory>

#include "platform/library.h"
#include "qvecc/qvecc.h"

namespace qvecc_test {

// Binds a codec library found at run time to typed function pointers and keeps the two together,
// so that they share one lifetime. LoadCodec fills such a value, Complete tells whether it can be
// used, and Codec keeps one for the whole program. A failed load gives an object with null
// pointers, not an error, so a test has to ask Complete before it calls through them.
struct LoadedCodec {
  std::unique_ptr<platform::SharedLibrary> library;
  qvecc::LengthFn enCalcCodeLen = nullptr;
  qvecc::LengthFn enCalcCodeLen_low = nullptr;
  qvecc::LengthFn enCalcCodeLen_noHeader = nullptr;
  qvecc::LengthFn deCalcDataLen_noHeader = nullptr;
  qvecc::EncodeFn enEncode_ecc = nullptr;
  qvecc::EncodeFn enEncode_ecc_low = nullptr;
  qvecc::EncodeFn enEncode_ecc_noHeader = nullptr;
  qvecc::CheckFn deCheckEccTable = nullptr;
  qvecc::HeaderLengthFn deCalcCodeLen = nullptr;
  qvecc::HeaderLengthFn deCalcDataLen = nullptr;
  qvecc::DecodeFn deDecode_ecc = nullptr;
  qvecc::DecodeFn deDecode_ecc_noHeader = nullptr;

  // A pointer added to the struct must be added here too, or Complete will not cover it.
  bool Complete() const {
    return library && enCalcCodeLen && enCalcCodeLen_low && enCalcCodeLen_noHeader &&
           deCalcDataLen_noHeader && enEncode_ecc && enEncode_ecc_low && enEncode_ecc_noHeader &&
           deCheckEccTable && deCalcCodeLen && deCalcDataLen && deDecode_ecc && deDecode_ecc_noHeader;
  }
};

inline LoadedCodec LoadCodec(std::u16string_view name) {
  LoadedCodec c;
  c.library = platform::SharedLibrary::Load(name);
  // Without a library the pointers keep their null defaults and Complete returns false.
  if (!c.library) return c;
  const auto& lib = *c.library;
  c.enCalcCodeLen = lib.Function<qvecc::LengthFn>(qvecc::kEnCalcCodeLen);
  c.enCalcCodeLen_low = lib.Function<qvecc::LengthFn>(qvecc::kEnCalcCodeLenLow);
  c.enCalcCodeLen_noHeader = lib.Function<qvecc::LengthFn>(qvecc::kEnCalcCodeLenNoHeader);
  c.deCalcDataLen_noHeader = lib.Function<qvecc::LengthFn>(qvecc::kDeCalcDataLenNoHeader);
  c.enEncode_ecc = lib.Function<qvecc::EncodeFn>(qvecc::kEnEncodeEcc);
  c.enEncode_ecc_low = lib.Function<qvecc::EncodeFn>(qvecc::kEnEncodeEccLow);
  c.enEncode_ecc_noHeader = lib.Function<qvecc::EncodeFn>(qvecc::kEnEncodeEccNoHeader);
  c.deCheckEccTable = lib.Function<qvecc::CheckFn>(qvecc::kDeCheckEccTable);
  c.deCalcCodeLen = lib.Function<qvecc::HeaderLengthFn>(qvecc::kDeCalcCodeLen);
  c.deCalcDataLen = lib.Function<qvecc::HeaderLengthFn>(qvecc::kDeCalcDataLen);
  c.deDecode_ecc = lib.Function<qvecc::DecodeFn>(qvecc::kDeDecodeEcc);
  c.deDecode_ecc_noHeader = lib.Function<qvecc::DecodeFn>(qvecc::kDeDecodeEccNoHeader);
  return c;
}

// The library shared by the tests of one program.
inline const LoadedCodec& Codec() {
  // Initialised on the first call, once even if several threads arrive together. A failed load is
  // kept as well: later calls return the same incomplete object and do not try again.
  static const LoadedCodec codec = LoadCodec(qvecc::kLibraryName);
  return codec;
}

}  // namespace qvecc_test
