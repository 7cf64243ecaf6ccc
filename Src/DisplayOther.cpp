/*
 * Reports a display unconditionally, with no look at the environment.
 */
#include "Display.h"

bool hasDisplay() {
    return true;
}
