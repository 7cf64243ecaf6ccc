/*
 * Defines the destructor of the extended answer outside its class.
 */
#include "zorvel_protocol/newp/Answer.h"

namespace zorvel_protocol::newp {

Answer::~Answer() = default;

}  // namespace zorvel_protocol::newp
