// The frame as every program shows it: banner, usage, help, bad options,
// missing arguments, option order and the write-error status.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Runs the command-line programs as child runs and checks what they share: banner and usage text,
// option errors, exit statuses and the name they print for themselves. A table of expected strings
// and statuses drives the parameterized tests, which skip a program whose file does not exist. The
// plain tests after them name their programs directly and do not skip; they compare whole help
// texts, option order and the status after a failed write. Output is compared exactly except where
// help text follows the banner, so a change of one blank in a program's message shows up here.
struct Program {
    const char *name;
    const char *version;
    const char *released;
    const char *usage;
    // Wording after "name: " in the error for an unknown option; the programs differ in it, as
    // they do in the status that goes with it.
    const char *bad_option;
    int bad_status;
    // Fewest arguments the program accepts. The too-few case tells only 2 from other values, so a
    // program needing three would still be run with one argument.
    int min_args;
};

// The strings must equal the programs' output byte for byte, down to the small m in dbpack's
// month.
const Program programs[] = {
    {"dbregex", "1.0a", "April 1991", "usage: dbregex [-ivclh] [-F c] regex file [files...]\n", "option unknown", 4, 2},
    {"dbfind", "1.2", "April 1991", "usage: dbfind [-ivclh] [-F c] str file [files...]\n", "option unknown", 4, 2},
    {"dbzap", "1.0", "June 1991", "usage: dbzap [-sh] file [files...]\n", "unknown option", 2, 1},
    {"dbpack", "1.1a", "march 1991", "usage: dbpack [-vh] file [files...]\n", "option unknown", 2, 1},
    {"dbtally", "1.1a", "May 1991", "usage: dbtally [-h] file [files...]\n", "option unknown", 3, 1},
    {"dbstruct", "1.1a", "May 1991", "usage: dbstruct [-vh] file [files...]\n", "unknown option", 2, 1},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Program. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Program &p, std::ostream *os)
{
    *os << p.name;
}

// The usage string brings its own newline, so the result is two complete lines, such as "dbzap
// v1.0 - by the dbtools authors, June 1991." and the usage line under it.
std::string banner(const Program &p)
{
    return std::string(p.name) + "  v" + p.version + " - by the dbtools authors, " + p.released + ".\n" + p.usage;
}

bool built(const Program &p)
{
    struct stat st;
    return stat(program_path(p.name).c_str(), &st) == 0;
}

} // namespace

class FrameTest : public ::testing::TestWithParam<Program> {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees a table another one
    // left behind.
    TempDir dir;
};

TEST_P(FrameTest, HelpUsageAndBadOptions)
{
    const Program &p = GetParam();
    if (!built(p))
        GTEST_SKIP() << p.name << " is not built";
    std::string table = dir.put("a.dbf", people_table());
    // Taken before the first run, so the comparison at the end covers every case together.
    std::string before = read_file(table);
    std::string bad = std::string(p.name) + ": " + p.bad_option + "\n";
    // One argument short of the minimum: {"x"} where two are needed, an empty list where one is.
    std::vector<std::string> too_few = p.min_args == 2 ? std::vector<std::string>{"x"} : std::vector<std::string>{};
    const std::vector<ProgramCase> cases = {
        {"-h", {"-h", "a.dbf"}, "", "", 1},
        {"-h after a file", {"a.dbf", "-h"}, "", "", 1},
        {"unknown option", {"-x", "a.dbf"}, "", bad, p.bad_status},
        {"unknown before -h", {"-x", "-h"}, "", bad, p.bad_status},
        {"too few arguments", too_few, "", banner(p), 1},
    };
    // Copied, not referenced, because the expected text of the help cases is filled in below and
    // the list is const.
    for (ProgramCase c : cases) {
        if (c.name.rfind("-h", 0) == 0)
            c.err = banner(p);
        RunResult r = run_program(p.name, c.args, in_dir(dir.path));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.out, "");
        // Help prints more after the banner, so only the first c.err.size() characters are
        // compared. The prefix test on the case name leaves "unknown before -h" to the exact
        // comparison, since there the bad option comes first and wins.
        if (c.name.rfind("-h", 0) == 0)
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        else
            EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_EQ(read_file(table), before);
}

// Directory, extension and letter case must all go: both "C:\BIN\PROG.EXE" and
// "/usr/local/bin/Prog.Old" have to be reported as "prog". The unknown option is just a cheap way
// to make the program print its name.
TEST_P(FrameTest, ProgramNameComesFromArgumentZero)
{
    const Program &p = GetParam();
    if (!built(p))
        GTEST_SKIP() << p.name << " is not built";
    for (const char *argv0 : {"C:\\BIN\\PROG.EXE", "/usr/local/bin/Prog.Old"}) {
        RunOptions options;
        options.argv0 = argv0;
        RunResult r = run_program(p.name, {"-x"}, options);
        EXPECT_EQ(r.err, std::string("prog: ") + p.bad_option + "\n");
    }
}

