#include <gtest/gtest.h>

#include "platform/engine/subprocess.hpp"

TEST(EngineSubprocess, ReturnsAtOnce) { EXPECT_EQ(merivane::platform::engine::execute_process(0, nullptr), 0); }
