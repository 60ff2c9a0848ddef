// Rewrites at the edges of the file system: a file-size limit, a full file
// system where the temporary file or the copy beside the table goes, and a
// signal while that copy is written. Whatever fails, the table stays byte for
// byte as it was and no temporary file is left.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr unsigned long long FILE_SIZE_LIMIT = 64 << 10;
constexpr size_t SMALL_FS_SIZE = 256 << 10;
constexpr size_t ROOMY_FS_SIZE = 64 << 20;
constexpr int EXIT_WRITE_ERROR = 5;

// A table of that many records of 22 bytes: every fourth one deleted, or,
// when kept is given, every one after the first `kept`.
TableLayout numbered(int records, int kept = -1)
{
    TableLayout t = table_of({{"ID", 'C', 8}, {"CITY", 'C', 10}, {"AGE", 'N', 3}});
    for (int i = 0; i < records; i++) {
        bool deleted = kept < 0 ? i % 4 == 0 : i >= kept;
        t.add({"N" + std::to_string(i), "C" + std::to_string(i % 97), std::to_string(i % 100)}, deleted ? '*' : ' ');
    }
    return t;
}

// The table as a rewrite leaves it, dated on the given day; with no day, as
// the rename leaves it before the close stamps it.
std::string rewritten(const TableLayout &layout, bool zap, const struct tm *day)
{
    return rewritten_as(layout, zap ? std::vector<std::string>{} : undeleted(layout.records), day).bytes();
}

// The file holds the rewritten table, dated on one of the days the run spanned.
void expect_rewritten(const std::string &path, const TableLayout &layout, bool zap, const struct tm &before,
                      const struct tm &after)
{
    std::string bytes = read_file(path);
    if (bytes != rewritten(layout, zap, &before)) {
        EXPECT_EQ(bytes, rewritten(layout, zap, &after)) << path;
    }
}

std::string pack_report(const std::string &name, long before, long after)
{
    char line[256];
    snprintf(line, sizeof line, "%-13s\t%ld -> %ld\n", (name + ":").c_str(), before, after);
    return line;
}

// A rewrite run and what it must leave: the table rewritten (a zap or a
// pack), or not touched at all.
struct LimitCase {
    ProgramCase run;
    std::string program;
    bool changed;
    bool zap;
};

TEST(FileSizeLimit, RewritesThatWouldPassItFailAndKeepTheTable)
{
    // Both tables are larger than the limit; only the new file is held to it.
    const TableLayout big = numbered(20000), mostly_deleted = numbered(20000, 100);
    ASSERT_GT(big.bytes().size(), 4 * FILE_SIZE_LIMIT);
    const std::string too_large = strerror(EFBIG);
    const LimitCase cases[] = {
        {{"pack larger than the limit", {"-v", "big.dbf"}, pack_report("big.dbf", 20000, -1),
          "dbpack: cannot pack `big.dbf': cannot write TMP1.$$$ in the current directory: " + too_large + "\n",
          EXIT_WRITE_ERROR},
         "dbpack", false, false},
        {{"pack of a large table into a small one", {"-v", "most.dbf"}, pack_report("most.dbf", 20000, 100), "", 0},
         "dbpack", true, false},
        {{"zap of a table larger than the limit", {"-s", "big.dbf"}, "", "", 0}, "dbzap", true, true},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.run.name);
        TempDir dir;
        dir.put("big.dbf", big);
        dir.put("most.dbf", mostly_deleted);
        RunOptions options = in_dir(dir.path);
        options.limits = {{RLIMIT_FSIZE, FILE_SIZE_LIMIT}};
        options.ignored_signals = {SIGXFSZ};
        struct tm before = local_today();
        RunResult r = run_program(c.program, c.run.args, options);
        struct tm after = local_today();
        EXPECT_EQ(r.out, c.run.out);
        EXPECT_EQ(r.err, c.run.err);
        EXPECT_EQ(r.status, c.run.status);
        const std::string &name = c.run.args.back();
        const TableLayout &layout = name == "big.dbf" ? big : mostly_deleted;
        if (c.changed)
            expect_rewritten(dir.file(name), layout, c.zap, before, after);
        else
            EXPECT_EQ(read_file(dir.file(name)), layout.bytes());
        EXPECT_EQ(dir_entries(dir.path), (std::set<std::string>{"big.dbf", "most.dbf"}));
    }
}

TEST(FileSizeLimit, KilledAtTheLimitTheTemporaryFileGoes)
{
    // SIGXFSZ not ignored: the write past the limit ends the program.
    const TableLayout big = numbered(20000);
    TempDir dir;
    dir.put("big.dbf", big);
    RunOptions options = in_dir(dir.path);
    options.limits = {{RLIMIT_FSIZE, FILE_SIZE_LIMIT}, {RLIMIT_CORE, 0}};
    RunResult r = run_program("dbpack", {"big.dbf"}, options);
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    EXPECT_EQ(read_file(dir.file("big.dbf")), big.bytes());
    EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"big.dbf"});
}

