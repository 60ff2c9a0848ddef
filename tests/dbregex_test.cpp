// dbregex end to end: field values as the matcher sees them, a few points of
// the dialect, -i, patterns that do not compile, and patterns whose compile
// must stay within its bounds.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBREGEX_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DBREGEX_TEST_SANITIZED 1
#endif

// Twice the memory a pattern's compile may take, and processor time enough
// for any; past them a pattern the compile does not bound ends the program
// rather than the machine.
[[maybe_unused]] constexpr unsigned long long ADDRESS_SPACE_LIMIT = 512ull << 20;
constexpr unsigned long long CPU_SECONDS_LIMIT = 30;
// The longest single argument the system passes.
constexpr std::size_t LONGEST_PATTERN = 100 * 1024;

std::string repeated(const std::string &unit, std::size_t times)
{
    std::string s;
    for (std::size_t i = 0; i < times; i++)
        s += unit;
    return s;
}

// With a back-reference, so that the library compiles them: 17 bytes the
// estimate finds costly and the library compiles in no time, and the same
// with a doubled L (in HULL) past 20 bytes.
const std::string SHORT_COSTLY_BY_ESTIMATE = "\\(\\>$\\'\\)+\\(y\\)\\1";
const std::string COSTLY_BY_ESTIMATE = SHORT_COSTLY_BY_ESTIMATE + "\\|\\(L\\)\\3";
// 567 bytes that the estimate finds cheap, and whose compile by the library
// takes 10 s and 300 MB.
const std::string SLOW_COMPILE = repeated("\\(^\\|$\\|\\b\\)*x", 40) + "\\(y\\)\\1";

class Dbregex : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        dir.put("people.dbf", people_table());
        dir.put("num.dbf", table_of({{"N", 'N', 5}, {"C", 'C', 4}}).add({"42", ""}));
        dir.put("blank.dbf", table_of({{"C", 'C', 4}}).add({""}).add({"x"}));
        dir.put("lit.dbf", table_of({{"V", 'C', 6}}).add({"a|b"}).add({"a"}).add({"(x)"}).add({"x"}).add({"-x"}));
        dir.put("nul.dbf", table_of({{"V", 'C', 6}}).add({std::string("ab\0cd", 5)}));
        dir.put("hi.dbf", table_of({{"S", 'C', 6}}).add({"caf\xe9"}).add({"CAF\xc9"}));
    }
    void run(const std::vector<ProgramCase> &cases)
    {
        for (const ProgramCase &c : cases)
            expect_case("dbregex", c, dir.path);
    }
};

TEST_F(Dbregex, ValuesLoseTheirTrailingBlanksOnly)
{
    const std::string num = "num.dbf(1)=    42:\n";
    run({
        {"leading blanks stay", {"^4", "num.dbf"}, "", "", 2},
        {"trailing blanks go", {"42$", "num.dbf"}, num, "", 0},
        {"the whole value", {"^ *42$", "num.dbf"}, num, "", 0},
        {"a blank field is the empty value", {"^$", "blank.dbf"}, "blank.dbf(1)= \n", "", 0},
        {"in which . finds nothing", {"-c", ".", "blank.dbf"}, "blank.dbf: 1\n", "", 0},
        {"the value ends at a NUL", {"cd", "nul.dbf"}, "", "", 2},
        {"which ends the value for $ too", {"^ab$", "nul.dbf"}, "nul.dbf(1)= ab\n", "", 0},
        {"the empty pattern selects every record", {"-c", "", "people.dbf"}, "people.dbf: 3\n", "", 0},
        {"and none under -v", {"-v", "", "people.dbf"}, "", "", 2},
    });
}

