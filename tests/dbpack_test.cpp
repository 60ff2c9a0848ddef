// dbpack: report lines, exit statuses, the packed files, a failed pack, a
// table on another file system, and a pack killed half way.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The table as a pack and its close leave it, dated on the given day.
TableLayout packed(const TableLayout &layout, const struct tm &day)
{
    // The records left are those that undeleted returns, in their old order.
    return rewritten_as(layout, undeleted(layout.records), &day);
}

// The file holds the packed table, dated on one of the days the run spanned.
void expect_packed(const std::string &path, const TableLayout &layout, const struct tm &before, const struct tm &after)
{
    // Read once, then compared with the earlier day first. Only if that differs is the later day
    // checked with a reported failure, so a run past midnight passes.
    std::string bytes = read_file(path);
    if (bytes != packed(layout, before).bytes()) {
        EXPECT_EQ(bytes, packed(layout, after).bytes()) << path;
    }
}

TableLayout with_trailer(TableLayout t)
{
    // The end-of-file byte that dBase puts after the last record. It gives the pack a table with
    // something behind its records.
    t.trailer = "\x1a";
    return t;
}

TableLayout all_deleted()
{
    TableLayout t = people_table();
    // The flag is the first byte of a record, and '*' there marks it as deleted. The pack must
    // then leave a header and no records.
    for (std::string &r : t.records)
        r[0] = '*';
    return t;
}

// Built once and shared by all rows. The tests write these layouts to disk and compare with them
// later, so they must stay unchanged.
const std::map<std::string, TableLayout> &tables()
{
    static const std::map<std::string, TableLayout> t = {
        {"people.dbf", with_trailer(people_table())},
        {"gone.dbf", all_deleted()},
        {"empty.dbf", table_of({{"NAME", 'C', 10}})},
        {"abcdefgh.dbf", people_table()},
        {"a_longer_name.dbf", people_table()},
    };
    return t;
}

struct PackRow {
    ProgramCase run;
    // Names from tables(). A table missing here is checked for unchanged bytes, even when the run
    // named it, as in the row where its records cannot be read.
    std::set<std::string> packed;   // every other table is left byte for byte
};

TEST(Dbpack, ReportsAndPacks)
{
    // The status is 0 as long as one table opened and no pack failed, 3 when none opened and 5
    // when a pack failed, even if a later table was packed. "people.dbf:" is padded to 13 columns,
    // "abcdefgh.dbf:" fills them exactly and a longer name moves the tab.
    const PackRow rows[] = {
        {{"verbose", {"-v", "people.dbf", "gone.dbf", "empty.dbf"},
          "people.dbf:  \t3 -> 2\ngone.dbf:    \t3 -> 0\nempty.dbf:   \t0 -> 0\n", "", 0},
         {"people.dbf", "gone.dbf", "empty.dbf"}},
        {{"silent without -v", {"people.dbf", "gone.dbf"}, "", "", 0}, {"people.dbf", "gone.dbf"}},
        {{"option after the names", {"people.dbf", "-v"}, "people.dbf:  \t3 -> 2\n", "", 0}, {"people.dbf"}},
        {{"labels of 13 characters and more", {"-v", "abcdefgh.dbf", "a_longer_name.dbf"},
          "abcdefgh.dbf:\t3 -> 2\na_longer_name.dbf:\t3 -> 2\n", "", 0},
         {"abcdefgh.dbf", "a_longer_name.dbf"}},
        {{"-- makes -v a name", {"--", "-v"}, "", "dbpack: cannot open `-v'\n", 3}, {}},
        {{"one table opens", {"-v", "missing.dbf", "people.dbf"}, "people.dbf:  \t3 -> 2\n",
          "dbpack: cannot open `missing.dbf'\n", 0},
         {"people.dbf"}},
        {{"none opens", {"missing.dbf", "other.dbf"}, "",
          "dbpack: cannot open `missing.dbf'\ndbpack: cannot open `other.dbf'\n", 3},
         {}},
        {{"bad option", {"-x", "people.dbf"}, "", "dbpack: option unknown\n", 2}, {}},
        {{"records that cannot be read", {"-v", "people.dbf", "gone.dbf"}, "people.dbf:  \t3 -> -1\ngone.dbf:    \t3 -> 0\n",
          "dbpack: cannot pack `people.dbf': cannot read the table: Input/output error\n", 5, {"DBTOOLS_FAULT=pread:0"}},
         {"gone.dbf"}},
    };
    for (const PackRow &row : rows) {
        TempDir dir;
        // All five tables are written for every row, so a pack that touched a table it was not
        // given would be seen.
        for (const auto &[name, layout] : tables())
            dir.put(name, layout);
        struct tm before = local_today();
        expect_case("dbpack", row.run, dir.path);
        struct tm after = local_today();
        for (const auto &[name, layout] : tables()) {
            SCOPED_TRACE(row.run.name + ": " + name);
            if (row.packed.count(name))
                expect_packed(dir.file(name), layout, before, after);
            else
                EXPECT_EQ(read_file(dir.file(name)), layout.bytes());
        }
        // The same number of names as before, so no temporary file was left behind.
        EXPECT_EQ(dir_entries(dir.path).size(), tables().size()) << row.run.name;
    }
}