// Fills the file system that dir lies on, so that not one more block fits.
void fill_up(const std::string &dir)
{
    FILE *f = fopen((dir + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'x');
    while (fwrite(block.data(), 1, block.size(), f) == block.size())
        ;
    while (fputc('x', f) != EOF)
        ;
    fclose(f);
}

TEST(FullFileSystem, RewritesThatDoNotFitFailAndKeepTheTable)
{
    const std::string no_space = strerror(ENOSPC);
    const TableLayout big = numbered(20000), small = people_table();
    ASSERT_GT(big.bytes().size(), SMALL_FS_SIZE);
    {
        SCOPED_TRACE("the temporary file in a full current directory");
        MountedDir cwd(SMALL_FS_SIZE);
        if (!cwd.mounted)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        TempDir home;
        std::string table = home.put("big.dbf", big);
        RunResult r = run_program("dbpack", {"-v", table}, in_dir(cwd.path));
        EXPECT_EQ(r.out, pack_report(table, 20000, -1));
        EXPECT_EQ(r.err,
                  "dbpack: cannot pack `" + table + "': cannot write TMP1.$$$ in the current directory: " + no_space + "\n");
        EXPECT_EQ(r.status, EXIT_WRITE_ERROR);
        EXPECT_EQ(read_file(table), big.bytes());
        EXPECT_TRUE(dir_entries(cwd.path).empty());
        EXPECT_EQ(dir_entries(home.path), std::set<std::string>{"big.dbf"});
    }
    for (const std::string program : {"dbpack", "dbzap"}) {
        SCOPED_TRACE(program + ": the copy beside a table on a full file system");
        MountedDir full(SMALL_FS_SIZE);
        ASSERT_TRUE(full.mounted);
        TempDir cwd;
        std::string table = full.file("t.dbf");
        write_file(table, small.bytes());
        fill_up(full.path);
        RunResult r = run_program(program, {program == "dbzap" ? "-s" : "-v", table}, in_dir(cwd.path));
        EXPECT_EQ(r.out, program == "dbzap" ? "" : pack_report(table, 3, -1));
        EXPECT_EQ(r.err, program + ": cannot " + (program == "dbzap" ? "zap" : "pack") + " `" + table +
                             "': cannot write TMP2.$$$ beside the table: " + no_space + "\n");
        EXPECT_EQ(r.status, EXIT_WRITE_ERROR);
        EXPECT_EQ(read_file(table), small.bytes());
        EXPECT_TRUE(dir_entries(cwd.path).empty());
        EXPECT_EQ(dir_entries(full.path), (std::set<std::string>{"t.dbf", "filler"}));
    }
}

// Waits until the program has created a file in dir and stops it there;
// false when it ended first (it is then reaped).
bool stop_at_a_new_file(pid_t pid, int watch)
{
    constexpr int POLL_MS = 50;
    char events[4096];
    for (;;) {
        if (waitpid(pid, nullptr, WNOHANG) != 0)
            return false;
        struct pollfd p = {watch, POLLIN, 0};
        if (poll(&p, 1, POLL_MS) > 0 && read(watch, events, sizeof events) > 0)
            break;
    }
    kill(pid, SIGSTOP);
    return true;
}

// The signals during the copy beside a table on another file system: the
// table is whole (old or new), and only after SIGKILL is a temporary file left.
TEST(Interrupted, SignalWhileTheCopyBesideTheTableIsWritten)
{
    constexpr int ATTEMPTS = 5;
    const TableLayout layout = numbered(300000);
    const std::string original = layout.bytes();
    const std::string packed = rewritten(layout, false, nullptr);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU, SIGXFSZ, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        bool stopped = false;
        for (int attempt = 0; attempt < ATTEMPTS && !stopped; attempt++) {
            // Both on file systems of their own, so that the rename crosses.
            MountedDir other(ROOMY_FS_SIZE), cwd(ROOMY_FS_SIZE);
            if (!other.mounted || !cwd.mounted)
                GTEST_SKIP() << "no tmpfs can be mounted here";
            std::string table = other.file("big.dbf");
            write_file(table, original);
            int watch = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, other.path.c_str(), IN_CREATE), 0);
            RunOptions options = in_dir(cwd.path);
            options.limits = {{RLIMIT_CORE, 0}};
            pid_t pid = spawn_program("dbpack", {table}, options);
            bool running = stop_at_a_new_file(pid, watch);
            close(watch);
            if (!running)
                continue;
            // The copy is stopped while it is written, or once it is renamed.
            stopped = dir_entries(other.path).size() > 1;
            kill(pid, stopped ? sig : SIGKILL);
            kill(pid, SIGCONT);
            int status = 0;
            waitpid(pid, &status, 0);
            if (!stopped)
                continue;
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), sig);
            std::string bytes = read_file(table);
            EXPECT_TRUE(bytes == original || bytes == packed) << "a table of " << bytes.size() << " bytes";
            if (sig != SIGKILL) {
                EXPECT_TRUE(dir_entries(cwd.path).empty());
                EXPECT_EQ(dir_entries(other.path), std::set<std::string>{"big.dbf"});
            }
        }
        if (!stopped)
            GTEST_SKIP() << "the copy was done each time before it could be stopped";
    }
}

} // namespace
