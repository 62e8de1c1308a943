/*
 * Computes Reed-Solomon codewords and corrections over GF(256) from the definitions, with bytes as
 * field elements and XOR as addition. RefEncode divides by the generator polynomial; RefDecode
 * goes from the syndromes through the error locator to its roots and then to the error values.
 * Byte 0 of a word is its highest coefficient while a Poly starts at the constant term, so indices
 * are reversed between the two.
 */
#include "reference_rs.h"

namespace qvecc_test {
namespace {

constexpr int kFirstRoot = 120;
using Poly = std::vector<std::uint8_t>;  // p[m] is the coefficient of x^m

// A nonzero a has a^255 = 1, so a^254 is its inverse; zero gives zero.
std::uint8_t Inverse(std::uint8_t a) { return RefPow(a, 254); }
// Brings the exponent into 0..254, since RefPow returns 1 for a negative one: -1 becomes 254, and
// 255 becomes 0.
std::uint8_t Alpha(int e) { return RefPow(2, ((e % 255) + 255) % 255); }

std::uint8_t Eval(const Poly& p, std::uint8_t x) {
  std::uint8_t v = 0;
  for (std::size_t m = p.size(); m-- > 0;) v = RefMul(v, x) ^ p[m];
  return v;
}

int Degree(const Poly& p) {
  int d = static_cast<int>(p.size()) - 1;
  while (d > 0 && p[d] == 0) --d;
  return d;
}

// r(x) with byte j the coefficient of x^(254 - j).
Poly Received(const std::uint8_t* cw) {
  Poly r(255);
  for (int j = 0; j < 255; ++j) r[254 - j] = cw[j];
  return r;
}

Poly Syndromes(const std::uint8_t* cw, int nroots) {
  const Poly r = Received(cw);
  Poly s(nroots);
  for (int i = 0; i < nroots; ++i) s[i] = Eval(r, Alpha(kFirstRoot + i));
  return s;
}

Poly Generator(int nroots) {
  Poly g{1};
  for (int i = 0; i < nroots; ++i) {
    Poly next(g.size() + 1, 0);
    const std::uint8_t root = Alpha(kFirstRoot + i);
    for (std::size_t m = 0; m < g.size(); ++m) {
      next[m + 1] ^= g[m];
      next[m] ^= RefMul(g[m], root);
    }
    g = next;
  }
  return g;
}

// Massey's algorithm, as in the textbooks.
Poly Massey(const Poly& s) {
  Poly c{1}, b{1};
  int length = 0, m = 1;
  std::uint8_t bd = 1;
  for (int n = 0; n < static_cast<int>(s.size()); ++n) {
    std::uint8_t d = s[n];
    for (int i = 1; i <= length && i < static_cast<int>(c.size()); ++i) d ^= RefMul(c[i], s[n - i]);
    if (d == 0) {
      ++m;
      continue;
    }
    Poly t = c;
    const std::uint8_t f = RefMul(d, Inverse(bd));
    if (c.size() < b.size() + m) c.resize(b.size() + m, 0);
    for (std::size_t j = 0; j < b.size(); ++j) c[j + m] ^= RefMul(f, b[j]);
    // When the length grows, b must take the polynomial from before this update, which is why t
    // was copied before c changed.
    if (2 * length <= n) {
      length = n + 1 - length;
      b = t;
      bd = d;
      m = 1;
    } else {
      ++m;
    }
  }
  return c;
}

}  // namespace

std::uint8_t RefMul(std::uint8_t a, std::uint8_t b) {
  unsigned x = a, y = b, p = 0;
  while (y != 0) {
    if (y & 1) p ^= x;
    y >>= 1;
    x <<= 1;
    if (x & 0x100) x ^= 0x187;
  }
  return static_cast<std::uint8_t>(p);
}

std::uint8_t RefPow(std::uint8_t a, int e) {
  std::uint8_t v = 1;
  for (int i = 0; i < e; ++i) v = RefMul(v, a);
  return v;
}

Bytes RefEncode(const Bytes& data, int nroots) {
  const Poly g = Generator(nroots);
  // Long division of data(x) x^nroots, highest coefficient first.
  Bytes work = data;
  work.resize(255, 0);
  for (int j = 0; j < 255 - nroots; ++j) {
    const std::uint8_t q = work[j];  // g is monic
    if (q == 0) continue;
    for (int m = 0; m <= nroots; ++m) work[j + m] ^= RefMul(q, g[nroots - m]);
  }
  Bytes cw = data;
  cw.insert(cw.end(), work.begin() + (255 - nroots), work.end());
  return cw;
}

bool RefIsCodeword(const std::uint8_t* codeword, int nroots) {
  for (std::uint8_t s : Syndromes(codeword, nroots))
    if (s != 0) return false;
  return true;
}

RefDecoded RefDecode(const std::uint8_t* cw, int nroots) {
  RefDecoded out;
  out.data.assign(cw, cw + 255 - nroots);
  const Poly s = Syndromes(cw, nroots);
  if (RefIsCodeword(cw, nroots)) {
    out.ok = true;
    return out;
  }
  const Poly lambda = Massey(s);
  const int degree = Degree(lambda);
  std::vector<int> roots;
  // Root alpha^i belongs to byte i - 1: X = alpha^(-i) = alpha^(255 - i), and byte j stands at
  // x^(254 - j). So i = 1 is byte 0 and i = 255 is byte 254.
  for (int i = 1; i <= 255 && static_cast<int>(roots.size()) < degree; ++i)
    if (Eval(lambda, Alpha(i)) == 0) roots.push_back(i);
  const int found = static_cast<int>(roots.size());
  // A locator with too few distinct roots, or with more than nroots / 2, is refused and the data
  // stays as received.
  if (found == 0 || found != degree || 2 * found > nroots) return out;

  Poly omega(nroots, 0);  // lambda(x) S(x) mod x^nroots
  for (std::size_t j = 0; j < lambda.size(); ++j)
    for (int k = 0; k < nroots; ++k)
      if (j + k < static_cast<std::size_t>(nroots)) omega[j + k] ^= RefMul(lambda[j], s[k]);
  Poly derivative(lambda.size(), 0);
  // In characteristic 2 the even powers of lambda vanish from the derivative and the odd ones keep
  // their coefficient.
  for (std::size_t j = 1; j < lambda.size(); j += 2) derivative[j - 1] = lambda[j];

  for (int i : roots) {
    const std::uint8_t x_inverse = Alpha(i);  // X = alpha^(-i)
    const std::uint8_t numerator = RefMul(Eval(omega, x_inverse), RefPow(x_inverse, kFirstRoot - 1));
    if (numerator == 0) continue;
    const std::uint8_t denominator = Eval(derivative, x_inverse);
    // Corrections made for earlier roots stay in out.data although ok is false.
    if (denominator == 0) return out;
    // Errors in parity bytes count towards the limit but need no correction here, as out.data ends
    // before them.
    if (i - 1 < 255 - nroots) out.data[i - 1] ^= RefMul(numerator, Inverse(denominator));
  }
  out.ok = true;
  return out;
}

}  // namespace qvecc_test
