// The file operations of dbtable as the tests link them: the real ones,
// unless a test has armed a failure.
#ifndef FAULT_IO_H
#define FAULT_IO_H

enum FaultOp {
    FAULT_OPEN, FAULT_READ_FD, FAULT_PREAD_FD, FAULT_FDOPEN, FAULT_FREAD, FAULT_FWRITE, FAULT_FSEEK, FAULT_FFLUSH,
    FAULT_FCLOSE, FAULT_FSYNC, FAULT_RENAME, FAULT_UNLINK,
    FAULT_DUP, FAULT_FSTAT, FAULT_LSTAT, FAULT_FCHMOD, FAULT_FCHOWN, FAULT_REALPATH,
    FAULT_FSTATAT, FAULT_LOCK, FAULT_FLISTXATTR, FAULT_FGETXATTR, FAULT_FSETXATTR, FAULT_FREMOVEXATTR,
    FAULT_REOPEN, FAULT_SET_LEASE, FAULT_GET_LEASE, FAULT_UNNAMED, FAULT_GET_FLAGS, FAULT_SET_FLAGS,
    FAULT_OP_COUNT
};

// Lets `skip` calls of op through, then fails the next one (a short count
// for reads and writes, -1 or null otherwise) and every later one if sticky.
// FAULT_FREAD stands for both reads from a stream: io_fread, and io_getc,
// which fails with EOF and reads nothing; either sets the stream's error
// indicator, as a failed read does. FAULT_SET_LEASE counts the leases
// taken, not those given up.
void fault_arm(FaultOp op, int skip = 0, bool sticky = false);
void fault_reset();
// As fault_arm, the failing call leaving `error` in errno (EIO otherwise).
void fault_arm_errno(FaultOp op, int error, int skip = 0, bool sticky = false);
// Lets `skip` calls of op through, then raises `sig` in the next one, which
// goes on as usual if the process lives on.
void fault_arm_signal(FaultOp op, int sig, int skip = 0);
// Calls of op made since the last reset.
int fault_calls(FaultOp op);
// The date db_close stamps, in place of today's (years since 1900).
void fault_set_today(int year, int month, int day);

#endif
