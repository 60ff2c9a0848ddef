// Other processes at work while a rewrite runs. The rewrite runs in a child
// that stops itself at a chosen call (just before it syncs its new file, by
// default); another process acts on the table, its name or the temporary
// file; the rewrite goes on and must replace nothing that is not what it
// read, and lose nothing another process writes.
#include "dbtable.h"
#include "dbtable_private.h"
#include "fault_io.h"
#include "fifo_writer.h"
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char TEMP[] = "TMP1.$$$";

// A child of its own that runs work in dir (after the fault seam is reset)
// and tells what it said; work arms the call at which the child stops
// itself. The constructor returns once the child has stopped or ended.
struct PausedChild {
    pid_t pid = -1;
    int from_child = -1;
    bool stopped = false;   // false: the work ended before it came to that call
    int status = 0;         // the child's wait status, once finished

    PausedChild(const std::string &dir, const char *without_dir, const std::function<std::string()> &work)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string said = without_dir;
            if (chdir(dir.c_str()) == 0) {
                fault_reset();
                said = work();
            }
            ssize_t ignored = write(fds[1], said.data(), said.size());
            (void)ignored;
            _exit(0);
        }
        close(fds[1]);
        from_child = fds[0];
        int wait_status = 0;
        stopped = waitpid(pid, &wait_status, WUNTRACED) == pid && WIFSTOPPED(wait_status);
        if (!stopped)
            pid = -1;
    }
    PausedChild(const PausedChild &) = delete;
    PausedChild &operator=(const PausedChild &) = delete;
    ~PausedChild()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (from_child >= 0)
            close(from_child);
    }

    // Lets the work go on to its end; what it said.
    std::string finish()
    {
        if (pid > 0)
            kill(pid, SIGCONT);
        std::string said;
        char buf[512];
        ssize_t n;
        while ((n = read(from_child, buf, sizeof buf)) > 0)
            said.append(buf, static_cast<size_t>(n));
        if (pid > 0)
            waitpid(pid, &status, 0);
        pid = -1;
        return said;
    }
};

// A pack or zap in a child of its own, stopped just before it syncs the new
// file, or at call skip + 1 of op, with the failures that also arms; it
// says what the rewrite returned and its reason.
struct PausedRewrite : PausedChild {
    PausedRewrite(const std::string &dir, const std::string &name, bool zap = false, FaultOp op = FAULT_FSYNC,
                  int skip = 0, const std::function<void()> &also = nullptr)
        : PausedChild(dir, "cannot open", [&]() -> std::string {
              db_temp_name_restart(1);
              DB *db = db_open(name.c_str());
              if (!db)
                  return "cannot open";
              if (also)
                  also();
              fault_arm_signal(op, SIGSTOP, skip);
              long result = zap ? db_zap(db) : db_pack(db);
              std::string said = std::to_string(result) + ": " + db_rewrite_reason();
              db_close(db);
              return said;
          })
    {
    }
};

// Waits until the coarse clock that stamps file times has passed the file's
// times, so that a change made now shows in them.
void wait_past_times(const std::string &path)
{
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        auto after = [&](const struct timespec &t) {
            return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec > t.tv_nsec);
        };
        if (after(st.st_mtim) && after(st.st_ctim))
            return;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

bool python_dbf_available()
{
    return system("/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1") == 0;
}

// Appends a record as another dBase program would: python3-dbf where it is
// installed (it takes no lock), else the bytes and the count by hand.
void append_record(const std::string &path)
{
    if (python_dbf_available()) {
        std::string script = "import dbf\nt = dbf.Table('" + path +
                             "')\nt.open(dbf.READ_WRITE)\nt.append(('ADDED', 'X', 1))\nt.close()\n";
        ASSERT_EQ(system(("/usr/bin/python3 -c \"" + script + "\"").c_str()), 0);
        return;
    }
    TableLayout t = people_table();
    t.add({"ADDED", "X", "1"});
    write_file(path, t.bytes());
}

