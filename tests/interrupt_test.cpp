// A signal in the middle of a rewrite: the table stays whole, the temporary
// file goes after every signal that ends the program (SIGKILL alone cannot
// be caught), the program ends as the signal says, and a signal it ignores
// or handles itself is left to it.
#include "dbtable.h"
#include "dbtable_private.h"
#include "fault_io.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

namespace {

constexpr int LARGE_TABLE_RECORDS = 20000;
// A pack writes the records kept one after another in one piece: in the
// large table each deleted record ends a run of three kept ones.
constexpr int LARGE_TABLE_RUNS = LARGE_TABLE_RECORDS / 4;

TableLayout large_table()
{
    TableLayout t = table_of({{"NAME", 'C', 10}, {"CITY", 'C', 8}, {"AGE", 'N', 3}});
    for (int i = 0; i < LARGE_TABLE_RECORDS; i++)
        t.add({"N" + std::to_string(i), "C" + std::to_string(i % 97), std::to_string(i % 100)}, i % 4 ? ' ' : '*');
    return t;
}

// What a program does with a signal from its start.
enum Disposition {
    DEFAULT_ACTION,   // a sanitizer's handler, if any, taken away
    IGNORED,
    COUNTED,          // a handler of its own that notes the signal and returns
    GIVES_BACK,       // a handler of its own that sets the default action and raises the signal again
    LEAVES_THE_NEXT,  // a handler of its own that notes the signal and leaves the next to the default action
    INTERRUPTED,      // as GIVES_BACK, a SIGINT coming while it gives back; SIGINT's handler ends the program at once
};

// The status a program's SIGINT handler ends it with.
constexpr int ENDED_BY_ITS_SIGINT_HANDLER = 7;

volatile sig_atomic_t signals_counted;
void count_signal(int) { signals_counted = signals_counted + 1; }
void give_back(int sig)
{
    signal(sig, SIG_DFL);
    raise(sig);
}
void leave_the_next(int sig)
{
    signals_counted = signals_counted + 1;
    signal(sig, SIG_DFL);
}
void end_at_once(int) { _exit(ENDED_BY_ITS_SIGINT_HANDLER); }
void give_back_interrupted(int sig)
{
    raise(SIGINT);
    give_back(sig);
}

// Packs dir/t.dbf in a child that gets sig at call skip + 1 of op; the wait
// status. A child that lives on exits 0 after a pack, 4 after a failed one,
// plus 10 for each signal its handler counted.
int pack_with_signal(const std::string &dir, FaultOp op, int skip, int sig, Disposition disposition = DEFAULT_ACTION)
{
    constexpr int PACK_FAILED = 4, PER_SIGNAL_COUNTED = 10;
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(sig, disposition == IGNORED ? SIG_IGN
                    : disposition == COUNTED ? count_signal
                    : disposition == GIVES_BACK ? give_back
                    : disposition == LEAVES_THE_NEXT ? leave_the_next
                    : disposition == INTERRUPTED ? give_back_interrupted : SIG_DFL);
        if (disposition == INTERRUPTED)
            signal(SIGINT, end_at_once);
        if (chdir(dir.c_str()) != 0)
            _exit(2);
        fault_reset();
        DB *db = db_open("t.dbf");
        if (!db)
            _exit(3);
        fault_arm_signal(op, sig, skip);
        int32_t kept = db_pack(db);
        db_close(db);
        _exit((kept < 0 ? PACK_FAILED : 0) + PER_SIGNAL_COUNTED * signals_counted);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

struct SignalCase {
    std::string name;
    FaultOp op;
    int skip;
    int sig;
    bool temp_removed;
};

TEST(Interrupt, SignalDuringAPackLeavesTheTableWhole)
{
    const SignalCase cases[] = {
        {"SIGTERM half way through the records", FAULT_FWRITE, LARGE_TABLE_RUNS / 2, SIGTERM, true},
        {"SIGINT half way through the records", FAULT_FWRITE, LARGE_TABLE_RUNS / 2, SIGINT, true},
        {"SIGHUP while the records are read", FAULT_PREAD_FD, 1, SIGHUP, true},
        {"SIGTERM while the temporary file is created", FAULT_OPEN, 0, SIGTERM, true},
        {"SIGTERM while it is synced", FAULT_FSYNC, 0, SIGTERM, true},
        {"SIGKILL half way through the records", FAULT_FWRITE, LARGE_TABLE_RUNS / 2, SIGKILL, false},
    };
    std::vector<SignalCase> every_ending;
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGTRAP, SIGABRT,
                    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSTKFLT, SIGRTMIN, SIGRTMAX})
        every_ending.push_back({strsignal(sig), FAULT_FWRITE, LARGE_TABLE_RUNS / 3, sig, true});
    every_ending.insert(every_ending.begin(), std::begin(cases), std::end(cases));
    TableLayout layout = large_table();
    for (const SignalCase &c : every_ending) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.put("t.dbf", layout);
        int status = pack_with_signal(dir.path, c.op, c.skip, c.sig);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        EXPECT_EQ(read_file(dir.file("t.dbf")), layout.bytes());
        if (c.temp_removed)
            EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"t.dbf"});
        else
            EXPECT_TRUE(dir_entries(dir.path).count("t.dbf"));
    }
}

