#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "zorvel_sim/JsonValue.h"

namespace zorvel_sim {

// A strict JSON reader (RFC 8259) for the scenario files: no comments, no trailing commas, no
// duplicate keys. Errors name the line and column.
class JsonParser {
public:
    static constexpr int kMaxDepth = 64;

    static std::optional<JsonValue> parse(const std::string& text, std::string* error);

private:
    explicit JsonParser(const std::string& text) : text_(text) {}

    bool parseValue(JsonValue& out, int depth);
    bool parseObject(JsonValue& out, int depth);
    bool parseArray(JsonValue& out, int depth);
    bool parseString(std::string& out);
    bool parseNumber(JsonValue& out);
    bool parseLiteral(const char* word, JsonValue value, JsonValue& out);
    bool parseHex4(unsigned& out);
    void skipSpace();
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool fail(const std::string& what);

    const std::string& text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace zorvel_sim
