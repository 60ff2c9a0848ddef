// What dbpack and dbzap refuse to rewrite, and what they say: files that are
// not dBase tables, tables locked or open for writing in another process,
// tables with other hard links, and tables whose owner or group the packer
// cannot keep. Each refusal leaves every file as it was and ends with status
// 5; what is kept when the rewrite goes ahead: owner, group, mode, access
// lists, extended attributes.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int EXIT_WRITE_ERROR = 5;

std::string pack_report(const std::string &name, long before, long after)
{
    char line[256];
    snprintf(line, sizeof line, "%-13s\t%ld -> %ld\n", (name + ":").c_str(), before, after);
    return line;
}

// A second process that holds a file open (with flags) while this object
// lives, and a lock on it: a record lock of the process, or one of its open
// file description; none for command 0.
struct HeldLock {
    pid_t pid = -1;
    int hold = -1;   // the holder ends when this closes
    HeldLock(const std::string &path, int command, short type, int flags = O_RDWR)
    {
        int ready[2], until[2];
        if (pipe(ready) != 0 || pipe(until) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(until[1]);
            int fd = open(path.c_str(), flags);
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            char ok = fd >= 0 && (command == 0 || fcntl(fd, command, &lock) == 0) ? 'y' : 'n';
            if (write(ready[1], &ok, 1) == 1)
                while (read(until[0], &ok, 1) > 0)
                    ;
            _exit(0);
        }
        close(ready[1]);
        close(until[0]);
        hold = until[1];
        char ok = 'n';
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y') << "the lock could not be taken";
        close(ready[0]);
    }
    ~HeldLock()
    {
        close(hold);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
};

struct Refusal {
    std::string name;
    std::string table;        // the name given to the programs
    TableLayout layout;
    // Sets the case up in the directory; what it returns lives for the run.
    std::function<std::shared_ptr<void>(const TempDir &)> setup;
    std::string reason;
};

std::shared_ptr<void> nothing(const TempDir &) { return nullptr; }

std::function<std::shared_ptr<void>(const TempDir &)> locked(int command, short type)
{
    return [=](const TempDir &d) { return std::make_shared<HeldLock>(d.file("t.dbf"), command, type); };
}

std::function<std::shared_ptr<void>(const TempDir &)> held_open(int flags)
{
    return [=](const TempDir &d) { return std::make_shared<HeldLock>(d.file("t.dbf"), 0, F_UNLCK, flags); };
}

TEST(Refusals, EachLeavesEveryFileAsItWas)
{
    TableLayout not_a_table = people_table();
    not_a_table.version = '#';
    TableLayout negative = people_table();
    negative.record_count = -5;
    const std::string locked_by_another = "table is locked by another process";
    const Refusal cases[] = {
        {"a file that is not a dBase table", "notes.txt", not_a_table, nothing, "not a dBase table"},
        {"a negative record count", "t.dbf", negative, nothing, "not a dBase table"},
        {"a write lock of another process", "t.dbf", people_table(), locked(F_SETLK, F_WRLCK), locked_by_another},
        {"a read lock of another process", "t.dbf", people_table(), locked(F_SETLK, F_RDLCK), locked_by_another},
        {"an open file description lock of another process", "t.dbf", people_table(), locked(F_OFD_SETLK, F_WRLCK),
         locked_by_another},
        {"another process has it open for reading and writing", "t.dbf", people_table(), held_open(O_RDWR),
         "table is open in another process"},
        {"another process has it open for writing only", "t.dbf", people_table(), held_open(O_WRONLY | O_APPEND),
         "table is open in another process"},
        {"another hard link", "t.dbf", people_table(),
         [](const TempDir &d) {
             std::filesystem::create_hard_link(d.file("t.dbf"), d.file("other-name.dbf"));
             return nullptr;
         },
         "has other hard links"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.put(c.table, c.layout);
        std::shared_ptr<void> held = c.setup(dir);
        std::map<std::string, std::string> before;
        for (const std::string &name : dir_entries(dir.path))
            before[name] = read_file(dir.file(name));
        long count = c.layout.record_count.value_or(static_cast<int32_t>(c.layout.records.size()));
        expect_case("dbpack",
                    {"pack", {"-v", c.table}, pack_report(c.table, count, -1),
                     "dbpack: cannot pack `" + c.table + "': " + c.reason + "\n", EXIT_WRITE_ERROR},
                    dir.path);
        expect_case("dbzap",
                    {"zap", {c.table}, "Zap " + c.table + " ? [y/n] y\r" + c.table + " not zapped.\n",
                     "dbzap: cannot zap `" + c.table + "': " + c.reason + "\n", EXIT_WRITE_ERROR, {}, "y"},
                    dir.path);
        // The reading programs take no lock and read on.
        RunResult tally = run_program("dbtally", {c.table}, in_dir(dir.path));
        EXPECT_EQ(tally.status, 0) << tally.err;
        std::map<std::string, std::string> after;
        for (const std::string &name : dir_entries(dir.path))
            after[name] = read_file(dir.file(name));
        EXPECT_EQ(after, before);
    }
}

// A process that only reads the table (opened read-only) does not hold a
// rewrite up, nor is it held up.
TEST(Refusals, AReaderThatHoldsTheTableOpenDoesNotStopARewrite)
{
    TableLayout layout = people_table();
    for (const std::string program : {"dbpack", "dbzap"}) {
        SCOPED_TRACE(program);
        TempDir dir;
        dir.put("t.dbf", layout);
        HeldLock reader(dir.file("t.dbf"), 0, F_UNLCK, O_RDONLY);
        struct tm before = local_today();
        bool pack = program == "dbpack";
        RunResult r = run_program(program, {pack ? "-v" : "-s", "t.dbf"}, in_dir(dir.path));
        EXPECT_EQ(r.out, pack ? pack_report("t.dbf", 3, 2) : "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> kept = pack ? undeleted(layout.records) : std::vector<std::string>{};
        std::string bytes = read_file(dir.file("t.dbf"));
        if (bytes != rewritten_as(layout, kept, &before).bytes()) {
            struct tm after = local_today();
            EXPECT_EQ(bytes, rewritten_as(layout, kept, &after).bytes());
        }
    }
}

// A second user's id and group ids, none of which the packer is a member of.
constexpr int PACKER = 12345, OTHER_USER = 4242, OTHER_GROUP = 5678;

struct Ownership {
    std::string name;
    int packer;               // the user the pack runs as (0: root)
    int owner, group;         // the table's
    mode_t mode;
    bool access_list;         // the table has one, and a user attribute
    std::string reason;       // "" when the pack goes ahead
};

TEST(Refusals, WhoMayUseTheTableDoesNotChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "tables of other users need root to make";
    if (!program_runs_as("dbpack", PACKER, PACKER))
        GTEST_SKIP() << "user " << PACKER << " may not run " << program_path("dbpack")
                     << " (a directory on its way is closed to other users)";
    const Ownership cases[] = {
        {"its owner packs it, access list and all", PACKER, PACKER, PACKER, 0640, true, ""},
        {"root packs another user's table", 0, PACKER, OTHER_GROUP, 02640, true, ""},
        {"another user may write it but not give it away", PACKER, OTHER_USER, OTHER_USER, 0666, false,
         "cannot keep its owner"},
        {"its owner is not in its group", PACKER, PACKER, OTHER_GROUP, 0666, false, "cannot keep its group"},
    };
    TableLayout layout = people_table();
    const std::string acl = access_list_for(OTHER_USER);
    for (const Ownership &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(chown(dir.path.c_str(), PACKER, PACKER), 0);
        std::string table = dir.put("t.dbf", layout);
        ASSERT_EQ(chown(table.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(table.c_str(), c.mode), 0);
        if (c.access_list) {
            ASSERT_EQ(setxattr(table.c_str(), ACCESS_ACL, acl.data(), acl.size(), 0), 0);
            ASSERT_EQ(setxattr(table.c_str(), "user.origin", "ledger", 6, 0), 0);
        }
        struct stat before, after;
        ASSERT_EQ(stat(table.c_str(), &before), 0);
        std::map<std::string, std::string> attributes = attributes_of(table);
        RunOptions as = in_dir(dir.path);
        as.uid = c.packer;
        as.gid = c.packer;
        RunResult r = run_program("dbpack", {"-v", "t.dbf"}, as);
        bool packs = c.reason.empty();
        EXPECT_EQ(r.out, pack_report("t.dbf", 3, packs ? 2 : -1));
        EXPECT_EQ(r.err, packs ? "" : "dbpack: cannot pack `t.dbf': " + c.reason + "\n");
        EXPECT_EQ(r.status, packs ? 0 : EXIT_WRITE_ERROR);
        ASSERT_EQ(stat(table.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(attributes_of(table), attributes);
        if (!packs) {
            EXPECT_EQ(read_file(table), layout.bytes());
        }
        EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"t.dbf"});
    }
}

} // namespace
