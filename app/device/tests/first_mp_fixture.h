// What a first MP of a blank simulated drive needs, without a test framework
// (the job engine's board tests and benchmark use it too): two flash profiles
// with the card mode they are produced in, the unified bin (card-mode table,
// CIS options, init codes and swap code) fitted to a flash, the simulated init
// codes registered in a drive, and the settings that run the whole MP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "card_mode_table_fixture.h"
#include "device/k641a.h"
#include "first_mp_container.h"
#include "first_mp_pieces.h"
#include "first_mp_settings.h"
#include "init_code_fixture.h"
#include "settings/didero_setting.h"
#include "sim/drive.h"
#include "sim/init_flows.h"
#include "sim_port_fixture.h"
#include "test_util.h"
#include "unified_bin_builder.h"

namespace qv::device::testing {

// The pieces live in the station's simulated-board library.
using sim::station::BlankDriveConfig;
using sim::station::Flash;
using sim::station::FlashTokens;
using sim::station::kFirstMPEntry;
using sim::station::kFirstMPInit0;
using sim::station::kFirstMPInitI;
using sim::station::kFirstMPInitII;
using sim::station::kFirstMPInitMain;
using sim::station::kFirstMPSwap;
using sim::station::OneCeTwoPlanes;
using sim::station::RegisterFirstMPInitCodes;
using sim::station::TwoCeOnePlane;
using sim::station::WriteFirstMPContainer;

}  // namespace qv::device::testing