// The generated name becomes part of the test's name, so each program name must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllPrograms, FrameTest, ::testing::ValuesIn(programs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FrameHelp, Texts)
{
    // dbtally's, dbstruct's and dbregex's help texts whole; the others' are checked by their own tests.
    RunResult t = run_program("dbtally", {"-h"});
    EXPECT_EQ(t.err, "dbtally  v1.1a - by the dbtools authors, May 1991.\n"
                     "usage: dbtally [-h] file [files...]\n"
                     "\n"
                     "dbtally counts undeleted records from dbase III archives.  Output is in the\n"
                     "form:\n"
                     "        filename:  n  (m)\n"
                     "where `n' is the total number of records in the file and `m' is the number\n"
                     "of undeleted records.\n"
                     "\n"
                     "    -h  gives this help\n");
    RunResult s = run_program("dbstruct", {"-h"});
    EXPECT_EQ(s.err, "dbstruct  v1.1a - by the dbtools authors, May 1991.\n"
                     "usage: dbstruct [-vh] file [files...]\n"
                     "\n"
                     "Print structure of dbase III archives.\n"
                     "\n"
                     "    -h  gives this help\n"
                     "    -v  be verbose\n");
    RunResult r = run_program("dbregex", {"-h"});
    EXPECT_EQ(r.err, "dbregex  v1.0a - by the dbtools authors, April 1991.\n"
                     "usage: dbregex [-ivclh] [-F c] regex file [files...]\n"
                     "\n"
                     "`egrep' into dBase III archives.\n"
                     "\n"
                     "    -i    ignore case\n"
                     "    -v    print only lines that do not match `regex'\n"
                     "    -c    print only a count of lines matched for each file\n"
                     "    -l    print only names of files that have matches\n"
                     "    -F c  use `c' as output field separator\n"
                     "    -h    this help\n"
                     "\n"
                     "Regular expressions (regex):\n"
                     ". (any char)  ? (0 or 1)  * (0 or more)  + (1 or more)  | (or)  ^ (beginning)\n"
                     "$ (end)  [chars] (class)  [^chars] (neg. class)  \\< (beg. word)  \\> (end word)\n"
                     "\\digit (match text like the one in nth open par.)  \\ (override spec. chars)\n"
                     "() (alter precedence)\n");
    // Only dbregex's status is checked here; the table-driven test covers the status of -h for the
    // other programs.
    EXPECT_EQ(r.status, 1);
}

TEST(FrameOptionOrder, PosixOrderStopsAtTheFirstFile)
{
    TempDir dir;
    dir.put("a.dbf", people_table());
    // The same arguments "a.dbf -h" give help or a count depending on _POSIX_OPTION_ORDER, which
    // counts as set even when its value is empty. With it, -h after the file is taken as a file
    // name; one table was still counted, so the status is 0. After "--" no file can be opened, and
    // the status is 2.
    const std::vector<ProgramCase> cases = {
        {"permuted", {"a.dbf", "-h"}, "", "", 1},
        {"in order", {"a.dbf", "-h"}, "a.dbf:             3  (    2)\n", "dbtally: cannot open `-h'\n", 0,
         {"_POSIX_OPTION_ORDER=1"}},
        {"double hyphen", {"--", "-h"}, "", "dbtally: cannot open `-h'\n", 2},
        {"in order, empty value", {"a.dbf", "-x"}, "a.dbf:             3  (    2)\n", "dbtally: cannot open `-x'\n", 0,
         {"_POSIX_OPTION_ORDER="}},
    };
    for (ProgramCase c : cases) {
        // Status 1 marks the help row. Its err field is left empty although help goes to standard
        // error, so it can't go through the full comparison and only status and standard output
        // are checked.
        if (c.status == 1) {
            RunResult r = run_program("dbtally", c.args, in_dir(dir.path));
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            continue;
        }
        expect_case("dbtally", c, dir.path);
    }
}

// The table is readable, so the failed write is the only error expected. Status 5 is distinct from
// each bad-option status in the table above, which lets a caller tell the two apart.
TEST(FrameOutput, WriteErrorOnStandardOutputIsStatusFive)
{
    TempDir dir;
    dir.put("a.dbf", people_table());
    for (const char *program : {"dbtally", "dbstruct"}) {
        RunOptions options = in_dir(dir.path);
        options.stdout_to_full = true;
        RunResult r = run_program(program, {"a.dbf"}, options);
        EXPECT_EQ(r.err, std::string(program) + ": write error: No space left on device\n");
        EXPECT_EQ(r.status, 5);
    }
}
