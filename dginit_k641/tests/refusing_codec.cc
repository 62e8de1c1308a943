// A codec library whose lengths are those of the real one but whose encoder and
// decoder refuse every call: loaded by the engine in place of the codec to show
// what a table writer does when its table does not encode.
#include <cstdint>

#define REFUSING_API extern "C" __attribute__((visibility("default")))

// Built a second time with REFUSING_CODE_SCALE 2 ("qvecc_long.dll"): a codec that
// reports twice the real code length.
#ifndef REFUSING_CODE_SCALE
#define REFUSING_CODE_SCALE 1
#endif

REFUSING_API std::uint32_t enCalcCodeLen_noHeader(std::uint32_t n) {
  return (n + 125) / 126 * 255 * REFUSING_CODE_SCALE;
}
REFUSING_API std::uint32_t deCalcDataLen_noHeader(std::uint32_t len) { return len / 255 * 126; }
REFUSING_API std::int32_t enEncode_ecc_noHeader(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t) {
  return 0;
}
REFUSING_API std::int32_t deDecode_ecc_noHeader(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t) {
  return 0;
}
