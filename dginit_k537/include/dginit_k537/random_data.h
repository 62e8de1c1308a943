// The random data buffer of the hidden-block test: a buffer of the requested
// length plus slack, filled from the engine's own seeded generator (never a
// process-wide one: up to 32 engines run at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <random>

class CRandomDataByteBuf {
 public:
  static constexpr std::uint32_t kUnit = 1024;
  static constexpr std::uint32_t kKind = 17;
  static constexpr std::size_t kSlack = 1040;
  static constexpr int kAllocationTries = 3;

  explicit CRandomDataByteBuf(std::mt19937& random) : m_pRandom(&random) {}
  ~CRandomDataByteBuf() { delete[] m_pData; }
  // The buffer is owned: a copy would free it twice.
  CRandomDataByteBuf(const CRandomDataByteBuf&) = delete;
  CRandomDataByteBuf& operator=(const CRandomDataByteBuf&) = delete;

  // Frees an earlier buffer and takes `length` + kSlack bytes, filled from the
  // generator (the low byte of each value) when `random` is set. A length of 0
  // takes nothing and gives 1; when no memory can be had the length becomes 0 and
  // the result is 0.
  int Fill(std::uint32_t length, int random) {
    delete[] m_pData;
    m_pData = m_pCursor = nullptr;
    m_dwLength = length;
    m_dwUnit = kUnit;
    m_dwKind = kKind;
    if (length == 0) return 1;
    const std::size_t bytes = std::size_t{length} + kSlack;
    for (int i = 0; i < kAllocationTries && m_pData == nullptr; ++i) m_pData = new (std::nothrow) std::uint8_t[bytes];
    if (m_pData == nullptr) {
      m_dwLength = 0;
      return 0;
    }
    m_pCursor = m_pData;
    if (random != 0)
      for (std::size_t i = 0; i < bytes; ++i) m_pData[i] = static_cast<std::uint8_t>((*m_pRandom)());
    return 1;
  }

  std::uint32_t m_dwLength = 0;
  std::uint32_t m_dwUnit = kUnit;
  std::uint32_t m_dwKind = kKind;
  std::uint8_t* m_pData = nullptr;    // length + kSlack bytes, owned
  std::uint8_t* m_pCursor = nullptr;  // the start of the data

 private:
  std::mt19937* m_pRandom;
};
