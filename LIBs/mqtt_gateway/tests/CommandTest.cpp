/*
 * Feeds literal payloads to parseCommand and checks which alternative of the returned variant
 * comes back, a Command or a Rejection. Accepted payloads are compared with a whole expected
 * Command, and commandText and commandTextWithUser then turn commands into text. A Rejection
 * carries a reason code, which journal::renderReason has to word in both Russian and English. The
 * last test checks a rejection that quotes outside text, then quotedText on its own, which escapes
 * and shortens such text. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "journal/Render.h"
#include "mqtt_gateway/Command.h"

using namespace mqtt_gateway;

namespace {

// Cyrillic letters (U+0400-U+04FF) start with these bytes in UTF-8.
bool hasCyrillic(const std::string& text) {
    // Either byte alone is a match. Both are lead bytes and cannot be continuation bytes, so in
    // well-formed UTF-8 they do not turn up inside another character such as the ellipsis.
    return text.find_first_of("\xD0\xD1") != std::string::npos;
}

}  // namespace

TEST(Command, TheThreeFormsAreAccepted) {
    struct Case {
        const char* payload;
        // Passed to parseCommand as the highest address it may accept, inclusive: 63 passes with
        // 63 and 127 with 127, while the next test has 64 refused with 63.
        int highest;
        // Compared as a whole. The address is -1 where no single device is meant (reset all, ack),
        // and the user is empty when the payload names none.
        Command expected;
    };
    const Case cases[] = {
        {R"({"command":"reset","address":5})", 63, {Command::Kind::Reset, 5, ""}},
        {R"({"address":0,"command":"reset"})", 63, {Command::Kind::Reset, 0, ""}},
        {R"({"command":"reset","address":63})", 63, {Command::Kind::Reset, 63, ""}},
        {R"({"command":"reset","address":127})", 127, {Command::Kind::Reset, 127, ""}},
        {R"({"command":"reset","address":"all"})", 63, {Command::Kind::ResetAll, -1, ""}},
        {R"( {"command" : "ack"} )", 127, {Command::Kind::Ack, -1, ""}},
        {R"({"command":"reset","address":5,"user":"Иванов И.И."})",
         63,
         {Command::Kind::Reset, 5, "Иванов И.И."}},
        {R"({"user":"guard-2","command":"ack"})", 63, {Command::Kind::Ack, -1, "guard-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto parsed = parseCommand(c.payload, c.highest);
        // The streamed std::get<Rejection> is evaluated only when the assertion fails, so it does
        // not throw for a payload that was accepted. A failure leaves the test here, before the
        // std::get<Command> below could throw.
        ASSERT_TRUE(std::holds_alternative<Command>(parsed)) << std::get<Rejection>(parsed).reason;
        EXPECT_EQ(std::get<Command>(parsed), c.expected);
    }
    EXPECT_EQ(commandText({Command::Kind::Reset, 5, ""}), "reset 5");
    EXPECT_EQ(commandText({Command::Kind::ResetAll, -1, ""}), "reset all");
    // commandText leaves the user out even when one is set; commandTextWithUser adds it in
    // brackets, and adds no empty brackets when there is none.
    EXPECT_EQ(commandText({Command::Kind::Reset, 5, "Иванов"}), "reset 5");
    EXPECT_EQ(commandTextWithUser({Command::Kind::Reset, 5, "Иванов"}), "reset 5 (Иванов)");
    EXPECT_EQ(commandTextWithUser({Command::Kind::Ack, -1, ""}), "ack");
}

TEST(Command, BadPayloadsAreRejectedWithTheReason) {
    struct Case {
        // A std::string rather than a char pointer, because two payloads hold a zero byte. A
        // pointer would end at that byte and leave a plain, valid ack.
        std::string payload;
        // A fragment that the Russian wording must contain, not the whole sentence, so the rest of
        // the wording may change freely.
        const char* reason;
    };
    // With the limit of 63 used below, 64 is the first address past the end and -1 the first
    // before the start; 99999999999 does not fit in 32 bits and must still end in the out-of-range
    // reason. An address of 5.0 is refused although its value is whole, and "5" is refused because
    // it is a string.
    const Case cases[] = {
        {"", "не является JSON"},
        {"reset 5", "не является JSON"},
        {R"({"command":"reset","address":5)", "не является JSON"},
        {R"(["reset",5])", "объектом"},
        {R"("ack")", "объектом"},
        {R"({})", "нет поля \"command\""},
        {R"({"command":5})", "строкой"},
        {R"({"command":null})", "строкой"},
        {R"({"command":"RESET","address":5})", "неизвестная команда \"RESET\""},
        {R"({"command":"fire"})", "неизвестная команда"},
        {R"({"command":"reset"})", "нужно поле \"address\""},
        {R"({"command":"reset","address":64})", "вне диапазона 0-63"},
        {R"({"command":"reset","address":-1})", "вне диапазона"},
        {R"({"command":"reset","address":99999999999})", "вне диапазона"},
        {R"({"command":"reset","address":"5"})", "числом или \"all\""},
        {R"({"command":"reset","address":"ALL"})", "числом или \"all\""},
        {R"({"command":"reset","address":5.0})", "целым"},
        {R"({"command":"reset","address":true})", "целым"},
        {R"({"command":"reset","address":null})", "целым"},
        {R"({"command":"reset","address":[5]})", "целым"},
        {R"({"command":"reset","address":5,"force":true})", "неизвестное поле \"force\""},
        {R"({"command":"ack","address":5})", "не принимает"},
        {R"({"command":"ack","comment":"x"})", "неизвестное поле"},
        {std::string(R"({"command":"ack","x":")") + std::string(2000, 'a') + "\"}", "длиннее"},
        // What JSON leaves to the reader decides nothing here.
        {std::string(R"({"command":"ack"})") + '\0' + "garbage", "нулевой байт"},
        {std::string(R"({"command":"ack"})") + '\0', "нулевой байт"},
        {R"({"command":"ack","command":"reset","address":1})", "\"command\" задано дважды"},
        {R"({"command":"reset","address":1,"address":2})", "\"address\" задано дважды"},
        {R"({"command":"ack"} {"command":"reset","address":1})", "не является JSON"},
        {R"({"command":"ack"}x)", "не является JSON"},
        // The name goes into the site's journal: one short line of text.
        {R"({"command":"ack","user":""})", "\"user\""},
        {R"({"command":"ack","user":5})", "\"user\""},
        {R"({"command":"ack","user":null})", "\"user\""},
        {R"({"command":"ack","user":"a\nКвитировано тревог: 9"})", "\"user\""},
        {R"({"command":"ack","user":"a\u0000b"})", "\"user\""},
        {R"({"command":"ack","user":"a\u0085b"})", "\"user\""},
        {R"({"command":"ack","user":"a\u2028b"})", "\"user\""},
        {"{\"command\":\"ack\",\"user\":\"" + std::string(65, 'u') + "\"}", "\"user\""},
    };
    for (const Case& c : cases) {
        // Keeps the trace readable for the payload with 2000 letters. The empty payload is fine
        // too, since position 0 is valid in an empty string.
        SCOPED_TRACE(c.payload.substr(0, 80));
        const auto parsed = parseCommand(c.payload, 63);
        ASSERT_TRUE(std::holds_alternative<Rejection>(parsed));
        // A code, worded in each language; the Russian words are what senders got before.
        const std::string& reason = std::get<Rejection>(parsed).reason;
        const std::optional<std::string> russian =
            journal::renderReason(reason, journal::Language::Russian);
        // An empty optional means the reason got no wording in that language, so it must be ruled
        // out before the dereference below.
        ASSERT_TRUE(russian) << reason;
        EXPECT_NE(russian->find(c.reason), std::string::npos) << *russian;
        const std::optional<std::string> english =
            journal::renderReason(reason, journal::Language::English);
        ASSERT_TRUE(english) << reason;
        // Catches Russian words left in the English text. One payload has Cyrillic in its user
        // value, so the English reason for it must not repeat that value either.
        EXPECT_FALSE(hasCyrillic(*english)) << *english;
    }
}

// Text from the payload in a reason cannot start a line of its own in the log, and stays short.
TEST(Command, QuotedTextFromOutsideCannotForgeALogLine) {
    // Holds a real newline, for the direct quotedText case further down. The payload below spells
    // the same text with a backslash and an n, because JSON does not allow a raw newline in a
    // string; parsing turns the pair into a newline.
    const std::string forged = "x\n[Tue Dec 15 12:00:00 2026] адрес 5: Шлейф 1 - пожар";
    const auto parsed = parseCommand(R"({"command":")" +
                                         std::string("x\\n[Tue Dec 15 12:00:00 "
                                                     "2026] адрес 5: Шлейф 1 - "
                                                     "пожар") +
                                         "\"}",
                                     63);
    ASSERT_TRUE(std::holds_alternative<Rejection>(parsed));
    const std::string reason = std::get<Rejection>(parsed).reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    // The text must still be there in escaped form, x followed by a backslash and an n, so
    // dropping the newline or the whole quote would not pass.
    EXPECT_NE(reason.find("x\\n[Tue Dec 15"), std::string::npos) << reason;

    struct Case {
        std::string text;
        std::string expected;
    };
    // The first result keeps 40 characters of the input before the ellipsis, with the newline and
    // each Cyrillic letter counted as one. U+2028 becomes three hex escapes, one per UTF-8 byte,
    // while Cyrillic stays readable. The literal with \x01 is split because a following d would be
    // read as another hex digit.
    const Case cases[] = {
        {forged, "\"x\\n[Tue Dec 15 12:00:00 2026] адрес 5: Шл…\""},
        {"a\rb\tc\x01"
         "d\x7f",
         "\"a\\rb\\tc\\x01d\\x7f\""},
        {"q\"\\", "\"q\\\"\\\\\""},
        {"line\u2028sep", "\"line\\xe2\\x80\\xa8sep\""},
        {"пожар", "\"пожар\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quotedText(c.text), c.expected);
    }
    // The second argument limits the quoted characters; the quotes and the ellipsis come on top of
    // it.
    EXPECT_EQ(quotedText(std::string(100, 'a'), 3), "\"aaa…\"");
}
