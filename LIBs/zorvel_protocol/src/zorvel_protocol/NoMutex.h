#pragma once

namespace zorvel_protocol {

// A lock that does nothing, for transactions that run under a lock held further out.
struct NoMutex {
    void lock() {}
    void unlock() {}
};

}  // namespace zorvel_protocol