struct RaceCase {
    std::string name;
    std::string table;                            // the name the rewrite is given
    std::function<void(const TempDir &)> act;     // what the other process does meanwhile
    std::string reason;
    bool temp_is_theirs = false;                  // TMP1.$$$ is then another's file, to be left alone
};

TEST(Race, NothingIsReplacedThatIsNotWhatWasRead)
{
    const TableLayout people = people_table();
    TableLayout other = table_of({{"CODE", 'C', 4}});
    other.add({"X1"}).add({"X2"});
    const std::string moved = "its name now leads to another file";
    const std::string changed = "table changed while it was being rewritten";
    const RaceCase cases[] = {
        {"the link is pointed at another table", "cur.dbf",
         [](const TempDir &d) {
             std::filesystem::create_symlink("2024.dbf", d.file("new-link"));
             std::filesystem::rename(d.file("new-link"), d.file("cur.dbf"));
         },
         moved},
        {"another file is renamed over the table", "t.dbf",
         [&](const TempDir &d) {
             d.put("theirs", other);
             std::filesystem::rename(d.file("theirs"), d.file("t.dbf"));
         },
         moved},
        {"the temporary file is moved away and another put in its place", "t.dbf",
         [](const TempDir &d) {
             std::filesystem::rename(d.file(TEMP), d.file("taken"));
             write_file(d.file(TEMP), "someone else's");
         },
         std::string(TEMP) + " in the current directory was replaced by another file", true},
        {"a second name is linked to the table", "t.dbf",
         [](const TempDir &d) {
             wait_past_times(d.file("t.dbf"));
             std::filesystem::create_hard_link(d.file("t.dbf"), d.file("second.dbf"));
         },
         changed},
    };
    for (const RaceCase &c : cases)
        for (bool zap : {false, true}) {
            SCOPED_TRACE(c.name + (zap ? " (zap)" : " (pack)"));
            TempDir dir;
            dir.put("t.dbf", people);
            dir.put("2023.dbf", people);
            dir.put("2024.dbf", other);
            std::filesystem::create_symlink("2023.dbf", dir.file("cur.dbf"));
            PausedRewrite rewrite(dir.path, c.table, zap);
            ASSERT_TRUE(rewrite.stopped);
            c.act(dir);
            // What the other process left is what must be found afterwards.
            std::map<std::string, std::string> left;
            for (const std::string &name : dir_entries(dir.path))
                left[name] = read_file(dir.file(name));
            EXPECT_EQ(rewrite.finish(), (zap ? "0: " : "-1: ") + c.reason);
            if (!c.temp_is_theirs)
                left.erase(TEMP);
            std::map<std::string, std::string> now;
            for (const std::string &name : dir_entries(dir.path))
                now[name] = read_file(dir.file(name));
            EXPECT_EQ(now, left);
            EXPECT_EQ(read_file(dir.file("2023.dbf")), people.bytes());
        }
}

// A signal that ends the rewrite removes its temporary file only while the
// name still leads to it: another file put under that name stays.
TEST(Race, ASignalLeavesAnotherFileUnderTheTemporaryName)
{
    TempDir dir;
    dir.put("t.dbf", people_table());
    PausedRewrite rewrite(dir.path, "t.dbf");
    ASSERT_TRUE(rewrite.stopped);
    std::filesystem::rename(dir.file(TEMP), dir.file("taken"));
    write_file(dir.file(TEMP), "someone else's");
    kill(rewrite.pid, SIGTERM);   // taken as soon as the rewrite goes on
    EXPECT_EQ(rewrite.finish(), "");
    EXPECT_TRUE(WIFSIGNALED(rewrite.status) && WTERMSIG(rewrite.status) == SIGTERM) << rewrite.status;
    EXPECT_EQ(read_file(dir.file(TEMP)), "someone else's");
    EXPECT_EQ(read_file(dir.file("t.dbf")), people_table().bytes());
}

