#pragma once

#include <QtTest>

#include "BrokerSupport.h"

// For a test program whose tests start brokers: all of them skipped where Debian's mosquitto is
// not installed. A macro, as QSKIP is: it ends the function it stands in (initTestCase).
#define SKIP_WITHOUT_MOSQUITTO()                               \
    do {                                                       \
        if (!mqtt_gateway::testing::hasProgram("mosquitto")) { \
            QSKIP("mosquitto is not installed");               \
        }                                                      \
    } while (false)
