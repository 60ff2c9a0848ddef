// dbregex end to end: field values as the matcher sees them, a few points of
// the dialect, -i, patterns that do not compile, and patterns whose compile
// must stay within its bounds.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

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
        {"a* 50,000 times", repeated("a*", 50000), "", too_big, 4},
        {"100 KB of alternatives", repeated("ABCDE\\|", LONGEST_PATTERN / 7) + "X", "", too_big, 4},
        {"nested empty loops", repeated("\\(\\(\\(\\(a*\\)*\\)*\\)*\\)*", LONGEST_PATTERN / 32), "", too_big, 4},
        {"\\b in empty loops", repeated("\\(\\b\\|x\\)*", 10), "", too_big, 4},
        {"optional empty groups into an empty loop", repeated("\\(\\)?", 30) + "\\(\\)*", "", too_big, 4},
        {"\\b before empty groups", repeated("\\b\\(a*\\)", 400), "", too_big, 4},
    };
    for (const Bounded &c : cases) {
        ASSERT_LE(c.pattern.size(), LONGEST_PATTERN) << c.name;
        RunResult r = run_program("dbregex", {"-c", c.pattern, "people.dbf"}, options);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

}  // namespace
