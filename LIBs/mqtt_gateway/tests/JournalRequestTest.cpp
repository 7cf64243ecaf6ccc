#include "mqtt_gateway/JournalRequest.h"

#include <gtest/gtest.h>

namespace mqtt_gateway {
namespace {

TEST(JournalRequest, ARangeWithAReplyUnderTheConsolesPrefixIsTaken) {
    const auto r =
        parseJournalRequest(R"({"from":4,"to":9,"reply":"kestrava-central/reply/c1/north"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->from, 4);
    EXPECT_EQ(r->to, 9);
    EXPECT_EQ(r->reply, "kestrava-central/reply/c1/north");
}

// An answer goes only where the ACL lets sites write and each console read its own.
TEST(JournalRequest, AnythingElseIsRefused) {
    const std::string bad[] = {
        "",
        "[1,2]",
        R"({"from":4,"to":9})",
        R"({"from":4,"to":9,"reply":"kestrava/south/events"})",
        R"({"from":4,"to":9,"reply":"kestrava-central/ack"})",
        R"({"from":4,"to":9,"reply":"kestrava-central/reply/"})",
        R"({"from":4,"to":9,"reply":"kestrava-central/reply/#"})",
        R"({"from":4,"to":9,"reply":"kestrava-central/reply/+/north"})",
        R"({"from":0,"to":9,"reply":"kestrava-central/reply/c1/north"})",
        R"({"from":9,"to":4,"reply":"kestrava-central/reply/c1/north"})",
        R"({"from":"4","to":9,"reply":"kestrava-central/reply/c1/north"})",
        R"({"from":4,"to":9,"reply":"kestrava-central/reply/c1/north","x":1})",
        std::string(R"({"from":4,"to":9,"reply":"kestrava-central/reply/c1/n)") + '\0' + "\"}",
        R"({"from":4,"to":9,"reply":"kestrava-central/reply/)" + std::string(1100, 'a') + "\"}",
    };
    for (const std::string& payload : bad) {
        EXPECT_FALSE(parseJournalRequest(payload)) << payload;
    }
}

}  // namespace
}  // namespace mqtt_gateway
