// One fuzz target of a module, written once for two builds:
// - with libFuzzer (QV_FUZZ_LIBFUZZER, clang): the target is the program's
//   LLVMFuzzerTestOneInput;
// - otherwise the target registers itself under its name, and the module's replay
//   program (replay_main.cc) runs it on each file of its committed corpus.
//
//   QV_FUZZ_TARGET(profile_document) {
//     ...                            // `data`, `size`: one input
//     QV_FUZZ_CHECK(property holds);
//     return 0;
//   }
//
// A broken property aborts with its file, line and condition, which both the fuzzer
// and the replay report as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qv_fuzz {

using TargetFn = int (*)(const std::uint8_t* data, std::size_t size);

// Replay build: records `fn` under `name`; always true.
bool Register(const char* name, TargetFn fn);

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace qv_fuzz

#define QV_FUZZ_CHECK(cond) ((cond) ? static_cast<void>(0) : ::qv_fuzz::Fail(__FILE__, __LINE__, #cond))

#ifdef QV_FUZZ_LIBFUZZER
#define QV_FUZZ_TARGET(name)                                                                  \
  static int QvFuzzTarget_##name(const std::uint8_t* data, std::size_t size);               \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {       \
    return QvFuzzTarget_##name(data, size);                                                 \
  }                                                                                         \
  static int QvFuzzTarget_##name(const std::uint8_t* data, std::size_t size)
#else
#define QV_FUZZ_TARGET(name)                                                                  \
  static int QvFuzzTarget_##name(const std::uint8_t* data, std::size_t size);               \
  [[maybe_unused]] static const bool kQvFuzzRegistered_##name =                             \
      ::qv_fuzz::Register(#name, QvFuzzTarget_##name);                                      \
  static int QvFuzzTarget_##name(const std::uint8_t* data, std::size_t size)
#endif
