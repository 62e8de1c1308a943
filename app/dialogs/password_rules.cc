/*
 * Reads, checks, encodes and saves the two passwords of a settings record, with no user interface.
 * A stored password is hex text of scrambled bytes: reading parses the tokens and unscrambles
 * them, and saving goes the other way and ends in both the settings file and the record. The mode
 * picks the password field, the remember flag and the file keys alike, so the three stay together.
 * Nothing is kept between calls.
 */
#include "dialogs/password_rules.h"

#include <array>
#include <span>

#include "platform/profile.h"
#include "platform/text.h"
#include "settings/format_hex_tokens.h"
#include "shared/scrambler.h"

namespace qv::dialogs {

namespace {

// Stops at the first zero or at size, so a field filled to its last unit is not read past its end.
// The result points into the field and lives only as long as it does.
std::u16string_view FieldText(const char16_t* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return {field, n};
}

char16_t* PasswordField(_stDIDeroSetting& record, PasswordMode mode) {
  return mode == PasswordMode::kQC ? record.PasswordSetting.QC_PWD : record.PasswordSetting.PWD;
}

}  // namespace

PasswordMode PasswordModeFor(int action_item) {
  return action_item == 3 ? PasswordMode::kQC : PasswordMode::kMP;
}

std::u16string StoredClearPassword(const _stDIDeroSetting& record, PasswordMode mode) {
  const _stPasswordSetting& p = record.PasswordSetting;
  std::u16string_view stored = mode == PasswordMode::kQC ? FieldText(p.QC_PWD, std::size(p.QC_PWD))
                                                        : FieldText(p.PWD, std::size(p.PWD));
  std::array<std::uint8_t, kMaxHexTokens> bytes{};
  std::size_t count = 0;
  qv::ParseHexTokens(stored, bytes, count);
  std::array<char16_t, 64> clear{};
  // The span leaves out the last unit, which stays zero from the initialisation and so ends the
  // text.
  qv::DecodePassword(std::span(bytes.data(), count), std::span(clear.data(), clear.size() - 1));
  return std::u16string(FieldText(clear.data(), clear.size()));
}

bool RememberFlag(const _stDIDeroSetting& record, PasswordMode mode) {
  const _stPasswordSetting& p = record.PasswordSetting;
  // A flag with a value other than 1 counts as off.
  return (mode == PasswordMode::kQC ? p.REMEMBER_QC_PWD : p.REMEMBER_PWD) == 1;
}

PasswordOk CheckPasswordOk(std::u16string_view entered, std::u16string_view stored, bool change,
                           std::u16string_view new_password, std::u16string_view check) {
  // A wrong entry is reported before a mismatch, and without change the two new texts are not
  // compared.
  if (entered != stored) return PasswordOk::kWrong;
  if (change && new_password != check) return PasswordOk::kMismatch;
  return PasswordOk::kSave;
}

std::optional<std::vector<std::uint8_t>> EncodeNewPassword(std::u16string_view password) {
  // The byte form is at most two bytes a unit; the count scrambled and stored is
  // the byte count, so that every byte of the password is kept.
  std::vector<std::uint8_t> bytes(password.size() * 2 + 1);
  const std::size_t n = qv::TCHARToByte(password, bytes);
  if (n > kMaxStoredPasswordBytes) return std::nullopt;
  bytes.resize(n);
  std::vector<char16_t> back(n + 1);
  // Decoding the bytes again shows whether they give back the typed text. Eleven units of two
  // bytes each do not get this far: they make 22 bytes against the limit of 21.
  const std::size_t units = qv::ByteToTCHAR(bytes, back);
  if (std::u16string_view(back.data(), units) != password) return std::nullopt;
  std::vector<std::uint8_t> scrambled(n * 2 + 1);
  qv::EncodePassword(scrambled, n, password);
  scrambled.resize(n);
  return scrambled;
}

PasswordSave SavePasswordSettings(_stDIDeroSetting& record, PasswordMode mode, bool change,
                                  std::u16string_view new_password, bool remember,
                                  std::u16string_view path) {
  const bool qc = mode == PasswordMode::kQC;
  if (change) {
    std::optional<std::vector<std::uint8_t>> bytes = EncodeNewPassword(new_password);
    if (!bytes) return PasswordSave::kNotStorable;
    // The hex text goes to the file first; the field changes only when it took it.
    if (!settings::FormatHexTokens(std::span(PasswordField(record, mode), 64), qc ? u"QC_PWD" : u"PWD",
                                   path, *bytes)) {
      return PasswordSave::kFileFailed;
    }
  }
  int& flag = qc ? record.PasswordSetting.REMEMBER_QC_PWD : record.PasswordSetting.REMEMBER_PWD;
  flag = remember ? 1 : 0;
  platform::WritePrivateProfileStringW(u"PASSWORD", qc ? u"REMEMBER_QC_PWD" : u"REMEMBER_PWD",
                                       remember ? u"1" : u"0", path);
  return PasswordSave::kSaved;
}

}  // namespace qv::dialogs
