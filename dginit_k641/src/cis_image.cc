// The option bytes of the CIS image (bytes 0-63): the initial bytes, the tool and
// station variants, the SDR and DQS adjustments and the bytes the MP settings give
// (LED, page counts, log blocks, write protect, LUN attributes).
#include <algorithm>

#include "dginit_k641/dginit_k641.h"
#include "shared/byte_order.h"
#include "shared/dginit_k641_config_setting.h"

namespace {

// Edits the option bytes of the CIS image in memory; storing the image on the drive is left to
// DoWriteCIS, which runs DoUpdateCISOption just before it patches and writes. Several methods set
// the same bytes, so the later call wins: bytes 26 and 27 come from the initialization and again
// from the SDR adjustment, byte 29 from the DQS methods and DoSetDIDeroCIS. DoSetDIDeroCIS also
// changes BootInfo fields, so the two structures have to be kept in step.
constexpr std::uint8_t kOnePassCache = 0x02;  // m_stOnePassAttr bit 1
constexpr std::uint8_t kOnePassDDR = 0x20;    // bit 5
constexpr std::size_t kSortClockRate = 0x09D3;  // 3: the tool's 192 MHz clock
constexpr std::size_t kSortCacheOn = 0x09E5;    // 0: the cache operation stays off
constexpr std::uint8_t kToolDummyCycle = 68;

// Changes just the bits in the mask: 0x33 with mask 0x42 switched off gives 0x31.
void SetBits(std::uint8_t& byte, std::uint8_t mask, bool on) {
  byte = static_cast<std::uint8_t>(on ? byte | mask : byte & ~mask);
}

// Rounds up, so 513 over 512 gives 2. The divisor must not be 0, which is why the caller tests the
// sectors per page first.
std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

}  // namespace

void CDgInitK641::DoCISInitialization() {
  std::uint8_t* cis = m_pbCISImage;
  if (cis != nullptr) {
    cis[26] = 1;
    cis[12] &= static_cast<std::uint8_t>(~0x01);
    // The || binds before the ?:, so either flash family selects 0x22.
    cis[27] = DoCheckBICS3Flash() || DoCheckBICS4Flash() ? 0x22 : 0x11;
  }
  // Runs even when there is no image to edit.
  Set_RW_CMD_PulseWidth_Access();
}

// SDR interface: the slower command pulse; on N18 and N28 flash the read/write
// pulse stays short only when the pulse test passes.
void CDgInitK641::AdjustCISSettingForSDRMode() {
  std::uint8_t* cis = m_pbCISImage;
  if (cis == nullptr) return;
  cis[26] = 1;
  cis[27] = 0x22;
  if (DoCheckN18Flash() || DoCheckN28Flash()) {
    // A test function that has been set replaces the built-in one. A result of 0 selects 0x11 for
    // byte 26; other results keep 1.
    const int passed = m_fnTestRWPulseWidth ? m_fnTestRWPulseWidth() : DoTestRWPulseWidth();
    cis[26] = passed != 0 ? 1 : 0x11;
  }
  if (m_pstBoot == nullptr || !DoCheckNatureDDRFlash()) return;
  const std::uint8_t type = Boot().bFS_Card_Mode()[0] & 0x07;
  if (type == 4 || type == 5) {
    static constexpr std::uint8_t kNatureDDRBytes[5] = {0x80, 0x01, 0x00, 0x00, 0x00};
    std::copy(std::begin(kNatureDDRBytes), std::end(kNatureDDRBytes), cis + 54);
  }
}

// Sets both U2 delay bytes alike. DoSetDIDeroCIS later replaces byte 15 alone when it has a
// calibrated delay.
void CDgInitK641::AdjustU2CISDQSDelay(std::uint8_t delay) {
  if (m_pbCISImage == nullptr) return;
  m_pbCISImage[14] = delay;
  m_pbCISImage[15] = delay;
}

