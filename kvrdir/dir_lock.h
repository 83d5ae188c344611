// The locks of the KVR directories the running operation reads or changes.
//
// An operation locks a directory before it reads its directory file:
// exclusively when it may change anything in the directory, shared when it
// only reads. The locks are kept until the operation ends or waits for a key:
// a person may take any time to answer, and another run must not wait for
// that. What was read before such a wait is read again under a new lock before
// anything is written (directory_lock_epoch tells whether the locks lapsed).
// While a directory is locked exclusively a termination signal (SIGTERM,
// SIGHUP) is held off until the locks are given back.
#pragma once

#include "platform/host_lock.h"

namespace kvr {

// Locks the directory named by dir_text (a directory text ending with "\" or
// ":"). true when the lock is held, or when the directory does not exist (the
// operation's own open then fails with its message); false after the message
// when another run keeps it or it cannot be locked: the operation must not go
// on.
[[nodiscard]] bool lock_directory(const char* dir_text, LockMode mode);
// Gives back every directory lock of the operation.
void release_directory_locks();
// Counts the times the locks were given back: an operation that sees it
// change since it read a directory reads it again.
unsigned directory_lock_epoch();

// Gives the locks back when the operation that declares it ends.
struct OperationLocks {
  OperationLocks() = default;
  OperationLocks(const OperationLocks&) = delete;
  OperationLocks& operator=(const OperationLocks&) = delete;
  ~OperationLocks() { release_directory_locks(); }
};

}  // namespace kvr
