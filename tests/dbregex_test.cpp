// dbregex end to end: field values as the matcher sees them, a few points of
// the dialect, -i, and a pattern that does not compile.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace
