// Flash detection of CK641A on simulated drives: each failure with its code and
// rollback flag. The card-mode table and the CIS options come from the
// container; the CE table, the retry code and the init main, whose images
// their own tests cover, are stood in by a subclass.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "card_mode_table_fixture.h"
#include "device/cdb_command.h"
#include "device/device_exception.h"
#include "device/k641a.h"
#include "device_stand_ins.h"
#include "settings/didero_setting.h"
#include "sim_port_fixture.h"

namespace qv::device {
namespace {

constexpr int kPort = 7;

struct Steps {
  std::optional<int> flash_id;  // unset: the device's own CheckFlashID
  int prepare = 1;
  int init_bin = 1;
  int init_main = 1;
};

class DetectDevice : public CK641A {
 public:
  DetectDevice(int port, _stDIDeroSetting* settings, platform::Clock& clock, Steps steps)
      : CK641A(port, settings, clock), steps_(steps) {}
  int CheckFlashID(int card_mode) override {
    return steps_.flash_id ? *steps_.flash_id : CK641A::CheckFlashID(card_mode);
  }
  int PrepareCETable(int) override { return steps_.prepare; }
  int LoadInitBin() override { return steps_.init_bin; }
  int LoadInitMain() override {
    if (on_init_main) on_init_main();
    return steps_.init_main;
  }

  std::function<void()> on_init_main;  // what loading the init main did to the drive

 private:
  Steps steps_;
};

struct Outcome {
  std::uint32_t code;
  bool rollback;
  bool operator==(const Outcome&) const = default;
};

class K641ADetectTest : public testing::SimPortFixture {
 protected:
  K641ADetectTest() { container_.NameIn(settings_); }

  // The container of the drive's flash: its card-mode table and, unless
  // `voltage` is unset, its CIS option bin with that voltage byte (2: no check).
  void WriteContainer(std::uint8_t ces, std::optional<std::uint8_t> voltage) {
    const std::u16string tokens =
        u"PN_983A98A37651081C_0" + std::u16string(1, char16_t(u'0' + ces)) + u"_TG";
    tools::Built card = tools::BuildNamedBin(u"CARDMODE_" + tokens, testing::SampleTable().Body());
    ASSERT_TRUE(card.ok()) << card.error;
    std::vector<tools::ContainerBin> bins = {{u"CARDMODE_PN", card.bytes}};
    if (voltage) {
      std::vector<std::uint8_t> options(64 + 1 + 64, 0);
      options[64] = *voltage;
      tools::Built option = tools::BuildNamedBin(u"CISOPTION_" + tokens, options);
      ASSERT_TRUE(option.ok()) << option.error;
      bins.push_back({u"CISOPTION_PN", option.bytes});
    }
    container_.Write(bins);
  }
  void Plug(std::uint8_t ces, std::optional<std::uint8_t> voltage = 2) {
    WriteContainer(ces, voltage);
    auto config = Config(ces);
    config.boot_data = testing::ValidBootData(4, 2, 4);
    config.boot_data[259] = 2;  // the packed form takes a 2-sector zone gap table
    ASSERT_TRUE(PlugDrive(kPort, config));
  }
  std::optional<Outcome> Detect(Steps steps) {
    DetectDevice device(kPort, &settings_, clock_, steps);
    try {
      device.DetectFlash(1, 0, 0);
    } catch (const CTQDeviceException& e) {
      return Outcome{e.ErrorCode(), e.Rollback()};
    }
    return std::nullopt;
  }

