#include "reed_solomon.h"

#include <array>
#include <cstring>

#include "gf256.h"

namespace qvecc {
namespace {

using std::uint16_t;
using std::uint8_t;

// Compile-time tables of one code: the generator, the encoder's feedback rows and
// the exponents that turn a division remainder into syndromes.
template <int N>
struct CodeTables {
  // g(x) = (x - alpha^120) ... (x - alpha^(120 + N - 1)); gen[m] is the coefficient
  // of x^m, gen[N] = 1.
  std::array<uint8_t, N + 1> gen{};
  // rows[f][j] = f * gen[N - 1 - j]: what a feedback byte f adds to the remainder
  // register, whose byte j is the coefficient of x^(N - 1 - j).
  std::array<std::array<uint8_t, N>, 256> rows{};
  // syn_exp[i][j] = ((120 + i) (N - 1 - j)) mod 255: the power of alpha that the
  // remainder's byte j contributes to syndrome i.
  std::array<std::array<uint8_t, N>, N> syn_exp{};
};

template <int N>
constexpr CodeTables<N> MakeCodeTables() {
  constexpr int kFirstRoot = ReedSolomon<N>::kFirstRoot;
  CodeTables<N> t;
  t.gen[0] = 1;
  for (int i = 0; i < N; ++i) {  // multiply by (x + alpha^(first + i))
    const uint8_t root = gf::Pow(kFirstRoot + i);
    for (int m = i + 1; m > 0; --m) t.gen[m] = t.gen[m - 1] ^ gf::Mul(t.gen[m], root);
    t.gen[0] = gf::Mul(t.gen[0], root);
  }
  for (int f = 0; f < 256; ++f)
    for (int j = 0; j < N; ++j) t.rows[f][j] = gf::Mul(static_cast<uint8_t>(f), t.gen[N - 1 - j]);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      t.syn_exp[i][j] = static_cast<uint8_t>(((kFirstRoot + i) * (N - 1 - j)) % gf::kOrder);
  return t;
}

template <int N>
inline constexpr CodeTables<N> kCode = MakeCodeTables<N>();

// rem = (data(x) x^N) mod g(x), by long division in a 255-byte work area: after
// data byte i, work[i + 1 .. i + N] holds the running remainder, so nothing shifts.
template <int N>
void Remainder(const uint8_t* data, uint8_t* rem) {
  uint8_t work[255] = {};
  for (int i = 0; i < 255 - N; ++i) {
    const uint8_t* row = kCode<N>.rows[data[i] ^ work[i]].data();
    uint8_t* reg = work + i + 1;
    for (int j = 0; j < N; ++j) reg[j] ^= row[j];
  }
  std::memcpy(rem, work + 255 - N, N);
}

// S_i = r(alpha^(120 + i)) = rem(alpha^(120 + i)), as g vanishes at every root.
template <int N>
void Syndromes(const uint8_t* rem, uint8_t* synd) {
  uint16_t rem_log[N];
  for (int j = 0; j < N; ++j) rem_log[j] = gf::Log(rem[j]);
  for (int i = 0; i < N; ++i) {
    const uint8_t* exps = kCode<N>.syn_exp[i].data();
    uint8_t s = 0;
    for (int j = 0; j < N; ++j) s ^= gf::kTables.exp[rem_log[j] + exps[j]];
    synd[i] = s;
  }
}

// Berlekamp-Massey (Massey's form): the shortest connection polynomial lambda
// (lambda[0] = 1) that generates synd[0 .. N-1]. Returns its degree.
template <int N>
int BerlekampMassey(const uint8_t* synd, uint8_t* lambda) {
  uint8_t prev[N + 1] = {1};
  uint8_t saved[N + 1];
  std::memset(lambda, 0, N + 1);
  lambda[0] = 1;
  int length = 0, shift = 1, prev_degree = 0;
  uint8_t prev_discrepancy = 1;
  for (int n = 0; n < N; ++n) {
    uint8_t d = synd[n];
    for (int i = 1; i <= length; ++i) d ^= gf::Mul(lambda[i], synd[n - i]);
    if (d == 0) {
      ++shift;
      continue;
    }
    const bool grow = 2 * length <= n;
    if (grow) std::memcpy(saved, lambda, N + 1);
    const uint16_t factor = gf::Log(gf::Div(d, prev_discrepancy));
    for (int j = 0; j <= prev_degree && j + shift <= N; ++j)
      lambda[j + shift] ^= gf::MulLog(prev[j], factor);
    if (grow) {
      prev_degree = length;  // the degree never exceeds the register length
      length = n + 1 - length;
      std::memcpy(prev, saved, N + 1);
      prev_discrepancy = d;
      shift = 1;
    } else {
      ++shift;
    }
  }
  int degree = N;
  while (degree > 0 && lambda[degree] == 0) --degree;
  return degree;
}

// Chien search over alpha^1 .. alpha^255 in this order, stopping once `degree`
// roots are found. roots[] receives the exponents i. Returns the number found.
int ChienSearch(const uint8_t* lambda, int degree, int* roots) {
  uint16_t term_pos[256];
  uint16_t term_log[256];
  int terms = 0;
  for (int j = 0; j <= degree; ++j) {
    if (lambda[j] == 0) continue;
    term_pos[terms] = static_cast<uint16_t>(j);
    term_log[terms++] = gf::Log(lambda[j]);
  }
  int found = 0;
  for (int i = 1; i <= gf::kOrder && found < degree; ++i) {
    uint8_t value = 0;
    for (int k = 0; k < terms; ++k) {  // term_log[k] = log(lambda_j) + i j mod 255
      uint16_t e = term_log[k] + term_pos[k];
      if (e >= gf::kOrder) e -= gf::kOrder;
      term_log[k] = e;
      value ^= gf::kTables.exp[e];
    }
    if (value == 0) roots[found++] = i;
  }
  return found;
}

// p(alpha^i) for a polynomial of `count` coefficients (p[m] of x^m).
uint8_t EvaluateAt(const uint8_t* p, int count, int i) {
  uint8_t value = 0;
  int e = 0;  // i m mod 255
  for (int m = 0; m < count; ++m) {
    value ^= gf::MulLog(p[m], static_cast<uint16_t>(e));
    e += i;
    if (e >= gf::kOrder) e -= gf::kOrder;
  }
  return value;
}

// lambda'(alpha^i), the formal derivative: in characteristic 2 only odd terms stay.
uint8_t DerivativeAt(const uint8_t* lambda, int degree, int i) {
  uint8_t value = 0;
  for (int j = 1; j <= degree; j += 2)
    value ^= gf::MulLog(lambda[j], static_cast<uint16_t>((i * (j - 1)) % gf::kOrder));
  return value;
}

// Forney: corrects the data bytes at the roots found, in the order found. False
// for a nonzero error value over a zero derivative (corrections made stay).
template <int N>
bool Forney(const uint8_t* synd, const uint8_t* lambda, int degree, const int* roots, int count,
            uint8_t* data) {
  constexpr int kFirstRoot = ReedSolomon<N>::kFirstRoot;
  uint8_t omega[N];  // lambda(x) S(x) mod x^N
  for (int m = 0; m < N; ++m) {
    uint8_t c = 0;
    for (int j = 0; j <= degree && j <= m; ++j) c ^= gf::Mul(lambda[j], synd[m - j]);
    omega[m] = c;
  }
  int omega_size = N;
  while (omega_size > 0 && omega[omega_size - 1] == 0) --omega_size;
  for (int r = 0; r < count; ++r) {
    const int i = roots[r];
    // X^(1 - first) with X = alpha^(-i) is alpha^(i (first - 1)).
    const uint8_t numerator = gf::Mul(EvaluateAt(omega, omega_size, i), gf::Pow(i * (kFirstRoot - 1)));
    if (numerator == 0) continue;
    const uint8_t denominator = DerivativeAt(lambda, degree, i);
    if (denominator == 0) return false;
    const int position = i - 1;
    if (position < 255 - N) data[position] ^= gf::Div(numerator, denominator);
  }
  return true;
}

}  // namespace

template <int NRoots>
void ReedSolomon<NRoots>::Encode(const std::uint8_t* data, std::uint8_t* codeword) {
  uint8_t parity[NRoots];
  Remainder<NRoots>(data, parity);
  if (codeword != data) std::memmove(codeword, data, kData);
  std::memcpy(codeword + kData, parity, NRoots);
}

template <int NRoots>
bool ReedSolomon<NRoots>::Decode(const std::uint8_t* codeword, std::uint8_t* data) {
  uint8_t rem[NRoots];
  Remainder<NRoots>(codeword, rem);
  uint8_t any = 0;
  for (int j = 0; j < NRoots; ++j) any |= (rem[j] ^= codeword[kData + j]);
  uint8_t synd[NRoots];
  if (any != 0) Syndromes<NRoots>(rem, synd);
  if (data != codeword) std::memmove(data, codeword, kData);
  if (any == 0) return true;

  uint8_t lambda[NRoots + 1];
  const int degree = BerlekampMassey<NRoots>(synd, lambda);
  int roots[NRoots + 1];
  const int count = ChienSearch(lambda, degree, roots);
  // A locator with fewer roots than its degree means more errors than the code
  // corrects: report the failure instead of returning miscorrected bytes.
  if (count == 0 || count != degree || 2 * count > NRoots) return false;
  return Forney<NRoots>(synd, lambda, degree, roots, count, data);
}

template class ReedSolomon<128>;
template class ReedSolomon<32>;

}  // namespace qvecc
