// The secure drive the window is told about, and the button's unlock and lock,
// on simulated drives with the security firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "devnotifier/notifier_devices.h"
#include "platform/debug_output.h"
#include "platform/device_events.h"
#include "platform/fake_clock.h"
#include "platform/text.h"
#include "platform/window.h"
#include "sim/drive.h"
#include "sim/flash_profile.h"
#include "sim/usb_tree.h"
#include "window_thread.h"
#include "hang_limit.h"

namespace devnotifier {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One set of words is used both to configure the simulated drives and as the default for pressing
// the button, so the two sides can decipher each other. The order is k1, k2, k3 and then the
// addend of k0.
constexpr CipherKeyWords kWords{0x1A2B3C4Du, 0x5E6F7081u, 0x92A3B4C5u, 0xD6E7F809u};

// Describes a locked drive whose given LUN is secure. For LUN 2 the words become {1, 0,
// 0x00100000, 0}: LUN 0 exists as an ordinary one, LUN 2 exists with bit 6 set, and the others do
// not exist.
sim::SecureLunConfig SecureOn(int lun, const char* password = "rex2024") {
  sim::SecureLunConfig c;
  c.present = true;
  c.lun_words = {1, 0, 0, 0};
  c.lun_words[lun] = 0x00100000;
  c.lun_attributes[lun] = 0x40;
  c.key_byte = 0x5A;
  c.retry_limit = 5;
  c.tries_left = 5;
  const char hint[] = "first pet";
  // Copies nine characters without the terminator of the literal; the rest of the hint keeps its
  // initial content.
  std::copy(hint, hint + 9, c.hint.begin());
  c.password.assign(password, password + std::strlen(password));
  c.key_words = {kWords.k1, kWords.k2, kWords.k3};
  c.key_addend = kWords.k0_addend;
  return c;
}

// The firmware still answers the secure commands and LUN 0 exists, but no attribute bit marks it
// as secure.
sim::SecureLunConfig NoSecureLun() {
  sim::SecureLunConfig c = SecureOn(0);
  c.lun_attributes = {0, 0, 0, 0};
  return c;
}

// Connects the device layer to a simulated USB tree and a window on its own thread. Arrivals reach
// the window as device-change messages, the layer handles them there, and the update messages it
// sends back are collected in updates_ for the test to read.
class SecureSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetAutoAdvance(true);
    tree_.AddHostController(8);
    layer_ = std::make_unique<NotifierDevices>(
        portsentry::DeviceServices{&clock_, &tree_.scsi(), &tree_.volumes(), &tree_.nodes(), &tree_.usb()});
    // The handler dereferences layer_, so the layer has to be created before the window.
    window_ = std::make_unique<platform::testing::WindowThread>(
        [this](platform::Hwnd, std::uint32_t m, platform::WParam w, platform::LParam l) -> platform::LResult {
          if (m == platform::kWmDeviceChange) return layer_->HandleDeviceChange(w, l);
          if (m == layer_->update_message()) {
            // The handler runs on the window's thread while the test reads the list from its own,
            // hence the lock on both sides. The recorded WPARAM is the slot number.
            std::lock_guard<std::mutex> lock(mu_);
            updates_.push_back(w);
            return 1;
          }
          return 0;
        },
        kNotifierWindowClass);
    usb_ = tree_.events().RegisterDeviceInterfaces(window_->hwnd(), platform::kGuidDevInterfaceUsbDevice);
    ASSERT_NE(usb_, 0u);
  }
  // The order matters: first no more device events, then the refresh is stopped, then the window
  // goes while the layer still exists, since its handler calls into it. The layer goes last.
  void TearDown() override {
    tree_.events().Unregister(usb_);
    layer_->StopRefresh();
    window_.reset();
    layer_.reset();
  }

  struct Plugged {
    sim::UsbTree::NodeId node;
    std::shared_ptr<sim::Drive> drive;
  };
  // The fault is attached before the drive is plugged in, so the very first query already meets
  // it. Waiting for the tree to become idle lets callers check slots and updates directly
  // afterwards.
  Plugged Plug(std::u16string_view port, std::u16string serial, sim::SecureLunConfig secure,
               std::optional<sim::FaultRule> fault = std::nullopt) {
    sim::DriveConfig c;
    c.profile = sim::StandardProfile(1);
    c.secure = secure;
    std::shared_ptr<sim::Drive> drive = sim::Drive::Create(std::move(c));
    if (fault) drive->AddFault(*fault);
    sim::DeviceSpec d;
    d.serial = std::move(serial);
    d.target = drive;
    const auto node = tree_.PlugDevice(port, d);
    EXPECT_NE(node, 0u);
    EXPECT_TRUE(tree_.WaitIdle());
    return {node, drive};
  }
  // Finds the record by instance ID and returns -1 if there is none. The ID is read from the tree,
  // so a test has to ask for the slot before it unplugs the node.
  int SlotOf(sim::UsbTree::NodeId n) {
    const std::u16string id = tree_.View(n)->instance_id;
    return layer_->Inspect([&](const NotifierTables& t) {
      for (int i = 0; i < kNotifierSlots; ++i)
        if (FieldText(t.NotifierDeviceTable[i].InstanceID) == id) return i;
      return -1;
    });
  }
  // Returns a copy made under the lock, so the caller can compare it while the window's thread
  // goes on.
  std::vector<platform::WParam> Updates() {
    std::lock_guard<std::mutex> lock(mu_);
    return updates_;
  }
  // Presses the button as the window would. Null keys stand for a station without key words.
  LogInOutOutcome Press(std::u16string password, const CipherKeyWords* keys = &kWords) {
    return layer_->LogInOut(password, keys);
  }

  // Members are destroyed in reverse order, so the clock and the tree outlive the layer and the
  // window that use them.
  platform::FakeClock clock_;
  sim::UsbTree tree_;
  std::unique_ptr<NotifierDevices> layer_;
  std::unique_ptr<platform::testing::WindowThread> window_;
  platform::DeviceEvents::Registration usb_ = 0;
  std::mutex mu_;
  std::vector<platform::WParam> updates_;
};

