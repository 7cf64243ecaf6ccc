#pragma once

#include <exception>

namespace zorvel_protocol {

// A device answered with a valid answer of the variant that is not in use.
class WrongProtocolException : public std::exception {
public:
    ~WrongProtocolException() override;
    const char* what() const noexcept override;
};

}  // namespace zorvel_protocol
