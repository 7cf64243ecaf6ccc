/*
 * Gives the build that leaves nothing out: an empty list.
 */
#include "BuildContents.h"

namespace kestrava_cli {

const std::vector<PartNotInBuild>& partsNotInBuild() {
    static const std::vector<PartNotInBuild> none;
    return none;
}

}  // namespace kestrava_cli
