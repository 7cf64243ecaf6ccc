/*
 * Defines the destructor out of line and a message that is a static string.
 */
#include "zorvel_protocol/WrongProtocolException.h"

namespace zorvel_protocol {

WrongProtocolException::~WrongProtocolException() = default;

const char* WrongProtocolException::what() const noexcept {
    return "Прибор использует неправильный протокол";
}

}  // namespace zorvel_protocol