TEST_F(SecureSelectTest, TheFirstMakerDriveWithASecureLunIsShown) {
  // The ordinary drive is plugged in first and takes the lower slot. This shows that selection
  // goes past a maker drive without a secure LUN and does not simply take the first record.
  const Plugged plain = Plug(u"0-0-0", u"PLAIN", NoSecureLun());
  EXPECT_TRUE(Updates().empty());  // an arrival without a secure drive tells nothing
  const Plugged secure = Plug(u"0-0-1", u"SECURE2", SecureOn(2));
  const int slot = SlotOf(secure.node);
  ASSERT_GE(slot, 0);
  EXPECT_LT(SlotOf(plain.node), slot);
  EXPECT_EQ(Updates(), std::vector<platform::WParam>{static_cast<platform::WParam>(slot)});
  EXPECT_EQ(layer_->SelectedSlot(), slot);
  // The status fields are already in the record when the update arrives, so the window can draw
  // the hint and the tries without asking the drive.
  layer_->Inspect([&](const NotifierTables& t) {
    const NotifierDeviceRecord& r = t.NotifierDeviceTable[slot];
    EXPECT_EQ(r.KeyByte, 0x5A);
    EXPECT_EQ(r.RetryCount, 5);
    EXPECT_EQ(r.LockState, 0);
    EXPECT_EQ(r.LoginResult, 0);
    EXPECT_EQ(std::u16string(r.PasswordHint), u"first pet");
  });
}

TEST_F(SecureSelectTest, BitSixOnALunThatDoesNotExistIsNotTaken) {
  sim::SecureLunConfig c = NoSecureLun();
  c.lun_words = {1, 0, 0, 0};
  // Bit 6 is set on LUNs 1 and 2, whose words are zero. LUN 0 exists but lacks the bit, so no LUN
  // meets both conditions.
  c.lun_attributes = {0, 0x40, 0x40, 0};
  Plug(u"0-0-0", u"GHOST", c);
  EXPECT_TRUE(Updates().empty());
  EXPECT_EQ(layer_->SelectedSlot(), kNoSlot);
}

