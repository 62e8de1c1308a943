// The station's keyed byte scrambler and the password text helpers built on it.
//
// Passwords and the settings comment are kept in the settings file as scrambled
// bytes in dash-separated hex ("0A-FF-31"), and the drive's MP record is kept
// scrambled in its CIS. The main program and both engine libraries use the same
// scrambler and the same built-in key, so what one scrambles the others read.
//
// All functions are stateless and thread-safe; none fails or throws. Bounds come
// from the spans: nothing is written past the end of an output span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// The built-in key: the bytes of the build's scrambler key text, no terminator.
std::span<const std::uint8_t> BuiltInScrambleKey();

// Scrambles `buffer` in place with `key`. Returns the key index after the last step.
// A buffer of fewer than 2 bytes or an empty key is left as it is (result 0).
std::uint32_t sse_encrypt(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> key);
// Exact inverse of sse_encrypt with the same key; same limits.
void sse_decrypt(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> key);

// XORs every key byte into `byte`; used instead of the scrambler for one-byte values.
void XorFoldKey(std::uint8_t& byte, std::span<const std::uint8_t> key);

// Byte form of a text: a unit below 0x80 gives one byte, any other unit two bytes,
// high byte first. Converts the units of `text` in order while they fit into `out`
// (a two-byte unit that does not fit whole ends the conversion). Returns the number
// of bytes written.
std::size_t TCHARToByte(std::u16string_view text, std::span<std::uint8_t> out);
// Inverse of the byte form: a byte of 0x80 or more that is not the last one combines
// with the next byte into one unit (first byte high); any other byte is one unit.
// Writes at most out.size() units; returns the number written (no terminator).
std::size_t ByteToTCHAR(std::span<const std::uint8_t> bytes, std::span<char16_t> out);

// Byte form of the first `units` units of `text`, then scrambled with the built-in
// key: one unit with XorFoldKey, more with sse_encrypt over the first `units` bytes.
// The caller stores `units` bytes.
void EncodePassword(std::span<std::uint8_t> out, std::size_t units, std::u16string_view text);
// Unscrambles `bytes` in place with the built-in key (XorFoldKey for one byte) and
// writes their text into `out` (no terminator). No bytes: nothing is touched.
void DecodePassword(std::span<std::uint8_t> bytes, std::span<char16_t> out);

// Hex text of bytes: "%02X" for the first, "-%02X" for each further one ("0A-FF-31").
std::u16string HexTokenText(std::span<const std::uint8_t> bytes);

// Most tokens a hex text holds, and the size of the byte buffer it is read into.
inline constexpr std::size_t kMaxHexTokens = 128;

// Reads a hex text: tokens separated by '-' (empty ones skipped), each read as a
// hexadecimal number giving one byte (its low 8 bits; not hexadecimal: 0). A
// non-empty text without tokens is one token. At most kMaxHexTokens tokens and
// out.size() bytes are read; `count` is the number of bytes written.
void ParseHexTokens(std::u16string_view text, std::span<std::uint8_t> out, std::size_t& count);

}  // namespace qv
