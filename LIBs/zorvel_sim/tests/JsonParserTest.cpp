/*
 * Pins down the JSON parser's results and its exact error texts. Parsing returns a value that
 * tests as false on failure and fills the error string with line, column and reason. One test
 * walks through a document with every kind of value, one runs a table of malformed inputs, and the
 * last checks the nesting limit from both sides.
 */
#include <gtest/gtest.h>

#include <string>

#include "zorvel_sim/JsonParser.h"

namespace zorvel_sim {
namespace {

TEST(JsonParser, ReadsEveryKindOfValue) {
    std::string error;
    const auto value = JsonParser::parse(
        R"( {"a": [1, -2.5e1, 0], "s": "x\"\\\/\n\u0416\ud83d\ude00", "t": true, "f": false,
             "n": null, "o": {}} )",
        &error);
    ASSERT_TRUE(value) << error;
    ASSERT_TRUE(value->isObject());
    ASSERT_EQ(value->members().size(), 6u);
    EXPECT_EQ(value->members()[0].first, "a");
    const JsonValue* a = value->find("a");
    // The pointer is tested first because find() returns null for a missing member.
    ASSERT_TRUE(a && a->isArray());
    ASSERT_EQ(a->items().size(), 3u);
    EXPECT_EQ(a->items()[1].asNumber(), -25.0);
    EXPECT_EQ(value->find("s")->asString(), "x\"\\/\n\xD0\x96\xF0\x9F\x98\x80");
    EXPECT_TRUE(value->find("t")->asBool());
    EXPECT_FALSE(value->find("f")->asBool());
    EXPECT_TRUE(value->find("n")->isNull());
    EXPECT_TRUE(value->find("o")->isObject());
    EXPECT_EQ(value->find("missing"), nullptr);
}

TEST(JsonParser, RejectsMalformedInputWithItsPlace) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The column is mostly where parsing stopped: in "01" the zero is a complete number, so the 1
    // in column 2 is leftover text. A number out of range is placed at its start instead, hence
    // column 1 for "1e999".
    const Case cases[] = {
        {"", "line 1, column 1: unexpected end of the document, a value was expected"},
        {"{", "line 1, column 2: a member name in double quotes was expected"},
        {"{\"a\": 1,}", "line 1, column 9: a member name in double quotes was expected"},
        {"[1, 2,]", "line 1, column 7: unexpected character ']'"},
        {"{\"a\": 1\n \"b\": 2}", "line 2, column 2: ',' or '}' was expected"},
        {"{\"a\": 1, \"a\": 2}", "line 1, column 10: member 'a' appears twice"},
        {"\"open", "line 1, column 6: unterminated string"},
        {"\"tab\there\"", "line 1, column 5: control character inside a string"},
        {"\"\\x\"", "line 1, column 2: unknown escape '\\x'"},
        {"\"\\u12g4\"", "line 1, column 6: a \\u escape needs four hexadecimal digits"},
        {"\"\\ud83d\"", "line 1, column 8: high surrogate without its low half"},
        {"\"\\ude00\"", "line 1, column 8: lone low surrogate in a \\u escape"},
        {"01", "line 1, column 2: unexpected text after the end of the document"},
        {"1.", "line 1, column 3: a digit was expected after the decimal point"},
        {"-", "line 1, column 2: a digit was expected"},
        {"1e", "line 1, column 3: a digit was expected in the exponent"},
        {"1e999", "line 1, column 1: number out of range"},
        {"tru", "line 1, column 1: unknown word, expected 'true'"},
        {"// note\n{}", "line 1, column 1: unexpected character '/'"},
        {"{} {}", "line 1, column 4: unexpected text after the end of the document"},
        {"{\"a\" 1}", "line 1, column 6: ':' was expected after the member name"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(JsonParser::parse(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(JsonParser, DeepNestingIsAnErrorNotAStackOverflow) {
    std::string error;
    EXPECT_FALSE(JsonParser::parse(std::string(100000, '['), &error));
    EXPECT_NE(error.find("nested deeper than 64 levels"), std::string::npos) << error;
    // Exactly kMaxDepth levels must still parse, so the limit is inclusive.
    const std::string ok =
        std::string(JsonParser::kMaxDepth, '[') + std::string(JsonParser::kMaxDepth, ']');
    EXPECT_TRUE(JsonParser::parse(ok, &error)) << error;
}

}  // namespace
}  // namespace zorvel_sim