TEST_F(SecureSelectTest, AFailedLunReadOrStatusReadPassesToTheNextSlot) {
  // 0x30 is the LUN information read and 0x32 the status read. With times at 0 the fault stays in
  // force, so both drives refuse again when the third one arrives and the selection has to go on
  // to it.
  sim::FaultRule lun_read;
  lun_read.op = 0x30;
  lun_read.times = 0;
  sim::FaultRule status_read;
  status_read.op = 0x32;
  status_read.times = 0;
  const Plugged a = Plug(u"0-0-0", u"BADINFO", SecureOn(0), lun_read);
  const Plugged b = Plug(u"0-0-1", u"BADSTATUS", SecureOn(0), status_read);
  EXPECT_TRUE(Updates().empty());
  const Plugged c = Plug(u"0-0-2", u"GOOD", SecureOn(1));
  EXPECT_EQ(Updates(), std::vector<platform::WParam>{static_cast<platform::WParam>(SlotOf(c.node))});
  EXPECT_GE(a.drive->Counters().vendor_ops[0x30], 2u);  // asked again for the third drive
  EXPECT_GE(b.drive->Counters().vendor_ops[0x32], 2u);
}

TEST_F(SecureSelectTest, OneDriveAtATimeTheNextAfterARemovalOr255) {
  // The first drive stays selected when the second arrives, so the second arrival sends no update.
  // Only the removal of the selected drive starts a new search.
  const Plugged first = Plug(u"0-0-0", u"FIRST", SecureOn(0));
  const Plugged second = Plug(u"0-0-1", u"SECOND", SecureOn(1));
  const int first_slot = SlotOf(first.node), second_slot = SlotOf(second.node);
  EXPECT_EQ(Updates(), std::vector<platform::WParam>{static_cast<platform::WParam>(first_slot)});
  EXPECT_EQ(second.drive->Counters().vendor_ops[0x30], 0u);  // never asked while one is shown

  ASSERT_TRUE(tree_.Unplug(first.node));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(layer_->SelectedSlot(), second_slot);
  ASSERT_TRUE(tree_.Unplug(second.node));
  ASSERT_TRUE(tree_.WaitIdle());
  EXPECT_EQ(layer_->SelectedSlot(), kNoSlot);
  // Three messages in total: the first drive, the second after the removal, and 255 when none is
  // left.
  const std::vector<platform::WParam> expected = {static_cast<platform::WParam>(first_slot),
                                                  static_cast<platform::WParam>(second_slot), 255};
  EXPECT_EQ(Updates(), expected);
}

TEST_F(SecureSelectTest, AnEmptyPasswordSendsTheEnciphermentOfZeros) {
  const Plugged d = Plug(u"0-0-0", u"EMPTY", SecureOn(0));
  const LogInOutOutcome o = Press(u"");
  EXPECT_TRUE(o.command_failed);  // the drive's password is not empty
  // The block the drive received and its own decipherment are returned as copies, so they can be
  // examined outside the callback.
  const auto [block, plain] = d.drive->WithState([](sim::DriveState& s) {
    return std::make_pair(s.secure.last_login_block, s.secure.last_deciphered);
  });
  ASSERT_EQ(block.size(), 512u);
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), Bytes(32, 0));
  std::array<std::uint8_t, 32> zeros{};
  // 0x5A is the key byte from SecureOn. The layer is never given it directly and has to take it
  // from the drive's status, so a match shows that the value read was used.
  TeaEncipherBlocks(zeros, LoginKey(kWords, 0x5A));
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 32), Bytes(zeros.begin(), zeros.end()));
  // Only the first 32 bytes of the 512-byte login block carry cipher text; the rest is zero.
  EXPECT_EQ(Bytes(block.begin() + 32, block.end()), Bytes(480, 0));
}

