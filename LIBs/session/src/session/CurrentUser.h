#pragma once

#include <string>

namespace session {

// Who runs the monitor, as the journal records an acknowledgement, a session and the close of
// the window: the account of the real user id, looked up in the system's user database. An
// account the database does not know (a container, a service run under a bare id) is named
// "uid N", which still says who it was. On Windows: the account of the process's token
// (GetUserNameW), in UTF-8.
//
// The environment's USER is not asked: any program may set it, and a record of who saw to an
// alarm must not be whatever the starter of the program wrote there.
std::string currentUser();

}  // namespace session
