// Every program started with standard input, output or error closed, or all
// three: no table is taken for a standard stream. A closed input reads as the
// end of the input, a write to a closed output fails as a write error, and a
// closed output nobody writes to is no fault. The outputs are longer than the
// output buffer, so that they are written while a table is open.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

namespace {

enum class After { KEPT, PACKED, ZAPPED };

constexpr int T_RECORDS = 300;   // their listing is some 8 KB
constexpr int REPEATS = 100;     // of a table argument, for some 4 KB of output

// t.dbf: SMITHs, every third deleted; u.dbf: a deleted record and a SMITH.
TableLayout t_table()
{
    TableLayout t = table_of({{"NAME", 'C', 10}, {"CITY", 'C', 8}, {"AGE", 'N', 3}});
    for (int i = 1; i <= T_RECORDS; i++)
        t.add({"SMITH", "YORK", std::to_string(i)}, i % 3 == 0 ? '*' : ' ');
    return t;
}
TableLayout u_table()
{
    TableLayout u = table_of({{"NAME", 'C', 6}});
    u.add_deleted({"SMYTH"}).add({"SMITH"});
    return u;
}

std::string search_listing()
{
    std::string out;
    for (int i = 1; i <= T_RECORDS; i++) {
        char line[64];
        snprintf(line, sizeof line, "t.dbf(%d)= SMITH:YORK:%3d\n", i, i);
        out += line;
    }
    return out + "u.dbf(2)= SMITH\n";
}

template <typename T> std::vector<T> repeated(const std::vector<T> &v, int times)
{
    std::vector<T> all;
    for (int i = 0; i < times; i++)
        all.insert(all.end(), v.begin(), v.end());
    return all;
}
std::string repeated(const std::string &s, int times)
{
    std::string all;
    for (int i = 0; i < times; i++)
        all += s;
    return all;
}

TableLayout expected(const TableLayout &layout, After after, const struct tm &day)
{
    switch (after) {
    case After::PACKED:
        return rewritten_as(layout, undeleted(layout.records), &day);
    case After::ZAPPED:
        return rewritten_as(layout, {}, &day);
    case After::KEPT:
        break;
    }
    return layout;
}

// The file holds the table as expected, dated on one of the days the run spanned.
void expect_table(const std::string &path, const TableLayout &layout, After after, const struct tm &before,
                  const struct tm &end)
{
    std::string bytes = read_file(path);
    if (bytes != expected(layout, after, before).bytes()) {
        EXPECT_EQ(bytes, expected(layout, after, end).bytes()) << path;
    }
}

// One run of a program on t.dbf, u.dbf and a missing table, as it goes with
// every standard stream open, and what a closed standard input changes.
struct Invocation {
    std::string program;
    std::vector<std::string> args;
    std::string stdin_data;
    std::string out;
    std::string warnings;
    int status;             // with standard output open, or nothing written to it
    After t, u;
    // Where a closed standard input changes them: the output, and u.dbf after.
    std::optional<std::string> out_no_input = {};
    std::optional<After> u_no_input = {};
};

std::vector<Invocation> invocations()
{
    const std::vector<std::string> tables = {"t.dbf", "missing.dbf", "u.dbf"};
    std::vector<std::string> search_args = {"SMITH"};
    search_args.insert(search_args.end(), tables.begin(), tables.end());
    return {
        {"dbfind", search_args, "", search_listing(), "dbfind: cannot open `missing.dbf'\n", 0, After::KEPT,
         After::KEPT},
        {"dbregex", search_args, "", search_listing(), "dbregex: cannot open `missing.dbf'\n", 0, After::KEPT,
         After::KEPT},
        {"dbtally", repeated(tables, REPEATS), "",
         repeated("t.dbf:           300  (  200)\nu.dbf:             2  (    1)\n", REPEATS),
         repeated("dbtally: cannot open `missing.dbf'\n", REPEATS), 0, After::KEPT, After::KEPT},
        {"dbstruct", repeated(tables, REPEATS), "",
         repeated("t.dbf:\n"
                  "NAME        C        10         0\n"
                  "CITY        C         8         0\n"
                  "AGE         N         3         0\n"
                  "u.dbf:\n"
                  "NAME        C         6         0\n",
                  REPEATS),
         repeated("dbstruct: cannot open `missing.dbf'\n", REPEATS), 0, After::KEPT, After::KEPT},
        {"dbpack", tables, "", "", "dbpack: cannot open `missing.dbf'\n", 0, After::PACKED, After::PACKED},
        {"dbpack", {"-v", "t.dbf", "u.dbf"}, "", "t.dbf:       \t300 -> 200\nu.dbf:       \t2 -> 1\n", "", 0,
         After::PACKED, After::PACKED},
        {"dbzap", {"-s", "t.dbf", "u.dbf"}, "", "", "", 0, After::ZAPPED, After::ZAPPED},
        {"dbzap", tables, "ny",
         "Zap t.dbf ? [y/n] n\rt.dbf not zapped.\nZap u.dbf ? [y/n] y\ru.dbf zapped.\n",
         "dbzap: cannot open `missing.dbf'\n", 0, After::KEPT, After::ZAPPED,
         "Zap t.dbf ? [y/n] n\rt.dbf not zapped.\nZap u.dbf ? [y/n] n\ru.dbf not zapped.\n", After::KEPT},
    };
}

const std::string WRITE_ERROR = ": write error: Bad file descriptor\n";

bool closes(const std::vector<int> &closed, int fd)
{
    return std::find(closed.begin(), closed.end(), fd) != closed.end();
}

std::string closed_names(const std::vector<int> &closed)
{
    std::string names;
    for (int fd : closed)
        names += " " + std::to_string(fd);
    return names;
}

} // namespace