TEST(Race, AMovedTemporaryFileStaysPrivate)
{
    // Moved before the table's mode is given to it, or while it is: the
    // second call of fchmod is the one that gives the mode.
    for (bool while_given : {false, true}) {
        SCOPED_TRACE(while_given ? "moved while the mode is given" : "moved before");
        TempDir dir;
        dir.put("t.dbf", people_table());
        ASSERT_EQ(chmod(dir.file("t.dbf").c_str(), 0644), 0);
        PausedRewrite rewrite(dir.path, "t.dbf", false, while_given ? FAULT_FCHMOD : FAULT_FSYNC, while_given ? 1 : 0);
        ASSERT_TRUE(rewrite.stopped);
        std::filesystem::rename(dir.file(TEMP), dir.file("taken"));
        EXPECT_EQ(rewrite.finish(),
                  std::string("-1: ") + TEMP + " in the current directory was replaced by another file");
        struct stat st;
        ASSERT_EQ(stat(dir.file("taken").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(read_file(dir.file("t.dbf")), people_table().bytes());
    }
}

TEST(Race, TheCopyIsPrivateUntilItIsTheTable)
{
    TableLayout layout = people_table();
    bool root = geteuid() == 0;
    for (bool other_fs : {false, true}) {
        SCOPED_TRACE(other_fs ? "table on another file system" : "table beside the current directory");
        TempDir cwd;
        std::string tables = cwd.path;
        std::string shm = "/dev/shm/dbtools-XXXXXX";
        if (other_fs) {
            struct stat a, b;
            if (stat("/dev/shm", &a) != 0 || stat(cwd.path.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
                !mkdtemp(shm.data()))
                GTEST_SKIP() << "no second file system at hand";
            tables = shm;
        }
        std::string table = tables + "/t.dbf";
        write_file(table, layout.bytes());
        ASSERT_EQ(chmod(table.c_str(), 0644), 0);
        if (root) {
            ASSERT_EQ(chown(table.c_str(), 1234, 5678), 0);
        }
        PausedRewrite rewrite(cwd.path, table);
        ASSERT_TRUE(rewrite.stopped);
        // Complete but not yet synced: still the packer's alone, not the table's owner's.
        struct stat temp;
        ASSERT_EQ(stat(cwd.file(TEMP).c_str(), &temp), 0);
        EXPECT_EQ(temp.st_mode & 07777, 0600u);
        EXPECT_EQ(temp.st_uid, geteuid());
        EXPECT_EQ(temp.st_gid, getegid());
        EXPECT_EQ(rewrite.finish(), "2: ");
        struct stat st;
        ASSERT_EQ(stat(table.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
        }
        EXPECT_EQ(dir_entries(tables), std::set<std::string>{"t.dbf"});
        if (other_fs) {
            EXPECT_TRUE(dir_entries(cwd.path).empty());
            std::filesystem::remove_all(shm);
        }
    }
}

// A second rewrite opens the table for writing while the first holds its
// lease: the second cannot open it (the lease does not let it wait), the
// first learns of the open and refuses, and the table stays as it was. A
// reading program of the suite fares as the second rewrite: it opens every
// table for writing too.
TEST(Race, ASecondRewriteOfTheTableMakesBothRefuse)
{
    TempDir dir;
    TableLayout layout = people_table();
    dir.put("t.dbf", layout);
    PausedRewrite first(dir.path, "t.dbf");
    ASSERT_TRUE(first.stopped);
    for (bool zap : {false, true}) {
        SCOPED_TRACE(zap ? "zap" : "pack");
        PausedRewrite second(dir.path, "t.dbf", zap);
        EXPECT_FALSE(second.stopped);   // refused before it wrote anything
        EXPECT_EQ(second.finish(), "cannot open");
    }
    RunResult tally = run_program("dbtally", {"t.dbf"}, in_dir(dir.path));
    EXPECT_EQ(tally.out, "");
    EXPECT_EQ(tally.err, "dbtally: cannot open `t.dbf'\n");
    EXPECT_EQ(tally.status, 2);
    EXPECT_EQ(first.finish(), "-1: table is open in another process");
    EXPECT_EQ(read_file(dir.file("t.dbf")), layout.bytes());
    EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"t.dbf"});
}

// Whether the process has SIGIO waiting: a lease it holds is being broken,
// and the process that breaks it waits for it.
bool lease_break_waiting(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
            if (mask & (1ULL << (SIGIO - 1)))
                return true;
        }
    return false;
}

// Another process acting on a file that a paused rewrite has leased: it
// runs act in a child, which waits in its open (or truncate) for the lease.
struct Opener {
    pid_t pid = -1;
    bool waits = false;   // the rewrite was told to give its lease up, the child waits for it

    Opener(const PausedRewrite &rewrite, const std::function<void()> &act)
    {
        pid = fork();
        if (pid == 0) {
            act();
            _exit(testing::Test::HasFailure() ? 1 : 0);
        }
        // Waits for the break to reach the rewrite, or for the child to end,
        // looking every millisecond.
        constexpr long LOOK_EVERY_NS = 1000000;
        struct timespec pause = {0, LOOK_EVERY_NS};
        while (!(waits = lease_break_waiting(rewrite.pid)) && waitpid(pid, nullptr, WNOHANG) == 0)
            nanosleep(&pause, nullptr);
    }
    Opener(const Opener &) = delete;
    Opener &operator=(const Opener &) = delete;
    // Once the rewrite has ended: whether the child did what it set out to.
    bool finished()
    {
        int status = 0;
        bool done = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid = -1;
        return done;
    }
    ~Opener()
    {
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

struct WriterCase {
    std::string name;
    std::function<void(const std::string &table)> act;
    std::function<void(const std::string &bytes)> check;   // what the table holds after
};

// A writer that opens the table (or truncates it) before the rename, while
// the rewrite writes its new file or just before its last check: the
// rewrite refuses, and what the writer wrote is in the table.
TEST(Race, AWriterThatOpensTheTableBeforeTheRenameLosesNothing)
{
    const TableLayout people = people_table();
    const size_t header_len = people.default_header_len();
    const WriterCase cases[] = {
        {"python3-dbf appends a record", [](const std::string &t) { append_record(t); },
         [](const std::string &bytes) {
             EXPECT_NE(bytes.find("ADDED"), std::string::npos);
             EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 4);   // the record count
         }},
        {"a record is marked deleted in place",
         [&](const std::string &t) {
             FILE *f = fopen(t.c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             fseek(f, static_cast<long>(header_len) + people.default_record_len(), SEEK_SET);
             fputc('*', f);
             fclose(f);
         },
         [&](const std::string &bytes) {
             std::string marked = people.bytes();
             marked[header_len + people.default_record_len()] = '*';
             EXPECT_EQ(bytes, marked);
         }},
        {"the table is cut to its header",
         [&](const std::string &t) { ASSERT_EQ(truncate(t.c_str(), static_cast<off_t>(header_len)), 0); },
         [&](const std::string &bytes) { EXPECT_EQ(bytes, people.bytes().substr(0, header_len)); }},
    };
    struct Pause {
        std::string name;
        FaultOp op;
        int skip;
    };
    const Pause pauses[] = {
        {"while the new file is written", FAULT_FSYNC, 0},
        {"at the last check before the rename", FAULT_GET_LEASE, 1},
    };
    for (const WriterCase &c : cases)
        for (const Pause &p : pauses)
            for (bool zap : {false, true}) {
                SCOPED_TRACE(c.name + ", " + p.name + (zap ? " (zap)" : " (pack)"));
                TempDir dir;
                dir.put("t.dbf", people);
                PausedRewrite rewrite(dir.path, "t.dbf", zap, p.op, p.skip);
                ASSERT_TRUE(rewrite.stopped);
                Opener writer(rewrite, [&] { c.act(dir.file("t.dbf")); });
                EXPECT_TRUE(writer.waits) << "the writer did not wait for the lease";
                EXPECT_EQ(rewrite.finish(), (zap ? "0: " : "-1: ") + std::string("table is open in another process"));
                EXPECT_TRUE(writer.finished());
                c.check(read_file(dir.file("t.dbf")));
                EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"t.dbf"});
            }
}

// Root packs another user's table: the copy is that user's once it is
// complete, and the user may open it. Opened under the lease, it is refused
// and removed, set-group-ID bit and all; changed where no lease could be
// had, it is refused as well. The table stays as it was.
TEST(Race, ACopyHandedToTheTablesOwnerIsRefusedOnceTheyOpenOrChangeIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "tables of other users need root to make";
    constexpr uid_t OWNER = 65534;
    const TableLayout people = people_table();
    for (bool guarded : {true, false}) {
        SCOPED_TRACE(guarded ? "opened under the lease" : "changed where no lease is had");
        TempDir dir;
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);   // the owner may look in
        std::string table = dir.put("t.dbf", people);
        ASSERT_EQ(chown(table.c_str(), OWNER, OWNER), 0);
        ASSERT_EQ(chmod(table.c_str(), guarded ? 02664 : 0664), 0);
        // Stopped as the copy, owner, group, mode and all, is synced again.
        PausedRewrite rewrite(dir.path, "t.dbf", false, FAULT_FSYNC, 1, [guarded] {
            if (!guarded)
                fault_arm_errno(FAULT_SET_LEASE, EINVAL, 1);
        });
        ASSERT_TRUE(rewrite.stopped);
        struct stat copy;
        ASSERT_EQ(stat(dir.file(TEMP).c_str(), &copy), 0);
        EXPECT_EQ(copy.st_uid, OWNER);
        int held[2];
        ASSERT_EQ(pipe(held), 0);
        std::string said;
        if (guarded) {
            // The owner opens the copy and holds it open while the rewrite ends.
            Opener owner(rewrite, [&] {
                close(held[0]);
                if (setresgid(OWNER, OWNER, OWNER) != 0 || setresuid(OWNER, OWNER, OWNER) != 0)
                    _exit(2);
                int fd = open(dir.file(TEMP).c_str(), O_RDWR);
                char opened = fd >= 0 ? 'y' : 'n';
                ASSERT_EQ(write(held[1], &opened, 1), 1);
                close(held[1]);
            });
            close(held[1]);
            EXPECT_TRUE(owner.waits);
            said = rewrite.finish();
            char opened = 'n';
            EXPECT_EQ(read(held[0], &opened, 1), 1);
            EXPECT_EQ(opened, 'y');
            EXPECT_TRUE(owner.finished());
        } else {
            close(held[0]);
            close(held[1]);
            std::ofstream(dir.file(TEMP), std::ios::app | std::ios::binary) << "payload";
            said = rewrite.finish();
        }
        EXPECT_EQ(said, std::string("-1: ") + TEMP + " in the current directory was " +
                            (guarded ? "opened" : "changed") + " by another process");
        close(held[0]);
        EXPECT_EQ(read_file(table), people.bytes());
        struct stat st;
        ASSERT_EQ(stat(table.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, guarded ? 02664u : 0664u);
        EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"t.dbf"});
    }
}

