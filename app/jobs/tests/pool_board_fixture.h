// The simulated board of pool_board.h as a test fixture.
#pragma once

#include <gtest/gtest.h>

#include "pool_board.h"

namespace qv::jobs::testing {

class PoolBoardFixture : public ::testing::Test, public SimBoard {
 protected:
  void PlugBoard(int count) { ASSERT_TRUE(SimBoard::PlugBoard(count)); }
};

}  // namespace qv::jobs::testing
