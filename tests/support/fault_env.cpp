// Arms one failure of the file operations from the environment, before main
// runs, for the programs as the tests build them on the failing operations
// (<build>/tests/faulty/<program>): DBTOOLS_FAULT=<operation>:<calls let
// through>, the operation one of the names below. The failing call leaves
// EIO in errno. With :stop after the count the call does not fail: the
// program stops itself there (SIGSTOP), for a test to act on it, and goes on
// as usual when continued. Unset, nothing fails.
#include "fault_io.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct NamedOp {
    const char *name;
    FaultOp op;
};
const NamedOp OPERATIONS[] = {
    {"fread", FAULT_FREAD},       // a read from the table's stream
    {"read", FAULT_READ_FD},      // a read from a descriptor (the header at open)
    {"pread", FAULT_PREAD_FD},    // a read of a pack's blocks
    {"fwrite", FAULT_FWRITE},
};

struct ArmFromEnvironment {
    ArmFromEnvironment()
    {
        const char *setting = getenv("DBTOOLS_FAULT");
        if (!setting)
            return;
        const char *colon = strchr(setting, ':');
        for (const NamedOp &o : OPERATIONS)
            if (colon && strncmp(setting, o.name, size_t(colon - setting)) == 0 && o.name[colon - setting] == '\0') {
                const char *stop = strchr(colon + 1, ':');
                if (stop && strcmp(stop, ":stop") == 0)
                    fault_arm_signal(o.op, SIGSTOP, atoi(colon + 1));
                else
                    fault_arm(o.op, atoi(colon + 1));
                return;
            }
        fprintf(stderr, "DBTOOLS_FAULT=%s: no such failure\n", setting);
        exit(EXIT_FAILURE);
    }
} arm_from_environment;

} // namespace