TEST(Interrupt, ASignalTheProgramIgnoresOrHandlesIsLeftToIt)
{
    struct Case {
        std::string name;
        Disposition disposition;
        int sig;
        int exit_status;   // -1: ended by the signal
    };
    const Case cases[] = {
        {"SIGINT ignored from the start, as under nohup", IGNORED, SIGINT, 0},
        {"SIGALRM to a handler that notes it and returns", COUNTED, SIGALRM, 10},
        {"SIGTERM to a handler that gives something back and ends the program", GIVES_BACK, SIGTERM, -1},
        // The default action is back, but the signal is over: the rewrite goes on.
        {"SIGTERM to a handler that notes it and leaves the next to the default", LEAVES_THE_NEXT, SIGTERM, 10},
    };
    TableLayout layout = large_table();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.put("t.dbf", layout);
        struct tm before = local_today();
        int status = pack_with_signal(dir.path, FAULT_FWRITE, LARGE_TABLE_RUNS / 2, c.sig, c.disposition);
        EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"t.dbf"});
        if (c.exit_status < 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.sig);
            EXPECT_EQ(read_file(dir.file("t.dbf")), layout.bytes());
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
        std::string bytes = read_file(dir.file("t.dbf"));
        if (bytes != rewritten_as(layout, undeleted(layout.records), &before).bytes()) {
            struct tm after = local_today();
            EXPECT_EQ(bytes, rewritten_as(layout, undeleted(layout.records), &after).bytes());
        }
    }
}

// A second signal while the first is handled waits until that is done: the
// temporary file goes as the first signal ends the program, even where the
// second one's handler ends it at once.
TEST(Interrupt, ASecondSignalWaitsWhileTheFirstIsHandled)
{
    TableLayout layout = large_table();
    TempDir dir;
    dir.put("t.dbf", layout);
    int status = pack_with_signal(dir.path, FAULT_FWRITE, LARGE_TABLE_RUNS / 2, SIGTERM, INTERRUPTED);
    // Ended by SIGINT's handler, or by SIGTERM where that is taken first.
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == ENDED_BY_ITS_SIGINT_HANDLER) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
        << status;
    EXPECT_EQ(read_file(dir.file("t.dbf")), layout.bytes());
    EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"t.dbf"});
}

TEST(Interrupt, SignalDuringTheRenameWaitsForIt)
{
    TableLayout layout = large_table();
    TempDir dir;
    dir.put("t.dbf", layout);
    struct tm before = local_today();
    int status = pack_with_signal(dir.path, FAULT_RENAME, 0, SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // The new table is in place whole: every undeleted record, its count and
    // the date, though the table was never closed.
    std::string bytes = read_file(dir.file("t.dbf"));
    if (bytes != rewritten_as(layout, undeleted(layout.records), &before).bytes()) {
        struct tm after = local_today();
        EXPECT_EQ(bytes, rewritten_as(layout, undeleted(layout.records), &after).bytes());
    }
    EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"t.dbf"});
}

} // namespace