TEST_F(SecureSelectTest, UnlockAndLockFollowTheDrive_NoPasswordIsTraced) {
  const Plugged d = Plug(u"0-0-0", u"BUTTON", SecureOn(0, "rex2024"));
  const int slot = SlotOf(d.node);
  // The capture starts before the first press, so it covers all three.
  platform::DebugCapture capture;
  // The steps build on each other and cannot be reordered. The wrong password takes the tries from
  // 5 to 4, the right one restores 5 and opens the drive, and the third press sends a lock because
  // bit 0 of LockState is now set.
  const struct {
    std::u16string password;
    bool failed;
    std::uint8_t result, tries, lock_state;
  } steps[] = {
      {u"rex2023", true, 1, 4, 0},  // wrong: one try fewer
      {u"rex2024", false, 0, 5, 3},  // right: the tries back at the limit, bits 0 and 1 open
      {u"", false, 0, 5, 0},  // locked again (the password is not used)
  };
  for (const auto& s : steps) {
    const LogInOutOutcome o = Press(s.password);
    EXPECT_TRUE(o.shown);
    EXPECT_EQ(o.slot, slot);
    EXPECT_EQ(o.command_failed, s.failed) << platform::ToUtf8(s.password);
    EXPECT_FALSE(o.status_failed);
    EXPECT_EQ(o.login_result, s.result);
    // The layer's own record is checked, not the drive: each press must read the status again, or
    // the window would go on showing the old tries and lock state.
    layer_->Inspect([&](const NotifierTables& t) {
      EXPECT_EQ(t.NotifierDeviceTable[slot].RetryCount, s.tries);
      EXPECT_EQ(t.NotifierDeviceTable[slot].LockState, s.lock_state);
    });
  }
  // One logout from three presses: the first two were logins.
  EXPECT_EQ(d.drive->WithState([](sim::DriveState& s) { return s.secure.logouts; }), 1u);
  // "rex202" is the common start of both passwords tried, so one search covers either of them.
  EXPECT_FALSE(capture.Contains(u"rex202"));
  EXPECT_EQ(layer_->SelectedSlot(), slot);  // the button never changes the selection
}

TEST_F(SecureSelectTest, WithoutTheKeyWordsNothingIsSent) {
  const Plugged d = Plug(u"0-0-0", u"NOKEYS", SecureOn(0));
  // Plugging in already sent commands to the drive; resetting makes the zero below count only what
  // the press does.
  d.drive->ResetCounters();
  const LogInOutOutcome o = Press(u"rex2024", nullptr);
  EXPECT_TRUE(o.command_failed);
  EXPECT_TRUE(o.nothing_sent);
  // Not even a status read goes out, which is why the outcome carries nothing_sent and its message
  // gives no reason.
  EXPECT_EQ(d.drive->Counters().commands, 0u);
}

TEST_F(SecureSelectTest, NoDriveShownNothingIsDone) {
  const LogInOutOutcome o = Press(u"x");
  EXPECT_FALSE(o.shown);
  // The outcome reports kNoSlot, so a caller has to look at shown before using the slot as an
  // index.
  EXPECT_EQ(o.slot, kNoSlot);
}

// The refresh finds a secure drive while the window's thread does not handle
// messages (it is joining the refresh): the refresh's send gives up once it is
// told to stop, so the join ends.
TEST(SecureSelectJoin, ASendToABusyWindowDoesNotHoldTheJoin) {
  platform::FakeClock clock;
  clock.SetAutoAdvance(true);
  sim::UsbTree tree;
  tree.AddHostController(4);
  sim::DriveConfig c;
  c.profile = sim::StandardProfile(1);
  c.secure = SecureOn(0);
  sim::DeviceSpec d;
  d.serial = u"JOIN";
  d.target = std::shared_ptr<sim::Drive>(sim::Drive::Create(std::move(c)));
  // The drive is plugged in before the layer exists and no device events are registered, so only
  // the refresh started below can find it.
  ASSERT_NE(tree.PlugDevice(u"0-0-0", d), 0u);
  ASSERT_TRUE(tree.WaitIdle());
  NotifierDevices layer(
      portsentry::DeviceServices{&clock, &tree.scsi(), &tree.volumes(), &tree.nodes(), &tree.usb()});
  // The window created below belongs to this thread. A message sent from another thread is handled
  // only when the owning thread processes messages, so leaving this loop idle keeps the refresh
  // waiting in its send.
  platform::MessageLoop loop;  // never pumped below
  int updates = 0;
  const platform::Hwnd window =
      platform::CreateWindow(kNotifierWindowClass, u"", [&](platform::Hwnd, std::uint32_t m, platform::WParam,
                                                           platform::LParam) -> platform::LResult {
        // A plain int is enough, because the handler can run only on this thread.
        if (m == layer.update_message()) ++updates;
        return 0;
      });
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(layer.StartRefreshAllTree());
  // Wait until the refresh has selected the drive and waits in its send.
  ASSERT_TRUE(platform::testing::WaitUntil([&] { return layer.SelectedSlot() != kNoSlot; }));
  layer.StopRefresh();  // returns: the send was given up
  // Zero shows that the send was abandoned and not delivered late while the join was waiting.
  EXPECT_EQ(updates, 0);
  platform::DestroyWindow(window);
}

}  // namespace
}  // namespace devnotifier