TEST(ClosedStreams, NoTableIsTakenForAStandardStream)
{
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1, 2}};
    for (const Invocation &r : invocations()) {
        for (const std::vector<int> &closed : closings) {
            SCOPED_TRACE(r.program + " " + r.args.front() + ", closed:" + closed_names(closed));
            bool no_input = closes(closed, 0), no_output = closes(closed, 1), no_error = closes(closed, 2);
            const std::string &out = no_input ? r.out_no_input.value_or(r.out) : r.out;
            bool write_fails = no_output && !out.empty();
            std::string err = r.warnings + (write_fails ? r.program + WRITE_ERROR : "");

            TempDir dir;
            dir.put("t.dbf", t_table());
            dir.put("u.dbf", u_table());
            RunOptions options = in_dir(dir.path);
            options.stdin_data = r.stdin_data;
            options.closed_fds = closed;
            struct tm before = local_today();
            RunResult result = run_program(r.program, r.args, options);
            struct tm end = local_today();

            EXPECT_EQ(result.out, no_output ? "" : out);
            EXPECT_EQ(result.err, no_error ? "" : err);
            EXPECT_EQ(result.status, write_fails ? 5 : r.status);
            expect_table(dir.file("t.dbf"), t_table(), r.t, before, end);
            expect_table(dir.file("u.dbf"), u_table(), no_input ? r.u_no_input.value_or(r.u) : r.u, before, end);
            EXPECT_EQ(dir_entries(dir.path), (std::set<std::string>{"t.dbf", "u.dbf"}));
        }
    }
}

// A rewrite that fails warns while its table is open: with standard error
// closed the warning goes nowhere, and the table keeps every byte.
TEST(ClosedStreams, WarningOfAFailedRewriteGoesNowhere)
{
    int error = 0;
    std::string cwd = unwritable_directory(&error);
    if (cwd.empty())
        GTEST_SKIP() << "no directory that cannot be written";
    struct Row { std::string program; std::vector<int> closed; };
    const Row rows[] = {
        {"dbpack", {2}}, {"dbpack", {0, 1, 2}}, {"dbzap", {2}}, {"dbzap", {0, 1, 2}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.program + ", closed:" + closed_names(r.closed));
        TempDir dir;
        std::string table = dir.put("t.dbf", t_table());
        RunOptions options;
        options.cwd = cwd;
        options.closed_fds = r.closed;
        RunResult result = run_program(r.program, {r.program == "dbzap" ? "-s" : "-v", table}, options);
        EXPECT_EQ(result.out, closes(r.closed, 1) ? "" : r.program == "dbpack" ? table + ":\t300 -> -1\n" : "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 5);
        EXPECT_EQ(read_file(table), t_table().bytes());
        EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{"t.dbf"});
    }
}