  _stDIDeroSetting settings_{};
  testing::ProgramContainer container_{"detect"};
};

TEST_F(K641ADetectTest, FailuresBeforeTheInitMainRuns) {
  struct Case {
    const char* what;
    std::uint8_t ces;
    std::uint8_t rb;
    bool erased;
    std::uint8_t voltage_byte;
    std::optional<std::uint8_t> option_voltage;  // unset: no CIS option bin
    Steps steps;
    Outcome expected;
    bool table = true;  // the container has the flash's card-mode table
  };
  const Case cases[] = {
      {"no flash answers", 2, 0, true, 0, 2, {}, {62575, false}},
      {"R/B of CE 1", 2, 0x02, false, 0, 2, {}, {62555, false}},
      {"no card-mode table", 1, 0, false, 0, 2, {}, {62570, true}, false},
      {"card-mode table refused", 1, 0, false, 0, 2, {.flash_id = 0}, {62570, true}},
      {"CIS options missing", 1, 0, false, 0, std::nullopt, {}, {61126, true}},
      {"wrong voltage", 1, 0, false, 0x00, 1, {}, {61136, false}},
      {"CE table", 1, 0, false, 0x08, 1, {.flash_id = std::nullopt, .prepare = 0}, {61112, true}},
      {"retry code", 1, 0, false, 0, 0, {.flash_id = std::nullopt, .init_bin = 0}, {61113, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plug(c.ces, c.option_voltage);
    if (!c.table) container_.Write({});
    drive_->WithState([&](sim::DriveState& s) {
      s.id_page[138] = c.rb;
      if (c.erased) std::fill(s.id_page.begin(), s.id_page.end(), 0xFF);
      s.memory.SetByte(2, 0xC015, c.voltage_byte);
    });
    EXPECT_EQ(Detect(c.steps), c.expected);
    tree_.Unplug(node_);
  }
}

TEST_F(K641ADetectTest, AnUnreadableVoltageByteIsAReadMemoryError) {
  Plug(1, 0);
  sim::FaultRule rule;
  rule.op = kOpReadMemory;
  rule.times = 0;
  drive_->AddFault(rule);
  EXPECT_EQ(Detect({}), (Outcome{63000, false}));
}

// The init main is running once the loader is done, as the loader leaves it.
void RunInitMain(sim::Drive& drive, std::optional<std::uint8_t> new_maker = std::nullopt) {
  drive.WithState([&](sim::DriveState& s) {
    s.mode = sim::ControllerMode::kInitCode;
    s.running_code = sim::InitCodeKind::kInitMain;
    s.flash_ready = true;
    if (new_maker) s.id_page[0] = *new_maker;
  });
}

TEST_F(K641ADetectTest, TheInitMainStartsAndTheSameFlashAnswers) {
  Plug(1);
  DetectDevice device(kPort, &settings_, clock_, {});
  device.on_init_main = [this] { RunInitMain(*drive_); };
  ASSERT_EQ(device.GetDevBootData(), 1);
  EXPECT_EQ(device.DetectFlash(1, 0, 0), 0);
  EXPECT_EQ(VendorOps(kOpSetBootInfo), 1u);
  EXPECT_EQ(VendorOps(kOpCmd16Byte), 1u);
  EXPECT_EQ(device.BootData()[35] & 0x01, 0);
}

TEST_F(K641ADetectTest, AfterTheInitMain) {
  struct Case {
    const char* what;
    int init_main;
    bool running;
    std::optional<std::uint8_t> maker;
    Outcome expected;
  };
  const Case cases[] = {
      {"init main not loaded", 0, false, std::nullopt, {63037, false}},
      {"init main does not start", 1, false, std::nullopt, {62575, true}},
      {"another flash answers", 1, true, 0xEC, {62575, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plug(1);
    DetectDevice device(kPort, &settings_, clock_, {.flash_id = std::nullopt, .init_main = c.init_main});
    if (c.running) device.on_init_main = [&] { RunInitMain(*drive_, c.maker); };
    ASSERT_EQ(device.GetDevBootData(), 1);
    try {
      device.DetectFlash(1, 0, 0);
      ADD_FAILURE() << "no exception";
    } catch (const CTQDeviceException& e) {
      EXPECT_EQ((Outcome{e.ErrorCode(), e.Rollback()}), c.expected);
    }
    tree_.Unplug(node_);
  }
}

}  // namespace
}  // namespace qv::device
