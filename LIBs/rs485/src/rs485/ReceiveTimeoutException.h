#pragma once

#include <exception>

namespace rs485 {

// Fewer bytes arrived than were asked for. Never leaves the protocol layer.
class ReceiveTimeoutException : public std::exception {
public:
    ~ReceiveTimeoutException() override;
    const char* what() const noexcept override;
};

}  // namespace rs485