TEST(Dbpack, FailedPackIsReportedAndTheTableKept)
{
    int error = 0;
    // The table lies in a directory that can be written and only the current one cannot, because
    // that is where dbpack creates its temporary file.
    std::string cwd = unwritable_directory(&error);
    if (cwd.empty())
        GTEST_SKIP() << "no directory that cannot be written";
    TempDir dir;
    std::string table = dir.put("people.dbf", people_table());
    RunOptions options;
    options.cwd = cwd;
    // The missing second table shows that the run goes on after a failed pack, and that the failed
    // pack decides the status: 5.
    RunResult r = run_program("dbpack", {"-v", table, dir.file("missing.dbf")}, options);
    EXPECT_EQ(r.out, table + ":\t3 -> -1\n");
    EXPECT_EQ(r.err, "dbpack: cannot pack `" + table + "': cannot create TMP1.$$$ in the current directory: " +
                         strerror(error) + "\n" +
                         "dbpack: cannot open `" + dir.file("missing.dbf") + "'\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(read_file(table), people_table().bytes());
    EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"people.dbf"});
}

TEST(Dbpack, TableOnAnotherFileSystem)
{
    std::string shm_template = "/dev/shm/dbtools-XXXXXX";
    struct stat shm, here;
    TempDir cwd;
    // mkdtemp comes last, so the directory is made only when the two file systems are known to
    // differ. It writes the name it chose into the string, which therefore cannot be const.
    if (stat("/dev/shm", &shm) != 0 || stat(cwd.path.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        !mkdtemp(shm_template.data()))
        GTEST_SKIP() << "no second file system at hand";
    std::string other = shm_template;
    TableLayout layout = with_trailer(people_table());
    std::string table = other + "/people.dbf";
    write_file(table, layout.bytes());
    RunOptions options;
    options.cwd = cwd.path;
    struct tm before = local_today();
    RunResult r = run_program("dbpack", {"-v", table}, options);
    struct tm after = local_today();
    EXPECT_EQ(r.out, table + ":\t3 -> 2\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // A rename does not work across file systems, so the packed table has to reach its place by
    // some other way and still be complete.
    expect_packed(table, layout, before, after);
    EXPECT_EQ(dir_entries(other), std::set<std::string>{"people.dbf"});
    // The temporary file was made in this directory, and it must be gone from here as well as from
    // the table's own directory.
    EXPECT_TRUE(dir_entries(cwd.path).empty());
    // This directory is not a TempDir, so nothing else removes it. The checks above do not end the
    // test when they fail, so this line is still reached.
    std::filesystem::remove_all(other);
}

TableLayout large_table()
{
    TableLayout t = table_of({{"NAME", 'C', 20}, {"CITY", 'C', 20}, {"AGE", 'N', 3}});
    // Every fourth record is deleted, from number 0 on, which leaves 150,000 kept ones in runs of
    // three between the deleted ones.
    for (int i = 0; i < 200000; i++)
        t.add({"N" + std::to_string(i), "C" + std::to_string(i % 97), std::to_string(i % 100)}, i % 4 ? ' ' : '*');
    return t;
}

// Returns while the program is still running, so that the test can signal it. The caller has to
// wait for the pid.
pid_t start_program(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                    const RunOptions &options = {})
{
    // Built before the fork, so the child only has to pass on ready pointers. It must live until
    // then, as argv and envp point to what it holds.
    Launch launch(program, args, options);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // _exit ends the child without flushing output buffers copied from the test or running its
        // exit handlers. A status of 126 or 127 means that the program was not started.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
        _exit(127);
    }
    return pid;
}

// The large table's kept records go out in runs of three, one write each:
// about 50,000 writes in all.
constexpr int HALF_THE_WRITES = 25000;

TEST(Dbpack, KilledHalfWayTheTableStaysWhole)
{
    TableLayout layout = large_table();
    std::string original = layout.bytes();
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        write_file(dir.file("big.dbf"), original);
        std::string temp = dir.file("TMP1.$$$");
        // Stopped at a write halfway through the new table's records.
        RunOptions options;
        // The program stops itself at a chosen write, so the signal comes half way through on a
        // fast machine and on a slow one. No timing is involved.
        options.env = {"DBTOOLS_FAULT=fwrite:" + std::to_string(HALF_THE_WRITES) + ":stop"};
        pid_t pid = start_program("dbpack", {"big.dbf"}, dir.path, options);
        int stop = 0;
        // WUNTRACED makes the wait return when the child stops, and not only when it ends.
        ASSERT_EQ(waitpid(pid, &stop, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(stop)) << "dbpack ended before it came to the write: " << stop;
        // Proof that the new table was being written when the program stopped.
        ASSERT_TRUE(file_exists(temp));
        // Sent while the program is stopped, so SIGTERM and SIGINT stay pending and are delivered
        // as soon as SIGCONT lets it run. SIGKILL works on a stopped process at once.
        kill(pid, sig);
        kill(pid, SIGCONT);
        int status = 0;
        waitpid(pid, &status, 0);
        // The program must die of the signal itself, even if it cleans up first. An ordinary exit
        // would hide from its caller that it was interrupted.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(read_file(dir.file("big.dbf")), original) << "the table is not the old one";
        // SIGKILL cannot be caught, so the program has no chance to remove its temporary file, and
        // only the old table is asked for.
        if (sig != SIGKILL) {
            EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"big.dbf"});
        }
    }
}

} // namespace