// An open in a child of its own, stopped at call skip + 1 of op, where
// /proc is there or (without_proc) not; it says the table it opened (its
// first field and count) or "not opened".
struct PausedOpen : PausedChild {
    PausedOpen(const std::string &dir, const std::string &name, bool without_proc, FaultOp op, int skip)
        : PausedChild(dir, "cannot chdir", [&]() -> std::string {
              if (without_proc)
                  fault_arm_errno(FAULT_REOPEN, ENOENT);
              fault_arm_signal(op, SIGSTOP, skip);
              DB *db = db_open(name.c_str());
              std::string said = db ? std::string(db_field_desc(db, 1)->name) + " "
                                          + std::to_string(db_record_count(db))
                                    : "not opened";
              db_close(db);
              return said;
          })
    {
    }
};

struct OpenRaceCase {
    std::string name;
    std::string table;                          // the name db_open is given
    bool without_proc;
    FaultOp op;                                 // the open stops at call skip + 1 of op
    int skip;
    std::function<void(const TempDir &)> act;   // what another process does meanwhile
    std::string opened;
    bool producer = false;                      // a producer waits on the FIFO "fifo", and must go on waiting
};

// The name is moved between the look at it and the open: what is opened is
// the regular file looked at, or nothing; a FIFO put there is never opened.
// With /proc the open stops once the name is looked up (its first fstat);
// without, once the name was looked at, before it is opened (its second open,
// the first being the lookup that finds no /proc).
TEST(Race, WhatIsOpenedIsTheFileLookedAt)
{
    TableLayout other = table_of({{"CODE", 'C', 4}});
    other.add({"X1"}).add({"X2"});
    auto rename_over = [](const std::string &from, const std::string &to) {
        return [=](const TempDir &d) { std::filesystem::rename(d.file(from), d.file(to)); };
    };
    auto relink = [](const TempDir &d) {
        std::filesystem::create_symlink("2024.dbf", d.file("new-link"));
        std::filesystem::rename(d.file("new-link"), d.file("cur.dbf"));
    };
    const std::string people = "NAME 3";
    const OpenRaceCase cases[] = {
        {"another table renamed over the name", "t.dbf", false, FAULT_FSTAT, 0, rename_over("2024.dbf", "t.dbf"),
         people},
        {"a FIFO renamed over the name", "t.dbf", false, FAULT_FSTAT, 0, rename_over("fifo", "t.dbf"), people, true},
        {"the link pointed at another table", "cur.dbf", false, FAULT_FSTAT, 0, relink, people},
        {"nothing moved, without /proc", "t.dbf", true, FAULT_OPEN, 1, [](const TempDir &) {}, people},
        {"another table renamed over the name, without /proc", "t.dbf", true, FAULT_OPEN, 1,
         rename_over("2024.dbf", "t.dbf"), "not opened"},
        {"the link pointed at another table, without /proc", "cur.dbf", true, FAULT_OPEN, 1, relink, "not opened"},
    };
    for (const OpenRaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.put("t.dbf", people_table());
        dir.put("2023.dbf", people_table());
        dir.put("2024.dbf", other);
        std::filesystem::create_symlink("2023.dbf", dir.file("cur.dbf"));
        ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
        std::optional<FifoWriter> producer;
        if (c.producer) {
            producer.emplace(dir.file("fifo"));
            ASSERT_TRUE(producer->waiting);
        }
        PausedOpen open(dir.path, c.table, c.without_proc, c.op, c.skip);
        ASSERT_TRUE(open.stopped);
        c.act(dir);
        EXPECT_EQ(open.finish(), c.opened);
        if (producer) {
            EXPECT_FALSE(producer->released());
        }
    }
}

// Without /proc a name is looked at before it is opened: a FIFO is not
// opened, and a producer waiting on it goes on waiting.
TEST(Race, WithoutProcAFifoIsNotOpenedEither)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("t.dbf").c_str(), 0600), 0);
    FifoWriter producer(dir.file("t.dbf"));
    ASSERT_TRUE(producer.waiting);
    PausedOpen open(dir.path, "t.dbf", true, FAULT_OPEN, 1);
    EXPECT_FALSE(open.stopped);   // refused before the second open
    EXPECT_EQ(open.finish(), "not opened");
    EXPECT_FALSE(producer.released());
}

} // namespace