TEST_F(Dbregex, DialectEndToEnd)
{
    run({
        {"| is ordinary", {"a|b", "lit.dbf"}, "lit.dbf(1)= a|b\n", "", 0},
        {"\\| is alternation", {"-c", "a\\|b", "lit.dbf"}, "lit.dbf: 2\n", "", 0},
        {"( and ) are ordinary", {"(x)", "lit.dbf"}, "lit.dbf(3)= (x)\n", "", 0},
        {"\\( \\) group", {"-c", "^\\(x\\)$", "lit.dbf"}, "lit.dbf: 1\n", "", 0},
        {"\\b matches at the start of a value", {"\\b-", "lit.dbf"}, "lit.dbf(5)= -x\n", "", 0},
        {"* with no item before it is ordinary", {"-c", "*", "lit.dbf", "people.dbf"}, "lit.dbf: 0\npeople.dbf: 0\n",
         "", 2},
    });
}

TEST_F(Dbregex, IgnoreCaseFoldsLettersOnly)
{
    run({
        {"without -i", {"smith", "people.dbf"}, "", "", 2},
        {"-i", {"-i", "smith", "people.dbf"}, "people.dbf(1)= SMITH:LEEDS: 42\n", "", 0},
        {"-i with a range", {"-ic", "^[a-c]", "people.dbf"}, "people.dbf: 1\n", "", 0},
        {"bytes above 127 are not folded", {"-i", "\xe9", "hi.dbf"}, "hi.dbf(1)= caf\xe9\n", "", 0},
    });
}

TEST_F(Dbregex, BadPatternEndsBeforeAnyTable)
{
    run({
        {"open group", {"\\(a", "people.dbf", "missing.dbf"}, "", "dbregex: Unmatched \\(\n", 4},
        {"unmatched close", {"-c", "a\\)", "people.dbf"}, "", "dbregex: Unmatched \\)\n", 4},
        {"open bracket", {"[ab", "missing.dbf"}, "", "dbregex: Premature end of regular expression\n", 4},
        {"trailing backslash", {"ab\\", "missing.dbf"}, "", "dbregex: Invalid regular expression\n", 4},
    });
}

