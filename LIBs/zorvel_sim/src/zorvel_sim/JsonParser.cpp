/*
 * Reads a whole JSON text by recursive descent into a JsonValue tree. One position moves forward
 * through the text: `parseValue` looks at the next character and hands over to the method for that
 * kind of value, and objects and arrays call it again for their contents. A method that returns
 * true leaves the position just behind what it read. On a mistake it returns false through `fail`,
 * which records the place, and the callers pass that false up unchanged until `parse` turns it
 * into nullopt and the error text.
 */
#include "zorvel_sim/JsonParser.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace zorvel_sim {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Picks the shortest UTF-8 form for the code point: 0xE9 falls in the second range and becomes the
// bytes C3 A9. Surrogates are not checked here; `parseString` has to refuse or combine them first.
void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

// The parser holds a reference to `text`, which is enough because it lives just for this call.
// `error` may be null and is left untouched on success.
std::optional<JsonValue> JsonParser::parse(const std::string& text, std::string* error) {
    JsonParser parser(text);
    JsonValue value;
    bool ok = parser.parseValue(value, 0);
    if (ok) {
        parser.skipSpace();
        // One document holds one value, so "1 2" is refused here although its first value was read
        // without a mistake.
        if (!parser.atEnd()) {
            ok = parser.fail("unexpected text after the end of the document");
        }
    }
    if (!ok) {
        if (error) {
            *error = parser.error_;
        }
        return std::nullopt;
    }
    return value;
}

// Returns false so that callers can write `return fail(...)`. The first error is kept and later
// ones are ignored. The place is worked out from `pos_` at the time of the call, so a caller that
// wants to point at an earlier character must move `pos_` back first. Lines and columns start at
// 1, and columns count bytes.
bool JsonParser::fail(const std::string& what) {
    if (!error_.empty()) {
        return false;
    }
    int line = 1;
    int column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
    return false;
}

void JsonParser::skipSpace() {
    while (!atEnd()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            break;
        }
        ++pos_;
    }
}

// The document itself has depth 0 and each array or object adds one, so a number inside 64 nested
// arrays is read and one inside 65 is refused. This bounds the recursion and with it the stack a
// hostile or broken text can use.
bool JsonParser::parseValue(JsonValue& out, int depth) {
    if (depth > kMaxDepth) {
        return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    skipSpace();
    if (atEnd()) {
        return fail("unexpected end of the document, a value was expected");
    }
    const char c = peek();
    switch (c) {
        case '{':
            return parseObject(out, depth);
        case '[':
            return parseArray(out, depth);
        case '"': {
            std::string s;
            if (!parseString(s)) {
                return false;
            }
            out = JsonValue::string(std::move(s));
            return true;
        }
        case 't':
            return parseLiteral("true", JsonValue::boolean(true), out);
        case 'f':
            return parseLiteral("false", JsonValue::boolean(false), out);
        case 'n':
            return parseLiteral("null", JsonValue(), out);
        default:
            if (c == '-' || isDigit(c)) {
                return parseNumber(out);
            }
            return fail(std::string("unexpected character '") + c + "'");
    }
}

// Compares just the length of the word, so "trueish" matches `true` here and fails in the caller,
// which finds "ish" where a comma, a bracket or the end should be. A text that ends early, such as
// "tru", compares as different.
bool JsonParser::parseLiteral(const char* word, JsonValue value, JsonValue& out) {
    const std::size_t length = std::strlen(word);
    if (text_.compare(pos_, length, word) != 0) {
        return fail(std::string("unknown word, expected '") + word + "'");
    }
    pos_ += length;
    out = std::move(value);
    return true;
}

// Expects `pos_` on the opening brace. `out` is written when the closing brace has been read, so a
// failed object leaves it alone.
bool JsonParser::parseObject(JsonValue& out, int depth) {
    ++pos_;
    std::vector<JsonValue::Member> members;
    skipSpace();
    // `peek` gives a zero character at the end of the text, so these comparisons need no separate
    // end check and a cut-off text ends in one of the errors below.
    if (peek() == '}') {
        ++pos_;
        out = JsonValue::object(std::move(members));
        return true;
    }
    for (;;) {
        skipSpace();
        if (peek() != '"') {
            return fail("a member name in double quotes was expected");
        }
        const std::size_t keyPos = pos_;
        std::string key;
        if (!parseString(key)) {
            return false;
        }
        for (const auto& member : members) {
            if (member.first == key) {
                pos_ = keyPos;
                return fail("member '" + key + "' appears twice");
            }
        }
        skipSpace();
        if (peek() != ':') {
            return fail("':' was expected after the member name");
        }
        ++pos_;
        JsonValue value;
        if (!parseValue(value, depth + 1)) {
            return false;
        }
        members.emplace_back(std::move(key), std::move(value));
        skipSpace();
        if (peek() == ',') {
            // The next round insists on a member name, which is what refuses a trailing comma
            // before the closing brace.
            ++pos_;
            continue;
        }
        if (peek() == '}') {
            ++pos_;
            out = JsonValue::object(std::move(members));
            return true;
        }
        return fail("',' or '}' was expected");
    }
}

bool JsonParser::parseArray(JsonValue& out, int depth) {
    ++pos_;
    std::vector<JsonValue> items;
    skipSpace();
    if (peek() == ']') {
        ++pos_;
        out = JsonValue::array(std::move(items));
        return true;
    }
    for (;;) {
        JsonValue value;
        // After a comma a value is required, so the `]` in "[1,]" reaches `parseValue` and is
        // refused as an unexpected character.
        if (!parseValue(value, depth + 1)) {
            return false;
        }
        items.push_back(std::move(value));
        skipSpace();
        if (peek() == ',') {
            ++pos_;
            continue;
        }
        if (peek() == ']') {
            ++pos_;
            out = JsonValue::array(std::move(items));
            return true;
        }
        return fail("',' or ']' was expected");
    }
}

// Builds the number from the highest digit down: "00E9" gives 0, 0, 14 and then 14 * 16 + 9 = 233.
// The position ends behind the fourth digit.
bool JsonParser::parseHex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (atEnd()) {
            return fail("unexpected end inside a \\u escape");
        }
        const char c = text_[pos_];
        unsigned digit;
        if (isDigit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return fail("a \\u escape needs four hexadecimal digits");
        }
        out = out * 16 + digit;
        ++pos_;
    }
    return true;
}

