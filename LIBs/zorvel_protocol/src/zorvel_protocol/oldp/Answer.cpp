/*
 * Defines the destructor of the standard answer outside its class.
 */
#include "zorvel_protocol/oldp/Answer.h"

namespace zorvel_protocol::oldp {

Answer::~Answer() = default;

}  // namespace zorvel_protocol::oldp