// The U3 pair, bytes 28 and 29. DoSetDIDeroCIS can change byte 29 alone, and the manual clock
// settings in DoWriteCIS can change byte 28 alone.
void CDgInitK641::AdjustU3CISDQSDelay(std::uint8_t delay) {
  if (m_pbCISImage == nullptr) return;
  m_pbCISImage[28] = delay;
  m_pbCISImage[29] = delay;
}

// Takes one of two branches on m_bIsYDIDero, then applies steps common to both. The common steps
// come last because they may replace bytes that were set before, such as byte 27.
void CDgInitK641::DoSetDIDeroCIS() {
  std::uint8_t* cis = m_pbCISImage;
  if (cis == nullptr || m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();
  // Internal copy-back instead of external, recorded in the special-case flag.
  const auto internal_copy_back_on = [&] {
    b.bmInternalCB(1);
    TurnOnOffCISExternalCB(0);
    TurnOnOffCISInternalCB(1);
  };
  if (m_bIsYDIDero == 1) {
    // A sort-out byte of 0 drops the one-pass cache bit together with the image's cache bits, so
    // the two agree.
    if (SortOut().Byte(kSortCacheOn) == 0) {
      m_stOnePassAttr &= static_cast<std::uint8_t>(~kOnePassCache);
      TurnOnOffCISCacheOperation(0);
    }
    if ((m_stOnePassAttr & kOnePassDDR) != 0) {
      b.bFS_Card_Mode()[0] &= static_cast<std::uint8_t>(~0x08);
      b.bDDRDummyCycle(kToolDummyCycle);
      cis[3] |= 0x01;
      // Bytes 39 and 29 are chosen as a pair for the clock: 118 with 21 at 192 MHz, 84 with 39 for
      // the other sort-out values.
      if (SortOut().Byte(kSortClockRate) == 3) {
        DbgTcharPrint(u"[DoSetDIDeroCIS] YDIDero clock rate is 192MHz\n");
        cis[39] = 118;
        cis[29] = 21;
      } else {
        DbgTcharPrint(u"[DoSetDIDeroCIS] YDIDero clock rate is 125MHz\n");
        cis[39] = 84;
        cis[29] = 39;
      }
    }
    cis[47] = 197;
    cis[0] |= 0x80;
    cis[5] = 50;
  } else {
    cis[47] = 201;
    if ((m_bSkipDgFlag & 0x40) != 0) internal_copy_back_on();
    if (m_pstConfigTbl != nullptr) cis[19] = static_cast<std::uint8_t>(m_pstConfigTbl->MaxLogCnt);
    // A delay of 0 means there is none to apply. PHY kind 4 takes it in byte 29, kind 0 in byte
    // 15, and other kinds leave both bytes alone.
    if (m_bDQSDelay != 0) {
      if (m_bUsbPhyKind == 4) {
        cis[29] = m_bDQSDelay;
        DbgTcharPrint(u"[DoSetDIDeroCIS] Set DQSDelayAccess_U3 as 0x%02X by DQS callibration\n", m_bDQSDelay);
      } else if (m_bUsbPhyKind == 0) {
        cis[15] = m_bDQSDelay;
        DbgTcharPrint(u"[DoSetDIDeroCIS] Set DQSDelayAccess_U2 as 0x%02X by DQS callibration\n", m_bDQSDelay);
      }
    }
  }
  if (m_bFinishedProduct != 0) {
    cis[31] &= static_cast<std::uint8_t>(~0x10);
  } else {
    b.bDgDebugInfo1(static_cast<std::uint8_t>(b.bDgDebugInfo1() | 0x40));
    cis[31] |= 0x10;
  }
  cis[22] = 0x33;
  cis[23] = 0x33;
  if (DoCheckBICS3Flash() || DoCheckBICS4Flash()) cis[27] = 0x22;
  // Comes after the byte 27 choice above because the SDR adjustment sets bytes 26 and 27 itself.
  if ((b.bOpt_Card_Mode()[0] & 0x07) == 0) AdjustCISSettingForSDRMode();
  if ((DoCheckB27AFlash() || DoCheckB27BFlash()) && m_bCtrlRevision != 16 && m_bCENum >= 2) internal_copy_back_on();
}

void CDgInitK641::DoUpdateCISOption() {
  std::uint8_t* cis = m_pbCISImage;
  const _stConfigSetting_K641* s = m_pstConfigSetting;
  if (cis == nullptr || s == nullptr || m_pstBoot == nullptr) return;
  const qv::BootInfo b = Boot();

  // LED blink rate and idle behaviour.
  static constexpr std::uint8_t kBlink[4] = {8, 15, 31, 62};
  const std::int32_t frequency = s->LEDFrequency;
  // A frequency of 2 gives 31. A value outside 0 to 3 leaves byte 45 as it was, which also keeps
  // the index inside the table.
  if (frequency >= 0 && frequency <= 3) cis[45] = kBlink[frequency];
  cis[42] = 0;
  cis[43] = 0;
  cis[46] = 100;
  // Bytes 42 and 43 were cleared above, so just idle mode 3 leaves them non-zero. An unknown mode
  // keeps the old bytes 41 and 44.
  switch (s->LEDIdle) {
    case 0:
    case 1:
      cis[41] = s->LEDIdle;
      cis[44] = 2;
      break;
    case 2:
      cis[41] = 0;
      cis[44] = 0;
      break;
    case 3:
      cis[41] = 3;
      cis[42] = 1;
      cis[43] = 70;
      break;
    default:
      break;
  }

  // Page counts: 7/4 of the user pages in 512-byte units, the larger of the two
  // groups, and that in pages. A page of 0 sectors leaves byte 59.
  const auto sectors_of = [](std::uint32_t user_pages) { return CeilDiv(CeilDiv(7 * user_pages, 4), 512); };
  // For 1024 user pages: 7 * 1024 / 4 is 1792, which rounds up to 4 units of 512. With 16 sectors
  // per page, byte 59 then becomes 1.
  std::uint32_t units = sectors_of(b.wUserPageNum());
  if (IsTwoGroup() && m_pbExtCrdMod != nullptr) {
    const std::uint32_t g1_pages = qv::Be16(m_pbExtCrdMod + dginit_k641::kExtCrdModG1UserPages);
    units = std::max(units, sectors_of(g1_pages));
  }
  cis[60] = static_cast<std::uint8_t>(units);
  if (b.bSectorPerPage() != 0) cis[59] = static_cast<std::uint8_t>(CeilDiv(cis[60], b.bSectorPerPage()));

  // Log blocks.
  if (m_pstConfigTbl != nullptr) {
    cis[18] = static_cast<std::uint8_t>(m_pstConfigTbl->MaxLogCnt);
    // Byte 18 has to be set first, since it is the upper limit for bytes 19 and 9.
    cis[19] = std::min(cis[19], cis[18]);
    // A first strong page of 3 gives 2. A value of 0 wraps to 255, which the next line brings down
    // to byte 18.
    if (b.bFirstStrongPageNum() < 4) cis[9] = static_cast<std::uint8_t>(b.bFirstStrongPageNum() - 1);
    cis[9] = std::min(cis[9], cis[18]);
  }

  // Hidden area and hardware write protect.
  cis[37] &= static_cast<std::uint8_t>(~0x08);
  if (s->EnableHiddenArea != 0) cis[37] |= 0x01;
  cis[37] |= 0x30;
  SetBits(cis[37], 0x80, m_nHWWriteProtect != 0 && m_bCENum < 4);

  // LUN attributes by partition type: bit 0 HDD, bit 2 read-only of each LUN.
  std::uint8_t& p0 = cis[33];
  std::uint8_t& p1 = cis[34];
  std::uint8_t& p2 = cis[35];
  const auto hdd = [](std::uint8_t& p, std::int32_t v) { SetBits(p, 0x01, v != 0); };
  const auto ro = [](std::uint8_t& p, std::int32_t v) { SetBits(p, 0x04, v != 0); };
  const bool secure = s->SecurityMode != 0;
  // An empty password sets bits 7 and 3; otherwise bit 7 is cleared and bit 3 keeps its value. It
  // must therefore run after the rule that derives bit 3 from the security mode.
  const auto password_rule = [&](std::uint8_t& last) {
    SetBits(last, 0x80, false);
    if (ConfigSettingText(*s, CONFIG_SETTING_TEXT(Password)).empty()) last |= 0x88;
  };
  const auto secure_lun_rule = [&] {
    SetBits(cis[37], 0x04, secure);
    cis[32] = secure ? 1 : 2;
    SetBits(p2, 0x08, !secure);
  };
  const auto public_lun = [&](std::uint8_t& p) {  // bits 1, 6 := 0, bit 3 := 1
    SetBits(p, 0x42, false);
    p |= 0x08;
  };
  // Bits that a case does not name keep their earlier value, and an unknown partition type leaves
  // all the LUN bytes alone.
  switch (s->PartitionType) {
    case 0:
      hdd(p0, s->Lun0HDDType);
      ro(p0, s->Lun0ReadOnly);
      public_lun(p0);
      SetBits(cis[37], 0x04, false);
      cis[32] = 0;
      break;
    case 1:
      hdd(p0, s->Lun0HDDType);
      ro(p0, 0);
      SetBits(p0, 0x40, false);
      p0 |= 0x0A;
      SetBits(cis[37], 0x04, false);
      cis[32] = 0;
      break;
    case 2:
    case 3:
      hdd(p0, s->Lun0HDDType);
      ro(p0, s->Lun0ReadOnly);
      p0 |= 0x30;
      public_lun(p0);
      hdd(p1, s->Lun1HDDType);
      ro(p1, s->Lun1ReadOnly);
      if (s->PartitionType == 2) {
        p1 |= 0x30;
        public_lun(p1);
        p1 |= 0x80;
        cis[32] = 1;
        SetBits(cis[37], 0x04, false);
      } else {
        SetBits(p1, 0x32, false);
        p1 |= 0x40;
        SetBits(cis[37], 0x04, secure);
        // Byte 32 is 0 for a secure second LUN and 1 otherwise; with three LUNs the same choice is
        // 1 or 2.
        cis[32] = secure ? 0 : 1;
        SetBits(p1, 0x08, !secure);
        password_rule(p1);
      }
      break;
    case 4:
    case 5:
      ro(p0, s->Lun0ReadOnly);
      SetBits(p0, 0x40, false);
      p0 |= 0x0A;
      hdd(p1, s->Lun1HDDType);
      ro(p1, s->Lun1ReadOnly);
      public_lun(p1);
      // After public_lun, which clears bit 6: type 5 needs it set again.
      SetBits(p1, 0x40, s->PartitionType == 5);
      cis[32] = 1;
      SetBits(cis[37], 0x04, false);
      break;
    case 6:
    case 7:
      if (s->PartitionType == 6) {
        hdd(p0, s->Lun0HDDType);
        ro(p0, s->Lun0ReadOnly);
        public_lun(p0);
      } else {
        SetBits(p0, 0x40, false);
        p0 |= 0x0A;
      }
      hdd(p1, s->Lun1HDDType);
      ro(p1, s->Lun1ReadOnly);
      public_lun(p1);
      hdd(p2, s->Lun2HDDType);
      ro(p2, s->Lun2ReadOnly);
      SetBits(p2, 0x02, false);
      p2 |= 0x40;
      // The order matters: with security on and no password, the first call clears bit 3 and the
      // second sets it again.
      secure_lun_rule();
      password_rule(p2);
      break;
    default:
      break;
  }
}
