// The secure-LUN commands byte for byte, the TEA encipherment and the login
// block, the replies' fields, the key file, and the button's message.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "devnotifier/notifier_texts.h"
#include "devnotifier/secure_lun.h"
#include "platform/debug_output.h"
#include "platform/text.h"

namespace devnotifier {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records each request and answers it from a script.
class RecordingDevice : public platform::ScsiDevice {
 public:
  // One request as the device received it. The bytes are copied, because the request refers to
  // buffers that belong to the caller and may change after the call.
  struct Seen {
    Bytes cdb;
    platform::ScsiDirection direction;
    std::size_t data_bytes;
    Bytes data_out;
    std::size_t sense_bytes;
    std::uint32_t timeout;
  };
  // Logs the request first, then answers. A read is filled from reply and padded with zeros up to
  // the requested length, so a test can leave reply empty. Outgoing data is kept only for kOut.
  platform::ScsiResult Execute(const platform::ScsiRequest& r) override {
    Seen s{Bytes(r.cdb.begin(), r.cdb.end()), r.direction, r.data.size(), {}, r.sense.size(), r.timeout_seconds};
    if (r.direction == platform::ScsiDirection::kOut) s.data_out.assign(r.data.begin(), r.data.end());
    seen.push_back(s);
    if (r.direction == platform::ScsiDirection::kIn)
      for (std::size_t i = 0; i < r.data.size(); ++i) r.data[i] = reply.size() > i ? reply[i] : 0;
    platform::ScsiResult result;
    // With good switched off, the command ends with status 2, which is CHECK CONDITION in SCSI,
    // although the transfer count still reports the full length. The caller therefore has to judge
    // by the outcome and not by the byte count.
    result.outcome = good ? platform::ScsiOutcome::kGood : platform::ScsiOutcome::kStatus;
    result.status = good ? 0 : 2;
    result.transferred = static_cast<std::uint32_t>(r.data.size());
    return result;
  }
  std::vector<Seen> seen;
  Bytes reply;
  bool good = true;
};

TEST(SecureLunCommands, BlocksDirectionsAndLengthsAreThoseOfTheDrive) {
  RecordingDevice d;
  // The login buffer has a nonzero pattern so that the comparison at the end can tell it from a
  // cleared or replaced one.
  std::vector<std::uint8_t> info(512), status(48), login(512, 0x11);
  ASSERT_EQ(ReadLunInfo(&d, info.data(), 1), 1);
  ASSERT_EQ(ReadSecurityStatus(&d, status.data()), 1);
  ASSERT_EQ(SecurityLogin(&d, login.data()), 1);
  ASSERT_EQ(SecurityLogout(&d), 1);
  // Exactly one request per call: none of the four functions sends a preparatory command or a
  // retry.
  ASSERT_EQ(d.seen.size(), 4u);
  using D = platform::ScsiDirection;
  // Login and logout share 0x33 in byte 1 and are told apart by bytes 2 and 3: 00 01 against 11
  // 00. The status read has a 6-byte block that carries no length, so its 48 bytes are visible
  // only in the data phase. Logout keeps the 1 in byte 8 although it transfers nothing.
  const struct {
    Bytes cdb;
    D direction;
    std::size_t bytes;
  } expected[] = {
      {{0xE0, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, D::kIn, 512},
      {{0xE0, 0x32, 0x00, 0x00, 0x00, 0x00}, D::kIn, 48},
      {{0xE0, 0x33, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, D::kOut, 512},
      {{0xE0, 0x33, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, D::kNone, 0},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.seen[i].cdb, expected[i].cdb);
    EXPECT_EQ(d.seen[i].direction, expected[i].direction);
    EXPECT_EQ(d.seen[i].data_bytes, expected[i].bytes);
    EXPECT_EQ(d.seen[i].timeout, 10u);
  }
  // SecurityLogin passes the 512 bytes through unchanged, so the password must already be
  // enciphered when it is called.
  EXPECT_EQ(d.seen[2].data_out, login);
}

// Success is 1 and failure is 0, whatever the cause. A null device is accepted and gives 0 instead
// of being dereferenced, so a caller cannot tell a missing device from a refused command.
TEST(SecureLunCommands, NoDeviceOrAFailedCommandGivesZero) {
  std::uint8_t buffer[512] = {};
  EXPECT_EQ(ReadLunInfo(nullptr, buffer, 1), 0);
  EXPECT_EQ(ReadSecurityStatus(nullptr, buffer), 0);
  EXPECT_EQ(SecurityLogin(nullptr, buffer), 0);
  EXPECT_EQ(SecurityLogout(nullptr), 0);
  RecordingDevice d;
  d.good = false;
  EXPECT_EQ(ReadSecurityStatus(&d, buffer), 0);
  EXPECT_EQ(SecurityLogout(&d), 0);
}

TEST(Tea, PublishedVectorForTheZeroKeyAndBlock) {
  std::uint32_t v[2] = {0, 0};
  // The encipherment works in place: the two halves of the 64-bit block are both input and output.
  TeaEncipher(v, TeaKey{});
  EXPECT_EQ(v[0], 0x41EA3A0Au);
  EXPECT_EQ(v[1], 0x94BAA940u);
}

// Recomputes each 8-byte block by hand from TeaEncipher and compares it with TeaEncipherBlocks,
// which pins down both the byte order and the independence of the blocks.
TEST(Tea, BlocksAreFourSeparateEncipherments_OfBigEndianWords) {
  const TeaKey key{{0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u}};
  std::array<std::uint8_t, 32> buffer;
  // The values run from 0x10 to 0xE9 without a repeat, so any swapped bytes inside a block change
  // the result.
  for (int i = 0; i < 32; ++i) buffer[i] = static_cast<std::uint8_t>(0x10 + 7 * i);
  // Two equal blocks encipher alike: no chaining.
  std::copy_n(buffer.begin(), 8, buffer.begin() + 24);
  // The copy is taken after the last block was made equal to the first and before enciphering,
  // which overwrites the buffer.
  const std::array<std::uint8_t, 32> plain = buffer;
  TeaEncipherBlocks(buffer, key);
  for (int b = 0; b < 4; ++b) {
    const std::uint8_t* p = plain.data() + 8 * b;
    // Block 1 starts with 0x48, 0x4F, 0x56, 0x5D and gives v[0] = 0x484F565D. The first byte is
    // widened to 32 unsigned bits before the shift by 24, because a plain byte is promoted to int
    // and a value such as block 2's leading 0x80 would reach the sign bit.
    std::uint32_t v[2] = {(std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3],
                          (std::uint32_t{p[4]} << 24) | (p[5] << 16) | (p[6] << 8) | p[7]};
    TeaEncipher(v, key);
    const Bytes expected = {static_cast<std::uint8_t>(v[0] >> 24), static_cast<std::uint8_t>(v[0] >> 16),
                            static_cast<std::uint8_t>(v[0] >> 8),  static_cast<std::uint8_t>(v[0]),
                            static_cast<std::uint8_t>(v[1] >> 24), static_cast<std::uint8_t>(v[1] >> 16),
                            static_cast<std::uint8_t>(v[1] >> 8),  static_cast<std::uint8_t>(v[1])};
    EXPECT_EQ(Bytes(buffer.begin() + 8 * b, buffer.begin() + 8 * b + 8), expected) << "block " << b;
  }
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 8, buffer.begin() + 24));
}

// LoginKey puts addend plus key byte into k[0] and the three fixed words into k[1] to k[3]. The
// sum wraps modulo 2^32. A key byte read as signed would turn 0xF0 + 0x80 into 0x70 instead of
// 0x170.
TEST(Tea, TheKeyByteJoinsTheAddendInThirtyTwoBits) {
  const struct {
    std::uint32_t addend;
    std::uint8_t key_byte;
    std::uint32_t k0;
  } cases[] = {
      {0xFFFFFFFFu, 0x01, 0x00000000u},  // the carry out is dropped
      {0xFFFFFF00u, 0xFF, 0xFFFFFFFFu},
      {0x12345678u, 0x00, 0x12345678u},
      {0x000000F0u, 0x80, 0x00000170u},  // the byte is unsigned
  };
  for (const auto& c : cases) {
    const TeaKey key = LoginKey(CipherKeyWords{1, 2, 3, c.addend}, c.key_byte);
    // The cast to int makes the stream print the byte as a number; uint8_t would be written as a
    // character.
    EXPECT_EQ(key.k[0], c.k0) << std::hex << c.addend << " + " << int(c.key_byte);
    EXPECT_EQ(key.k[1], 1u);
    EXPECT_EQ(key.k[2], 2u);
    EXPECT_EQ(key.k[3], 3u);
  }
}

TEST(Tea, EncipherPasswordBlockWritesBothBuffers) {
  const CipherKeyWords words{0x11111111u, 0x22222222u, 0x33333333u, 0x44444400u};
  std::array<std::uint8_t, 32> block{}, out{}, expected{};
  block[0] = 'p';
  expected = block;
  // The addend is the last member of CipherKeyWords but belongs to the first word of the key, so
  // the order here differs from words above. With key byte 0x5A the first word is 0x4444445A.
  TeaEncipherBlocks(expected, TeaKey{{0x44444400u + 0x5A, 0x11111111u, 0x22222222u, 0x33333333u}});
  EncipherPasswordBlock(block, 0x5A, words, out);
  // The input block is enciphered in place as well as copied to out, so the plain password does
  // not remain in it after the call.
  EXPECT_EQ(block, expected);
  EXPECT_EQ(out, expected);
}

TEST(PasswordBlock, TheAnsiFormIsCutAtSixteenBytesAndZeroPadded) {
  const struct {
    std::u16string password;
    int code_page;
    Bytes first16;
  } cases[] = {
      {u"", 1252, Bytes(16, 0)},
      {u"abc", 1252, {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {u"0123456789ABCDEF", 1252, Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'}},
      // Eight double-byte characters and one more byte: 17 bytes, cut to 16.
      {u"\u5BC6\u7801\u5BC6\u7801\u5BC6\u7801\u5BC6\u7801x", 936,
       {0xC3, 0xDC, 0xC2, 0xEB, 0xC3, 0xDC, 0xC2, 0xEB, 0xC3, 0xDC, 0xC2, 0xEB, 0xC3, 0xDC, 0xC2, 0xEB}},
      // Seven double-byte characters and "xyz": the last character's lead byte stays.
      {u"\u5BC6\u7801\u5BC6\u7801\u5BC6\u7801\u5BC6yz", 936,
       {0xC3, 0xDC, 0xC2, 0xEB, 0xC3, 0xDC, 0xC2, 0xEB, 0xC3, 0xDC, 0xC2, 0xEB, 0xC3, 0xDC, 'y', 'z'}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 32> block;
    // Filling with 0xEE first shows that the function writes all 32 bytes itself and does not rely
    // on a cleared buffer.
    block.fill(0xEE);
    FillPasswordBlock(c.password, c.code_page, block);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 16), c.first16) << platform::ToUtf8(c.password);
    // Bytes 16 to 31 stay zero whatever the password, since at most 16 bytes of it are used.
    EXPECT_EQ(Bytes(block.begin() + 16, block.end()), Bytes(16, 0));
  }
}

// A LUN exists when its 32-bit word, from byte 16 on, is nonzero, and is secure when bit 6 of its
// attribute byte, from byte 48 on, is set. The lowest LUN meeting both counts, and -1 means there
// is none.
TEST(LunInfo, TheFirstExistingSecureLunCounts) {
  const struct {
    std::array<std::uint32_t, 4> words;
    std::array<std::uint8_t, 4> attributes;
    int lun;
  } cases[] = {
      {{1, 0, 0, 0}, {0x40, 0, 0, 0}, 0},
      {{1, 1, 1, 0}, {0x00, 0x00, 0x40, 0}, 2},
      {{1, 0, 0, 0}, {0x00, 0x40, 0x00, 0}, -1},      // bit 6 on a LUN that does not exist
      {{1, 2, 0, 0}, {0xBF, 0x40 | 0x01, 0, 0}, 1},   // other bits do not count
      {{0, 0, 0, 0x100}, {0, 0, 0, 0xC0}, 3},        // any nonzero byte of the word
      {{1, 1, 1, 1}, {0, 0, 0, 0}, -1},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 512> info{};
    info[54] = 0x40;  // another field of the reply
    for (int l = 0; l < 4; ++l) {
      // Writes the words high byte first. The word 0x100 of LUN 3 puts a 1 in byte 30 and zeros in
      // 28, 29 and 31, so testing a single byte of the word would miss that LUN.
      for (int b = 0; b < 4; ++b) info[16 + 4 * l + b] = static_cast<std::uint8_t>(c.words[l] >> (24 - 8 * b));
      info[48 + l] = c.attributes[l];
    }
    EXPECT_EQ(SecureLunOf(info), c.lun);
  }
}

TEST(SecurityStatus, FieldsAndHintGoToTheRecord_TheHintKeepsItsTerminator) {
  const struct {
    // The strings are built with explicit lengths because they contain zero bytes, and each must
    // supply the full 16 bytes copied below. The bytes after the first zero are filler that must
    // not reach the hint.
    std::string hint_bytes;  // bytes 32-47
    int code_page;
    std::u16string hint;
  } cases[] = {
      {std::string("first pet\0zzzzzz", 16), 1252, u"first pet"},
      {"0123456789ABCDEF", 1252, u"0123456789ABCDEF"},  // 16 bytes, no zero byte
      {std::string("\xB1K\xBDX\0", 5) + std::string(11, 'q'), 950, u"\u5BC6\u78BC"},
      {std::string(16, '\0'), 1252, u""},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 48> status{};
    status[0] = 0x5A;
    status[1] = 4;
    status[2] = 0x03;
    // Byte 3 has a value that no field may show. If LoginResult were taken from here instead of
    // from byte 4, it would be 0x77.
    status[3] = 0x77;
    status[4] = 1;
    std::memcpy(status.data() + 32, c.hint_bytes.data(), 16);
    auto record = std::make_unique<NotifierDeviceRecord>();
    // The field starts full of '#', so the terminator has to come from StoreSecurityStatus. The
    // hint of 16 bytes without a zero is the case that depends on it.
    std::fill(std::begin(record->PasswordHint), std::end(record->PasswordHint), u'#');
    StoreSecurityStatus(*record, status, c.code_page);
    EXPECT_EQ(record->KeyByte, 0x5A);
    EXPECT_EQ(record->RetryCount, 4);
    EXPECT_EQ(record->LockState, 0x03);
    EXPECT_EQ(record->LoginResult, 1);
    EXPECT_EQ(std::u16string(record->PasswordHint), c.hint);
    EXPECT_EQ(record->PasswordHint[kHintChars], u'\0');
  }
}

class KeyFileTest : public ::testing::Test {
 protected:
  // The error_code overload reports a failed removal without throwing, so cleanup cannot end the
  // test run with an exception.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Binary mode keeps the \r\n line ends as written. The stream is a temporary that closes at the
  // end of its statement, so the content is on disk before the path is returned. A second call
  // replaces the earlier text.
  std::u16string Write(const std::string& text) {
    std::filesystem::create_directories(dir_);
    const std::filesystem::path file = dir_ / "DevNotifier.ini";
    std::ofstream(file, std::ios::binary) << text;
    return platform::FromUtf8(file.string());
  }

 private:
  // The process id in the name keeps test processes running side by side out of each other's
  // files.
  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("qv_keyfile_" + std::to_string(::getpid()));
};

// The 0x prefix may be lower case, upper case or absent, and so may the digits' case vary. The
// full range counts as valid, from 0 to FFFFFFFF, so neither end can serve as a mark for a missing
// word.
TEST_F(KeyFileTest, HexWordsAreRead) {
  const auto words = LoadCipherKeyWords(Write(
      "[SecureLun]\r\nKeyWord1=0x1A2B3C4D\r\nKeyWord2=5e6f7081\r\nKeyWord3=0X0\r\nKeyAddend=FFFFFFFF\r\n"));
  ASSERT_TRUE(words);
  EXPECT_EQ(words->k1, 0x1A2B3C4Du);
  EXPECT_EQ(words->k2, 0x5E6F7081u);
  EXPECT_EQ(words->k3, 0u);
  EXPECT_EQ(words->k0_addend, 0xFFFFFFFFu);
}

TEST_F(KeyFileTest, AMissingOrMalformedFileIsTracedOnceWithoutItsValues) {
  // These two words are valid in every case, so the load fails only because of what follows them
  // or because of the section name. Their digits are also what the trace is searched for.
  const std::string good = "KeyWord1=0x1A2B3C4D\r\nKeyWord2=0x5E6F7081\r\n";
  const std::string cases[] = {
      "[SecureLun]\r\n" + good + "KeyWord3=0x92A3B4C5\r\n",                         // no addend
      "[SecureLun]\r\n" + good + "KeyWord3=0x92A3B4C5\r\nKeyAddend=0x1G\r\n",       // not hex
      "[SecureLun]\r\n" + good + "KeyWord3=0x192A3B4C5\r\nKeyAddend=0x1\r\n",       // nine digits
      "[SecureLun]\r\n" + good + "KeyWord3=\r\nKeyAddend=0x1\r\n",                  // empty
      "[Other]\r\n" + good + "KeyWord3=0x92A3B4C5\r\nKeyAddend=0x1\r\n",            // other section
  };
  for (const std::string& text : cases) {
    // A new capture for each case makes the count of one line apply to that load alone.
    platform::DebugCapture capture;
    EXPECT_FALSE(LoadCipherKeyWords(Write(text))) << text;
    EXPECT_EQ(capture.Lines().size(), 1u);
    EXPECT_FALSE(capture.Contains(u"1A2B3C4D"));
    EXPECT_FALSE(capture.Contains(u"5E6F7081"));
  }
  platform::DebugCapture capture;
  EXPECT_FALSE(LoadCipherKeyWords(u"/nonexistent/qv/DevNotifier.ini"));
  EXPECT_EQ(capture.Count(u"[LoadCipherKeyWords]."), 1u);
}

TEST(LogInOutMessage, TextsOfEachOutcome) {
  const NotifierTexts en = LoadNotifierTexts(qv::UiLanguage::kEnglish);
  const NotifierTexts tw = LoadNotifierTexts(qv::UiLanguage::kTraditionalChinese);
  // Builds the outcome of an unlock; the lock variant below reuses it and only sets locking.
  auto unlock = [](bool failed, bool status_failed, std::uint8_t result) {
    LogInOutOutcome o;
    o.shown = true;
    o.command_failed = failed;
    o.status_failed = status_failed;
    o.login_result = result;
    return o;
  };
  auto lock = [&](bool failed, bool status_failed, std::uint8_t result) {
    LogInOutOutcome o = unlock(failed, status_failed, result);
    o.locking = true;
    return o;
  };
  // Login result 1 would normally add "(Password Incorrect)". With nothing_sent the drive never
  // judged the password, so the message must stay without a reason.
  LogInOutOutcome no_keys = unlock(true, false, 1);
  no_keys.nothing_sent = true;
  // A reason is added only when the command failed, and only for results 1 to 4; 0 and 5 give the
  // bare text. If the status read failed too, the reason is dropped, because the login result
  // comes with the status, and the two failure texts are joined with a comma.
  const struct {
    LogInOutOutcome outcome;
    const NotifierTexts* texts;
    std::u16string message;
  } cases[] = {
      {unlock(false, false, 0), &en, u""},
      {unlock(false, false, 1), &en, u""},  // a success shows no reason
      {unlock(true, false, 1), &en, u"Unlock FAIL(Password Incorrect)"},
      {unlock(true, false, 2), &en, u"Unlock FAIL(Exceed Retry Limit)"},
      {unlock(true, false, 3), &en, u"Unlock FAIL(No Security Lun)"},
      {unlock(true, false, 4), &en, u"Unlock FAIL(Other Error)"},
      {unlock(true, false, 0), &en, u"Unlock FAIL"},
      {unlock(true, false, 5), &en, u"Unlock FAIL"},
      {unlock(false, true, 1), &en, u"Get Device Info FAIL"},
      {unlock(true, true, 1), &en, u"Unlock FAIL, Get Device Info FAIL"},
      {lock(true, false, 4), &en, u"Lock FAIL(Other Error)"},
      {lock(true, true, 0), &en, u"Lock FAIL, Get Device Info FAIL"},
      {lock(false, false, 0), &en, u""},
      {no_keys, &en, u"Unlock FAIL"},
      {unlock(true, false, 1), &tw, u"解鎖失敗(密碼錯誤)"},
      {lock(true, true, 0), &tw, u"上鎖失敗, 取得裝置資訊失敗"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogInOutMessage(c.outcome, *c.texts), c.message) << platform::ToUtf8(c.message);
}

}  // namespace
}  // namespace devnotifier
