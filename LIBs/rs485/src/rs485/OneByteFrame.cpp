#include "rs485/OneByteFrame.h"

namespace rs485 {

OneByteFrame::~OneByteFrame() = default;

}  // namespace rs485
