// The security firmware from the host's side: the LUN information and status
// bytes it reports, and its answers to logins and logouts. The login blocks are
// enciphered here with the published TEA, as a host program would.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "sim/secure_lun.h"
#include "test_util.h"

namespace sim_test {
namespace {

using DD = sim::DataDirection;

constexpr std::array<std::uint32_t, 3> kWords{0x01020304u, 0xA0B0C0D0u, 0x11223344u};
constexpr std::uint32_t kAddend = 0xFFFFFFF0u;

// Published TEA encipherment of one 8-byte block, big-endian words.
void Encipher(std::uint8_t* b, const std::array<std::uint32_t, 4>& k) {
  auto get = [&](int at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
  };
  std::uint32_t y = get(0), z = get(4), sum = 0;
  for (int n = 0; n < 32; ++n) {
    sum += 0x9E3779B9u;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<std::uint8_t>(y >> (24 - 8 * i));
    b[4 + i] = static_cast<std::uint8_t>(z >> (24 - 8 * i));
  }
}

Bytes LoginBlock(const std::string& password, std::uint8_t key_byte) {
  Bytes block(512, 0);
  std::copy(password.begin(), password.end(), block.begin());
  const std::array<std::uint32_t, 4> k{kAddend + key_byte, kWords[0], kWords[1], kWords[2]};
  for (int at = 0; at < 32; at += 8) Encipher(block.data() + at, k);
  return block;
}

const Bytes kLogin = {0xE0, 0x33, 0x00, 0x01, 0, 0, 0, 0, 0x01, 0};
const Bytes kLogout = {0xE0, 0x33, 0x11, 0x00, 0, 0, 0, 0, 0x01, 0};
const Bytes kStatus = {0xE0, 0x32, 0, 0, 0, 0};

sim::DriveConfig SecureConfig() {
  sim::DriveConfig c;
  c.secure.present = true;
  c.secure.lun_words = {0x00001000, 0x00200000, 0, 0};
  c.secure.lun_attributes = {0x01, 0x40, 0x00, 0x80};
  c.secure.key_byte = 0x20;  // k0 = FFFFFFF0 + 20: the carry is dropped
  c.secure.retry_limit = 3;
  c.secure.tries_left = 3;
  const std::string hint = "sixteen byte txt";
  std::copy(hint.begin(), hint.end(), c.secure.hint.begin());
  c.secure.password = {'o', 'p', 'e', 'n'};
  c.secure.key_words = kWords;
  c.secure.key_addend = kAddend;
  c.volume_status[54] = 0x5C;  // the unit's index replaces it
  c.volume_status[55] = 0x5D;  // configured
  c.volume_status[16] = 0xEE;  // overwritten by LUN 0's word
  c.status48[3] = 0x77;        // not a field of the firmware
  return c;
}

TEST(SecureLunDrive, TheLunInformationAndStatusCarryTheFirmwaresFields) {
  TestDrive d(SecureConfig());
  const Result info = Exec(*d, {0xE0, 0x30, 0, 0, 0, 0, 0, 0, 0x01, 0}, DD::kIn, Bytes(512, 0xAA));
  ASSERT_EQ(info.reply.status, 0);
  EXPECT_EQ(Bytes(info.data.begin() + 16, info.data.begin() + 32),
            (Bytes{0, 0, 0x10, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(info.data.begin() + 48, info.data.begin() + 52), (Bytes{0x01, 0x40, 0x00, 0x80}));
  EXPECT_EQ(info.data[54], 0x00);  // sent on unit 0
  EXPECT_EQ(info.data[55], 0x5D);
  Bytes on_unit(512, 0xAA);
  const Bytes cdb = {0xE0, 0x30, 0, 0, 0, 0, 0, 0, 0x01, 0};
  ASSERT_EQ(d->ExecuteOnUnit(2, cdb, DD::kIn, on_unit, 20).status, 0);
  EXPECT_EQ(on_unit[54], 0x02);
  const Result status = Exec(*d, kStatus, DD::kIn, Bytes(48, 0xAA));
  ASSERT_EQ(status.reply.status, 0);
  EXPECT_EQ(Bytes(status.data.begin(), status.data.begin() + 5), (Bytes{0x20, 3, 0, 0x77, 0}));
  EXPECT_EQ(Bytes(status.data.begin() + 32, status.data.end()), Text("sixteen byte txt"));
}

TEST(SecureLunDrive, LoginsCountDownTheTriesAndTheRightPasswordUnlocks) {
  TestDrive d(SecureConfig());
  const struct {
    std::string password;
    bool good;
    std::uint8_t tries, lock, result;
  } steps[] = {
      {"opem", false, 2, 0, 1},
      {"open", true, 3, 3, 0},  // the tries back at the limit; open: bits 0 and 1
      {"nope", false, 2, 3, 1}, // a wrong password does not lock an unlocked LUN
      {"nope", false, 1, 3, 1},
      {"nope", false, 0, 3, 1},
      {"open", false, 0, 3, 2},  // no tries left
  };
  for (const auto& s : steps) {
    const Result r = Exec(*d, kLogin, DD::kOut, LoginBlock(s.password, 0x20));
    EXPECT_EQ(r.reply.status == 0, s.good) << s.password;
    const Result status = Exec(*d, kStatus, DD::kIn, Bytes(48, 0));
    EXPECT_EQ(status.data[1], s.tries);
    EXPECT_EQ(status.data[2], s.lock);
    EXPECT_EQ(status.data[4], s.result);
  }
  EXPECT_EQ(Exec(*d, kLogout, DD::kNone).reply.status, 0);
  EXPECT_EQ(Exec(*d, kStatus, DD::kIn, Bytes(48, 0)).data[2], 0);
}

TEST(SecureLunDrive, TheBlockIsDecipheredWithTheDrivesKeyByte) {
  TestDrive d(SecureConfig());
  // Enciphered under another key byte: deciphered to something else.
  EXPECT_NE(Exec(*d, kLogin, DD::kOut, LoginBlock("open", 0x21)).reply.status, 0);
  const Bytes block = LoginBlock("", 0x20);
  Exec(*d, kLogin, DD::kOut, block);
  d->WithState([&](sim::DriveState& s) {
    EXPECT_EQ(s.secure.last_login_block, block);
    EXPECT_EQ(Bytes(s.secure.last_deciphered.begin(), s.secure.last_deciphered.end()), Bytes(32, 0));
    return 0;
  });
}

TEST(SecureLunDrive, PublishedVectorDeciphers) {
  std::uint32_t v[2] = {0x41EA3A0Au, 0x94BAA940u};
  sim::TeaDecipher(v, {0, 0, 0, 0});
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(v[1], 0u);
}

TEST(SecureLunDrive, WithoutASecureLunBothCommandsFailWithResultThree) {
  sim::DriveConfig c = SecureConfig();
  c.secure.lun_attributes = {0, 0, 0, 0x40};  // LUN 3 does not exist
  TestDrive d(c);
  EXPECT_NE(Exec(*d, kLogin, DD::kOut, LoginBlock("open", 0x20)).reply.status, 0);
  EXPECT_EQ(Exec(*d, kStatus, DD::kIn, Bytes(48, 0)).data[4], 3);
  EXPECT_NE(Exec(*d, kLogout, DD::kNone).reply.status, 0);
}

TEST(SecureLunDrive, MalformedCommandsAndDrivesWithoutTheFirmware) {
  TestDrive d(SecureConfig());
  EXPECT_EQ(sim_test::SenseOf(Exec(*d, kLogin, DD::kOut, Bytes(100, 0)).reply), sim::sense::kInvalidField);
  EXPECT_EQ(sim_test::SenseOf(Exec(*d, kLogin, DD::kIn, Bytes(512, 0)).reply), sim::sense::kInvalidField);
  EXPECT_EQ(sim_test::SenseOf(Exec(*d, {0xE0, 0x33, 0x22, 0, 0, 0, 0, 0, 0x01, 0}).reply), sim::sense::kInvalidField);
  sim::DriveConfig plain;
  plain.volume_status[16] = 0xEE;
  TestDrive p(plain);
  EXPECT_EQ(Exec(*p, {0xE0, 0x30, 0, 0, 0, 0, 0, 0, 0x01, 0}, DD::kIn, Bytes(512, 0)).data[16], 0xEE);
  EXPECT_EQ(sim_test::SenseOf(Exec(*p, kLogout).reply), sim::sense::kInvalidOpcode);
}

// --- The firmware of a drive without one configured: from its booted PIA ------------

using Cis = std::array<std::uint8_t, sim::kCisBytes>;

// A CIS of a public LUN 0 of 0x1000 sectors and a secure LUN 1 of 0x2000
// (visible), the secure LUN's password "open", hint "pet", 4 tries.
Cis SecureCis() {
  Cis c{};
  c[32] = 1;
  c[33] = 0x08;
  c[34] = 0x48;
  c[516 + 2] = 0x10;
  c[520 + 2] = 0x20;
  c[556] = 4;
  c[557] = 0x02;
  const std::string password = "open", hint = "pet";
  std::copy(password.begin(), password.end(), c.begin() + 560);
  std::copy(hint.begin(), hint.end(), c.begin() + 592);
  return c;
}

// A drive that boots its swap code with `cis`; the cipher words as the other
// tests', the firmware itself not configured.
struct ProducedDrive : TestDrive {
  explicit ProducedDrive(const Cis& cis) : TestDrive(Keys()) { Boot(cis); }
  static sim::DriveConfig Keys() {
    sim::DriveConfig c;
    c.secure.key_byte = 0x20;
    c.secure.key_words = kWords;
    c.secure.key_addend = kAddend;
    c.status48[3] = 0x77;
    return c;
  }
  void Boot(const Cis& cis) {
    drive->WithState([&](sim::DriveState& s) {
      if (cis_pages == 0) InstallSwapCode(s);
      PutCisPage(s, cis, cis_pages++);
    });
    drive->PowerCycle();
    EXPECT_EQ(drive->Mode(), sim::ControllerMode::kSwapCode);
  }
  std::uint32_t cis_pages = 0;
};

TEST(SecureLunDrive, ADriveWithoutConfiguredFirmwareRunsTheOneOfItsPia) {
  ProducedDrive d(SecureCis());
  const Result info = Exec(*d, {0xE0, 0x30, 0, 0, 0, 0, 0, 0, 0x01, 0}, DD::kIn, Bytes(512, 0));
  EXPECT_EQ(Bytes(info.data.begin() + 16, info.data.begin() + 24), (Bytes{0, 0, 0x10, 0, 0, 0, 0x20, 0}));
  EXPECT_EQ(Bytes(info.data.begin() + 48, info.data.begin() + 52), (Bytes{0x08, 0x48, 0, 0}));
  Result status = Exec(*d, kStatus, DD::kIn, Bytes(48, 0));
  EXPECT_EQ(Bytes(status.data.begin(), status.data.begin() + 5), (Bytes{0x20, 4, 0, 0x77, 0}));  // locked
  EXPECT_EQ(Bytes(status.data.begin() + 32, status.data.begin() + 36), (Bytes{'p', 'e', 't', 0}));
  EXPECT_NE(Exec(*d, kLogin, DD::kOut, LoginBlock("opem", 0x20)).reply.status, 0);
  EXPECT_EQ(Exec(*d, kStatus, DD::kIn, Bytes(48, 0)).data[1], 3);
  EXPECT_EQ(Exec(*d, kLogin, DD::kOut, LoginBlock("open", 0x20)).reply.status, 0);
  status = Exec(*d, kStatus, DD::kIn, Bytes(48, 0));
  EXPECT_EQ(status.data[1], 4);
  EXPECT_EQ(status.data[2], 0x03);
  // A new boot takes the PIA again: locked, the tries full.
  Cis two_tries = SecureCis();
  two_tries[556] = 2;
  d.Boot(two_tries);
  status = Exec(*d, kStatus, DD::kIn, Bytes(48, 0));
  EXPECT_EQ(status.data[1], 2);
  EXPECT_EQ(status.data[2], 0x00);
}

TEST(SecureLunDrive, WhatThePiaAndTheLayoutGiveTheFirmware) {
  struct Case {
    const char* name;
    std::function<void(Cis&)> change;
    bool firmware;
    std::uint8_t lock;  // status byte 2
  };
  const Case cases[] = {
      {"no password: open", [](Cis& c) { c[557] = 0x03; }, true, 0x03},
      {"the secure LUN hidden, not counted", [](Cis& c) {
         c[32] = 0;
         c[34] = 0x40;
         c[37] = 0x04;
       }, true, 0x00},
      {"no secure LUN: no firmware", [](Cis& c) { c[34] = 0x08; }, false, 0},
      {"a secure LUN beyond the count: no firmware", [](Cis& c) { c[32] = 0; }, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cis cis = SecureCis();
    k.change(cis);
    ProducedDrive d(cis);
    const Result status = Exec(*d, kStatus, DD::kIn, Bytes(48, 0));
    EXPECT_EQ(status.data[0], k.firmware ? 0x20 : 0x00);
    EXPECT_EQ(status.data[2], k.lock);
    EXPECT_EQ(status.data[3], 0x77);
    EXPECT_EQ(Exec(*d, kLogout).reply.status == 0, k.firmware);
  }
  // In its ROM the drive runs no firmware.
  ProducedDrive d(SecureCis());
  ASSERT_TRUE(Good(Exec(*d, {0xE0, 0x02, 0x00, 0x00, 0x04, 0x08, 0, 0, 0, 0})));  // jump to ROM
  ASSERT_EQ(d->Mode(), sim::ControllerMode::kRom);
  EXPECT_EQ(sim_test::SenseOf(Exec(*d, kLogout).reply), sim::sense::kInvalidOpcode);
}

}  // namespace
}  // namespace sim_test