// Expects `pos_` on the opening quote and appends to `out`, so callers pass an empty string. Bytes
// from 0x80 up are copied as they are, without a check that they form valid UTF-8.
bool JsonParser::parseString(std::string& out) {
    ++pos_;
    for (;;) {
        if (atEnd()) {
            return fail("unterminated string");
        }
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        // The cast matters where char is signed: without it, the bytes of non-ASCII letters would
        // be negative and be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            return fail("control character inside a string");
        }
        if (c != '\\') {
            out += c;
            ++pos_;
            continue;
        }
        ++pos_;
        if (atEnd()) {
            return fail("unterminated string");
        }
        const char e = text_[pos_++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code;
                if (!parseHex4(code)) {
                    return false;
                }
                // A low half is valid just after a high one, and the branch below consumes it
                // there, so one met here stands alone.
                if (code >= 0xDC00 && code <= 0xDFFF) {
                    return fail("lone low surrogate in a \\u escape");
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low;
                    if (text_.compare(pos_, 2, "\\u") != 0) {
                        return fail("high surrogate without its low half");
                    }
                    pos_ += 2;
                    if (!parseHex4(low)) {
                        return false;
                    }
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return fail("high surrogate without its low half");
                    }
                    // Each half carries ten bits above its base: D83D and DE00 give 0x10000 +
                    // (0x3D << 10) + 0x200 = 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                // Both the backslash and the letter have been passed by now; stepping back two
                // makes the error point at the backslash.
                pos_ -= 2;
                return fail(std::string("unknown escape '\\") + e + "'");
        }
    }
}

// Walks over the characters by the JSON grammar first and converts afterwards, because from_chars
// alone would also take forms that JSON forbids, such as "1." or "inf".
bool JsonParser::parseNumber(JsonValue& out) {
    const std::size_t start = pos_;
    if (peek() == '-') {
        ++pos_;
    }
    // A leading zero must stand alone: for "012" the number ends after the 0, and the caller
    // refuses the 1 that follows.
    if (peek() == '0') {
        ++pos_;
    } else if (isDigit(peek())) {
        while (isDigit(peek())) {
            ++pos_;
        }
    } else {
        return fail("a digit was expected");
    }
    if (peek() == '.') {
        ++pos_;
        if (!isDigit(peek())) {
            return fail("a digit was expected after the decimal point");
        }
        while (isDigit(peek())) {
            ++pos_;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-') {
            ++pos_;
        }
        if (!isDigit(peek())) {
            return fail("a digit was expected in the exponent");
        }
        while (isDigit(peek())) {
            ++pos_;
        }
    }
    // from_chars ignores the locale: a program that set a Russian locale still reads "1.5".
    double value = 0;
    const auto result = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        // Points the error at the first character of the number instead of the one behind it.
        pos_ = start;
        return fail("number out of range");
    }
    out = JsonValue::number(value);
    return true;
}

}  // namespace zorvel_sim
