#pragma once

#include <exception>

namespace rs485 {

// The converter's port failed: unplugged, hung up, or refused by the driver.
class DisconnectException : public std::exception {
public:
    ~DisconnectException() override;
    const char* what() const noexcept override;
};

}  // namespace rs485
