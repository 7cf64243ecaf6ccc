#pragma once

#include <gtest/gtest.h>

#include <string>

#include "BrokerSupport.h"
#include "journal/TestSupport.h"
#include "zorvel_sim/Simulator.h"

namespace mqtt_gateway::testing {

// A test of a site that puts its installation on brokers it starts: a folder of its own and the
// simulated installation on a pty, with a device at address 3. Skipped where Debian's mosquitto
// is not installed.
class SiteOnBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hasProgram("mosquitto")) {
            GTEST_SKIP() << "mosquitto is not installed";
        }
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        ASSERT_TRUE(sim.execute("add 3").ok);
    }
    void TearDown() override { sim.stop(); }

    journal::testing::TempDir dir;
    zorvel_sim::Simulator sim;
};

}  // namespace mqtt_gateway::testing
