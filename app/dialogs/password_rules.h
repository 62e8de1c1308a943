// The rules behind the password dialog, free of any toolkit: the password of
// the current action, the check of an OK, and how a new password is stored.
// Clear-text passwords are handled here only in memory: nothing writes them to
// a trace or a log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/didero_setting.h"

namespace qv::dialogs {

// Which password the dialog guards: `ActionItem` 3 is QC, every other value MP.
enum class PasswordMode { kMP, kQC };
PasswordMode PasswordModeFor(int action_item);

// The record's stored password of `mode` in clear text: its hex tokens, unscrambled.
std::u16string StoredClearPassword(const _stDIDeroSetting& record, PasswordMode mode);
// The record's remember flag of `mode`.
bool RememberFlag(const _stDIDeroSetting& record, PasswordMode mode);

// The outcome of OK for the texts the operator typed.
enum class PasswordOk {
  kWrong,     // the Password field is emptied, nothing else
  kMismatch,  // new and check differ: message, both emptied, nothing saved
  kSave,      // save (below) and end with OK
};
PasswordOk CheckPasswordOk(std::u16string_view entered, std::u16string_view stored, bool change,
                           std::u16string_view new_password, std::u16string_view check);

// A record field of 64 units holds 63 characters: 21 bytes in hex tokens.
inline constexpr std::size_t kMaxStoredPasswordBytes = 21;

// The scrambled bytes of a new password, or none when it could not be stored and
// read back as typed: its byte form is longer than the field holds, or decodes
// to another text (a character from 0x80 to 0x7FFF, whose high byte is below 0x80).
std::optional<std::vector<std::uint8_t>> EncodeNewPassword(std::u16string_view password);

// What saving did.
enum class PasswordSave {
  kSaved,
  kNotStorable,  // the new password cannot be stored as typed: nothing written
  kFileFailed,   // the file did not take the new password: nothing written
};

// Saves as OK does: with `change`, the new password's hex text into section
// PASSWORD of the file at `path` under `PWD` or `QC_PWD`, then into the record;
// always, the remember flag of the mode into the record and as "1" or "0" into
// the file. A new password that fails is not saved and the remember flag is left.
PasswordSave SavePasswordSettings(_stDIDeroSetting& record, PasswordMode mode, bool change,
                                  std::u16string_view new_password, bool remember,
                                  std::u16string_view path);

}  // namespace qv::dialogs
