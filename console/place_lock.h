// The lock of a KVR directory or a disc image for one operation, with what the
// user is told while another run holds it.
#pragma once

#include <string>

#include "platform/host_lock.h"

namespace kvr {

// Takes the lock of the place at host_path (a KVR directory, a disc image)
// for the operation about to run. When another run holds it for more than a
// moment, the message line says "<shown> is in use by another program;
// waiting." and the lock is tried
// again until lock_wait_ms() have passed; when it is still held then, or when
// the place cannot be locked at all, the message line says so and the result
// is false: the operation must not go on. shown is the place as the user named
// it (a DOS path, a drive).
bool lock_place(const std::string& host_path, const std::string& shown, LockMode mode, HostLock& out);

}  // namespace kvr
