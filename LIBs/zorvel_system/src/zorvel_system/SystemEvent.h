#pragma once

#include <ctime>
#include <string>

namespace zorvel_system {

// A time-stamped text that renders itself as one line of the operator's log.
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

protected:
    // The stamp in the locale's own date and time form ("%c" of the global locale).
    static std::string timeText(std::time_t time);

private:
    std::time_t time_;
    std::string text_;
};

}  // namespace zorvel_system
