#include "rs485/AbstractFrame.h"

namespace rs485 {

AbstractFrame::~AbstractFrame() = default;

}  // namespace rs485