TEST_F(Dbregex, EveryPatternIsCompiledOrRefusedWithinBounds)
{
    RunOptions options = in_dir(dir.path);
    options.limits = {{RLIMIT_CPU, CPU_SECONDS_LIMIT}, {RLIMIT_CORE, 0}};
    // The sanitizer reserves far more address space; there only the time is limited.
#ifndef DBREGEX_TEST_SANITIZED
    options.limits.push_back({RLIMIT_AS, ADDRESS_SPACE_LIMIT});
#endif
    std::string nested = "a";
    for (int depth = 0; depth < 10; depth++)
        nested = "\\(" + nested + "\\)";
    std::string words;
    for (int i = 0; i < 2000; i++)
        words += "W" + std::to_string(i) + "\\|";
    // A doubled E, L or 0 (in LEEDS, HULL and 100), among 500 words.
    std::string repeated_letters = "\\(E\\|L\\|0";
    for (int i = 0; i < 500; i++)
        repeated_letters += "\\|W" + std::to_string(i);
    repeated_letters += "\\)\\1";
    const std::string alternatives_and_reference = repeated("ABCDE\\|", LONGEST_PATTERN / 7 - 2) + "\\(X\\)\\1";
    const std::string too_big = "dbregex: Regular expression too big\n";
    const std::string all = "people.dbf: 3\n";
    const std::string none = "people.dbf: 0\n";
    struct Bounded {
        const char *name;
        std::string pattern;
        std::string out;
        std::string err;
        int status;
    };
    const std::vector<Bounded> cases = {
        {"80 \\b hold at one place", repeated("\\b", 80), all, "", 0},
        {"and so do 160", repeated("\\b", 160), all, "", 0},
        {"\\b and \\< by turns", repeated("\\b\\<", LONGEST_PATTERN / 4), all, "", 0},
        {"a 100 KB literal", repeated("a", LONGEST_PATTERN), none, "", 2},
        {"nested groups", repeated(nested, LONGEST_PATTERN / nested.size()), none, "", 2},
        {"2,000 alternatives", words + "SMITH\\|JONES", "people.dbf: 2\n", "", 0},
        {"a* 2,000 times", repeated("a*", 2000), all, "", 0},
        // Shapes whose compile by the library would take seconds or
        // gigabytes: the DFA takes them, and the library is not compiled.
        {"a* 50,000 times", repeated("a*", 50000), all, "", 0},
        {"100 KB of alternatives", repeated("ABCDE\\|", LONGEST_PATTERN / 7) + "X", none, "", 2},
        {"nested empty loops", repeated("\\(\\(\\(\\(a*\\)*\\)*\\)*\\)*", LONGEST_PATTERN / 32), all, "", 0},
        {"\\b in empty loops", repeated("\\(\\b\\|x\\)*", 10), all, "", 0},
        {"optional empty groups into an empty loop", repeated("\\(\\)?", 30) + "\\(\\)*", all, "", 0},
        // The rewrite of \b at the match's ends outgrows its budget.
        {"\\b before empty groups", repeated("\\b\\(a*\\)", 400), "", too_big, 4},
        // With a back-reference the library compiles, bounded by measurement.
        {"a short pattern the estimate finds costly", SHORT_COSTLY_BY_ESTIMATE, none, "", 2},
        {"a long one measured cheap", repeated_letters, "people.dbf: 2\n", "", 0},
        {"a long one the estimate finds costly, measured cheap", COSTLY_BY_ESTIMATE, "people.dbf: 1\n", "", 0},
        {"a compile that takes seconds", SLOW_COMPILE, "", too_big, 4},
        {"a compile that takes gigabytes", alternatives_and_reference, "", too_big, 4},
    };
    for (const Bounded &c : cases) {
        ASSERT_LE(c.pattern.size(), LONGEST_PATTERN) << c.name;
        RunResult r = run_program("dbregex", {"-c", c.pattern, "people.dbf"}, options);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

// The child that measures a compile is reaped even where SIGCHLD came
// ignored (else the estimate alone would decide: the slow compile would run,
// the cheap one be refused), and leaves no core where the program may.
TEST_F(Dbregex, MeasuredCompileWithSigchldIgnored)
{
    RunOptions options = in_dir(dir.path);
    options.limits = {{RLIMIT_CPU, CPU_SECONDS_LIMIT}, {RLIMIT_CORE, RLIM_INFINITY}};
    options.ignored_signals = {SIGCHLD};
    const std::vector<ProgramCase> cases = {
        {"measured cheap", {"-c", COSTLY_BY_ESTIMATE, "people.dbf"}, "people.dbf: 1\n", "", 0},
        {"measured slow", {"-c", SLOW_COMPILE, "people.dbf"}, "", "dbregex: Regular expression too big\n", 4},
    };
    for (const ProgramCase &c : cases) {
        RunResult r = run_program("dbregex", c.args, options);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
    for (const auto &entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
}

#ifndef DBREGEX_TEST_SANITIZED
// Under a memory limit of its own below the measuring child's, a compile
// that runs out of memory there is out of memory, not too big.
TEST_F(Dbregex, MeasuredCompileUnderTheProgramsOwnMemoryLimit)
{
    // Below what the program maps at start plus the child's headroom.
    constexpr unsigned long long TIGHT_ADDRESS_SPACE = 32ull << 20;
    RunOptions options = in_dir(dir.path);
    options.limits = {{RLIMIT_CPU, CPU_SECONDS_LIMIT}, {RLIMIT_AS, TIGHT_ADDRESS_SPACE}};
    // A doubled L (in HULL), or one of so many words.
    auto doubled = [](int words) {
        std::string pattern = "\\(L";
        for (int i = 0; i < words; i++)
            pattern += "\\|W" + std::to_string(i);
        return pattern + "\\)\\1";
    };
    const std::vector<ProgramCase> cases = {
        {"fits", {"-c", doubled(500), "people.dbf"}, "people.dbf: 1\n", "", 0},
        {"does not", {"-c", doubled(2000), "people.dbf"}, "", "dbregex: Memory exhausted\n", 4},
    };
    for (const ProgramCase &c : cases) {
        RunResult r = run_program("dbregex", c.args, options);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}
#endif

}  // namespace
