// The notifier's reading of a drive's secure-LUN replies: the LUN information
// sector and the 48 security-status bytes. Whatever the drive sends, the
// secure LUN named is one that exists and carries the secure attribute (the
// first such), and the status lands in its fields with a hint of at most its
// sixteen characters, ended in the record.
//
// Input: a selector byte, then the reply.
#include <algorithm>
#include <array>

#include "devnotifier/secure_lun.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "platform/text.h"
#include "shared/byte_order.h"

namespace {

using namespace devnotifier;
using qv_fuzz::FuzzInput;

void LunInfo(FuzzInput& in) {
  std::array<std::uint8_t, kLunInfoSectorBytes> info{};
  in.Fill(info);
  const int lun = SecureLunOf(info);
  QV_FUZZ_CHECK(lun >= -1 && lun < kLunCount);
  const auto secure = [&](int l) {
    return qv::Be32(info.data() + 16 + 4 * l) != 0 && (info[48 + l] & kSecureLunAttribute) != 0;
  };
  const int end = lun < 0 ? kLunCount : lun;
  for (int l = 0; l < end; ++l) QV_FUZZ_CHECK(!secure(l));
  if (lun >= 0) QV_FUZZ_CHECK(secure(lun));
}

void Status(FuzzInput& in) {
  std::array<std::uint8_t, kSecurityStatusBytes> status{};
  in.Fill(status);
  NotifierDeviceRecord record{};
  std::fill(std::begin(record.PasswordHint), std::end(record.PasswordHint), u'#');
  StoreSecurityStatus(record, status, platform::kAnsiCodePage);
  QV_FUZZ_CHECK(record.KeyByte == status[0] && record.RetryCount == status[1]);
  QV_FUZZ_CHECK(record.LockState == status[2] && record.LoginResult == status[4]);
  QV_FUZZ_CHECK(record.PasswordHint[kHintChars] == u'\0');
  // The hint: no more characters than bytes up to the first zero.
  const auto zero = std::find(status.begin() + 32, status.end(), std::uint8_t{0});
  const auto bytes = static_cast<std::size_t>(zero - (status.begin() + 32));
  const auto hint_end = std::find(std::begin(record.PasswordHint), std::end(record.PasswordHint), u'\0');
  QV_FUZZ_CHECK(static_cast<std::size_t>(hint_end - std::begin(record.PasswordHint)) <= bytes);
  QV_FUZZ_CHECK(std::all_of(hint_end, std::end(record.PasswordHint), [](char16_t c) { return c == u'\0'; }));
}

}  // namespace

QV_FUZZ_TARGET(secure_lun_replies) {
  FuzzInput in(data, size);
  if (in.Byte() % 2 == 0)
    LunInfo(in);
  else
    Status(in);
  return 0;
}
