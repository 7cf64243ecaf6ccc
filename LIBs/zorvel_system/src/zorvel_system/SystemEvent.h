#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace zorvel_system {

// A time-stamped text that renders itself as one line of the operator's log. The text is
// Russian, as the log has always been; what it says is also carried as data, a stable message
// identifier and its arguments (journal/Entry.h lists them), so that a reader in another
// language words it from that and never parses the sentence. An event made without an
// identifier has none: its kind and fields are all it means.
class SystemEvent {
public:
    SystemEvent();
    explicit SystemEvent(std::string text);
    SystemEvent(std::time_t time, std::string text);
    SystemEvent(const SystemEvent&) = default;
    SystemEvent& operator=(const SystemEvent&) = default;
    virtual ~SystemEvent();
    virtual std::string toString() const;

    std::time_t time() const { return time_; }
    const std::string& text() const { return text_; }
    const std::string& messageId() const { return messageId_; }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // Says what the text means; the text itself is not changed.
    void setMessage(std::string id, std::vector<std::string> arguments = {});

protected:
    // The stamp in the locale's own date and time form ("%c" of the global locale).
    static std::string timeText(std::time_t time);

private:
    std::time_t time_;
    std::string text_;
    std::string messageId_;
    std::vector<std::string> arguments_;
};

}  // namespace zorvel_system
