/*
 * Holds the out-of-line destructor and the fixed Russian message of the timeout exception.
 */
#include "rs485/ReceiveTimeoutException.h"

namespace rs485 {

ReceiveTimeoutException::~ReceiveTimeoutException() = default;

const char* ReceiveTimeoutException::what() const noexcept {
    return "Превышен тайм-аут ожидания данных";
}

}  // namespace rs485
