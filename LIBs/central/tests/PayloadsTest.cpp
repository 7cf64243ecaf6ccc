/*
 * Checks the parsers that turn MQTT topics and JSON payloads into the console's own types, by
 * feeding them literal strings and looking at what comes back. A refusal shows as an empty result,
 * so the tests assert that a value is there before they read its fields. Refused input stands in
 * tables that one loop runs through, with a trace or message naming the row that failed. No broker
 * or file is involved, and the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "central/Payloads.h"
#include "journal/Entry.h"

namespace central {
namespace {

TEST(CentralPayloads, AnEventIsReadAsTheSitePublishedIt) {
    // time_ms and time name the same moment: 1765800000 seconds is 12:00:00 UTC on 15 December
    // 2025, and 123 is the milliseconds.
    const std::string payload =
        R"({"id":41,"time_ms":1765800000123,"time":"2025-12-15T12:00:00.123Z","session":3,)"
        R"("address":5,"kind":"loop","number":1,"state":6,"text":"Шлейф 1 - пожар",)"
        R"("line":"12:00:00 Шлейф 1 - пожар","message":null,"arguments":null})";
    const std::optional<journal::Entry> e = parseEvent("north", payload);
    ASSERT_TRUE(e);
    // The row id stays 0 until a journal stores the entry. The site's own id, 41, goes to
    // siteEventId, so the two counters do not mix.
    EXPECT_EQ(e->id, 0);
    EXPECT_EQ(e->siteEventId, 41);
    EXPECT_EQ(e->site, "north");
    EXPECT_EQ(e->timeMs, 1765800000123);
    EXPECT_EQ(e->address, 5);
    EXPECT_EQ(e->kind, "loop");
    EXPECT_EQ(e->number, 1);
    EXPECT_EQ(e->state, 6);
    EXPECT_EQ(e->text, "Шлейф 1 - пожар");
    // A null message comes back as an empty string, which is how Entry says there is none.
    EXPECT_TRUE(e->message.empty());

    // This payload leaves out session, time, number and state and is still read, so those fields
    // may be absent. Its null address must become an empty optional, because 0 is an address in
    // its own right.
    const std::optional<journal::Entry> m = parseEvent(
        "north", R"({"id":2,"time_ms":5,"address":null,"kind":"system","text":"t","line":"l",)"
                 R"("message":"port_not_opened","arguments":["/dev/ttyUSB0","busy"]})");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->address);
    EXPECT_EQ(m->message, "port_not_opened");
    EXPECT_EQ(m->arguments, (std::vector<std::string>{"/dev/ttyUSB0", "busy"}));
}

// Whatever the broker carries, the console takes only what a site's monitor publishes.
TEST(CentralPayloads, WhatASiteWouldNotPublishIsRefused) {
    // After the first few rows, each payload varies the short form of id, time_ms and kind, which
    // the journal answer test below shows to be enough for an event. The NUL is appended to a
    // std::string so that the payload's length includes it. The last row is well-formed JSON and
    // is refused for its size alone.
    const std::string bad[] = {
        "",
        "{",
        "[]",
        std::string(R"({"id":1,"time_ms":1,"kind":"loop"})") + '\0',
        R"({"time_ms":1,"kind":"loop"})",                         // no id
        R"({"id":0,"time_ms":1,"kind":"loop"})",                  // not a journal id
        R"({"id":"7","time_ms":1,"kind":"loop"})",                // id as text
        R"({"id":7,"kind":"loop"})",                              // no time
        R"({"id":7,"time_ms":1})",                                // no kind
        R"({"id":7,"time_ms":1,"kind":"loop","address":300})",    // an absurd address
        R"({"id":7,"time_ms":1,"kind":"loop","address":-1})",     //
        R"({"id":7,"time_ms":1,"kind":"loop","address":"5"})",    //
        R"({"id":7,"time_ms":1,"kind":"loop","text":5})",         //
        R"({"id":7,"time_ms":1,"kind":"loop","arguments":[1]})",  //
        R"({"id":7,"time_ms":1,"kind":"loop","arguments":"x"})",  //
        "{\"id\":7,\"time_ms\":1,\"kind\":\"loop\",\"text\":\"" + std::string(20000, 'x') + "\"}",
    };
    for (const std::string& payload : bad) {
        // 80 characters tell the rows apart and keep the 20000-character one from flooding the
        // output.
        SCOPED_TRACE(payload.substr(0, 80));
        EXPECT_FALSE(parseEvent("north", payload));
    }
}

TEST(CentralPayloads, TopicsNameAValidSiteAndAddress) {
    struct Case {
        // kind and address are compared only where valid is true, so refused rows fill them with
        // {} and 0. An accepted topic without an address gives -1, since 0 is a real address.
        const char* topic;
        bool valid;
        SiteTopic::Kind kind;
        int address;
    };
    // Both ends of the address range are here: 0 and 127 pass, 128 does not. 99999999999 does not
    // fit in 32 bits and must be refused, not wrapped into the range. The other refused rows have
    // a missing or empty level, a site name that is not Latin, or another first level.
    const Case cases[] = {
        {"kestrava/north/status", true, SiteTopic::Kind::Status, -1},
        {"kestrava/north-2_b/device/127", true, SiteTopic::Kind::Device, 127},
        {"kestrava/north/device/0", true, SiteTopic::Kind::Device, 0},
        {"kestrava/north/command/result", true, SiteTopic::Kind::CommandResult, -1},
        {"kestrava/north/events", true, SiteTopic::Kind::Event, -1},
        {"kestrava/north/device/128", false, {}, 0},
        {"kestrava/north/device/99999999999", false, {}, 0},
        {"kestrava/north/device/-1", false, {}, 0},
        {"kestrava/north/device/", false, {}, 0},
        {"kestrava/north/command", false, {}, 0},
        {"kestrava/Север/status", false, {}, 0},
        {"kestrava//status", false, {}, 0},
        {"kestrava/north", false, {}, 0},
        {"homeassistant/north/status", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        const std::optional<SiteTopic> t = parseSiteTopic(c.topic);
        // Stops the test when a valid topic was refused, because the lines below dereference t.
        ASSERT_EQ(t.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(t->kind, c.kind);
            EXPECT_EQ(t->address, c.address);
        }
    }
    // Each character is allowed in a site name, so this one is refused for its length. isSiteName
    // in the journal sets no such limit.
    EXPECT_FALSE(parseSiteTopic("kestrava/" + std::string(65, 'a') + "/status"));
}

TEST(CentralPayloads, ClaimsResultsAndAcknowledgements) {
    // A claim without the flag counts as one without commands, while a flag given as text, or a
    // payload that is not JSON, does not pass.
    EXPECT_EQ(commandsOfClaim(R"({"id":"a","commands":true})"), true);
    EXPECT_EQ(commandsOfClaim(R"({"id":"a"})"), false);
    EXPECT_FALSE(commandsOfClaim(R"({"id":"a","commands":"yes"})"));
    EXPECT_FALSE(commandsOfClaim("online"));

    const std::optional<CommandResult> refused = parseCommandResult(
        "north", R"({"ok":false,"reason":"неизвестная команда","code":"unknown_command"})");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->code, "unknown_command");
    // Without ok the outcome is unknown, so the payload is refused rather than read as a failed
    // command.
    EXPECT_FALSE(parseCommandResult("north", R"({"command":"reset 5"})"));

    const std::optional<Acknowledgement> ack = parseAcknowledgement(
        R"({"console":"c1","user":"Иванов","time_ms":5,"sites":{"north":12,"south":0},)"
        R"("silent":["south"]})");
    ASSERT_TRUE(ack);
    // The mark 0 given for south does not spoil the acknowledgement, although 0 is refused as an
    // event id.
    EXPECT_EQ(ack->upTo.at("north"), 12);
    EXPECT_EQ(ack->silent, std::vector<std::string>{"south"});
    // In order: no console, a line break inside the user name (the JSON escape decodes to a real
    // one), a slash in a site name, a mark given as text, and a wildcard in place of a silent
    // site.
    const char* const badAcks[] = {
        R"({"user":"a","sites":{}})",
        R"({"console":"c1","user":"a\nКвитировано","sites":{}})",
        R"({"console":"c1","user":"a","sites":{"a/b":1}})",
        R"({"console":"c1","user":"a","sites":{"north":"1"}})",
        R"({"console":"c1","user":"a","sites":{},"silent":["#"]})",
    };
    for (const char* payload : badAcks) {
        SCOPED_TRACE(payload);
        EXPECT_FALSE(parseAcknowledgement(payload));
    }
}

}  // namespace
}  // namespace central

namespace central {
namespace {

// A site's answer for a range of its journal: its events must lie in the range, in order.
TEST(CentralPayloads, AJournalAnswerHoldsOnlyEventsOfItsRangeInOrder) {
    const auto event = [](int id) {
        return R"({"id":)" + std::to_string(id) + R"(,"time_ms":5,"kind":"loop"})";
    };
    // Event 5 is absent from the range 4 to 6 and the answer still passes: ids must rise but may
    // have gaps.
    const std::optional<JournalAnswer> ok = parseJournalAnswer(
        "north", R"({"from":4,"to":6,"more":false,"events":[)" + event(4) + "," + event(6) + "]}");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->from, 4);
    EXPECT_EQ(ok->to, 6);
    EXPECT_FALSE(ok->more);
    // The size is asserted first because events[1] is read next.
    ASSERT_EQ(ok->events.size(), 2u);
    EXPECT_EQ(ok->events[1].siteEventId, 6);
    EXPECT_EQ(ok->events[1].site, "north");
    // Id 5 given twice shows that ids must strictly rise. The last row has an id within the range
    // but no time or kind, so one bad event refuses the whole answer.
    const std::string bad[] = {
        "not json",
        R"({"from":4,"to":6,"events":[]})",                               // no "more"
        R"({"from":0,"to":6,"more":false,"events":[]})",                  // from below 1
        R"({"from":6,"to":4,"more":false,"events":[]})",                  // to before from
        R"({"from":4,"to":6,"more":false,"events":{}})",                  // not a list
        R"({"from":4,"to":6,"more":false,"events":[)" + event(7) + "]}",  // outside the range
        R"({"from":4,"to":6,"more":false,"events":[)" + event(5) + "," + event(5) + "]}",
        R"({"from":4,"to":6,"more":false,"events":[{"id":5}]})",  // not an event
    };
    for (const std::string& payload : bad) {
        EXPECT_FALSE(parseJournalAnswer("north", payload)) << payload;
    }
    // What follows the prefix is the site, and it must be a single level: c2 does not match the
    // prefix, and a/b leaves a slash over.
    EXPECT_EQ(replySite("kestrava-central/reply/c1/", "kestrava-central/reply/c1/north"),
              std::optional<std::string>("north"));
    EXPECT_FALSE(replySite("kestrava-central/reply/c1/", "kestrava-central/reply/c2/north"));
    EXPECT_FALSE(replySite("kestrava-central/reply/c1/", "kestrava-central/reply/c1/a/b"));
}

}  // namespace
}  // namespace central
