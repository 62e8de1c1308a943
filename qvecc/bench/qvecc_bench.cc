// Throughput of the codec: one codeword of either code, encoded, and decoded with
// no errors, half and all of the errors it can correct; and the 2048-byte
// headerless stream the station stores its tables in. Bytes counted are payload.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "framing.h"
#include "reed_solomon.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kSamples = 64;  // distinct codewords cycled through

// Callers seed the generator with fixed values, so each run measures the same data.
Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
  Bytes v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Changes exactly `errors` distinct bytes of a 255-byte codeword: the shuffle never repeats a
// position, and the xor value is 1 to 255, never 0, so no chosen byte keeps its value.
void Corrupt(std::uint8_t* cw, int errors, std::mt19937& rng) {
  int pos[255];
  std::iota(pos, pos + 255, 0);
  std::shuffle(pos, pos + 255, rng);
  for (int i = 0; i < errors; ++i) cw[pos[i]] ^= static_cast<std::uint8_t>(1 + rng() % 255);
}

template <typename Code>
void BM_EncodeCodeword(benchmark::State& state) {
  std::mt19937 rng(1);
  const Bytes data = RandomBytes(rng, kSamples * Code::kData);
  std::uint8_t cw[255];
  int i = 0;
  for (auto _ : state) {
    Code::Encode(data.data() + i * Code::kData, cw);
    benchmark::DoNotOptimize(cw);
    i = (i + 1) % kSamples;
  }
  // One data byte per codeword is the checksum, so 126 of 127 bytes count as payload, or 222 of
  // 223 for the low code.
  state.SetBytesProcessed(state.iterations() * (Code::kData - 1));
}

// state.range(0): errors per codeword in percent of what the code corrects.
template <typename Code>
void BM_DecodeCodeword(benchmark::State& state) {
  // Multiplying before dividing keeps the percentage exact: 50 gives 50 * 64 / 100 = 32 errors for
  // the normal code and 8 for the low one.
  const int errors = static_cast<int>(state.range(0)) * (Code::kParity / 2) / 100;
  std::mt19937 rng(2);
  Bytes words(kSamples * 255);
  // Encoding and corruption happen before the timed loop, so only decoding is measured.
  for (int s = 0; s < kSamples; ++s) {
    const Bytes data = RandomBytes(rng, Code::kData);
    Code::Encode(data.data(), &words[s * 255]);
    Corrupt(&words[s * 255], errors, rng);
  }
  std::uint8_t out[255];
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Code::Decode(&words[i * 255], out));
    benchmark::DoNotOptimize(out);
    i = (i + 1) % kSamples;
  }
  state.SetBytesProcessed(state.iterations() * (Code::kData - 1));
  state.SetLabel(std::to_string(errors) + " errors");
}

void BM_EncodeTable2048(benchmark::State& state) {
  std::mt19937 rng(3);
  const Bytes table = RandomBytes(rng, 2048);
  // 2048 bytes need ceil(2048 / 126) = 17 codewords, and 17 * 255 = 4335. The last block holds 32
  // payload bytes and 94 of zero fill.
  Bytes code(4335);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvecc::EncodeHeaderless(table.data(), 2048, code.data(), 4335));
    benchmark::DoNotOptimize(code.data());
  }
  state.SetBytesProcessed(state.iterations() * 2048);
}

void BM_DecodeTable2048(benchmark::State& state) {
  const int errors = static_cast<int>(state.range(0)) * 64 / 100;
  std::mt19937 rng(4);
  const Bytes table = RandomBytes(rng, 2048);
  // Decoding yields whole blocks, zero fill included, so the output needs 17 * 126 = 2142 bytes
  // rather than 2048.
  Bytes code(4335), out(2142);
  qvecc::EncodeHeaderless(table.data(), 2048, code.data(), 4335);
  // Errors are spread per codeword because each is corrected on its own; at 100 percent that makes
  // 17 * 64 = 1088 in the stream.
  for (int i = 0; i < 4335; i += 255) Corrupt(&code[i], errors, rng);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvecc::DecodeHeaderless(code.data(), 4335, out.data(), 2142));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 2048);
}

BENCHMARK_TEMPLATE(BM_EncodeCodeword, qvecc::NormalCode);
BENCHMARK_TEMPLATE(BM_EncodeCodeword, qvecc::LowCode);
BENCHMARK_TEMPLATE(BM_DecodeCodeword, qvecc::NormalCode)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK_TEMPLATE(BM_DecodeCodeword, qvecc::LowCode)->Arg(0)->Arg(50)->Arg(100);
BENCHMARK(BM_EncodeTable2048);
BENCHMARK(BM_DecodeTable2048)->Arg(0)->Arg(50)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
