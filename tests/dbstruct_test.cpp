// dbstruct: one line per field, headings for several files, -v column line.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

// Writes four small tables into a temporary directory, then hands expect_case one dbstruct run
// after another, each with its arguments, expected output, error text and exit status. The
// headings follow the number of names given, not of files opened, so people.dbf keeps its heading
// when missing.dbf fails beside it.
TEST(Dbstruct, Listings)
{
    using namespace std::string_literals;
    TempDir dir;
    dir.put("people.dbf", people_table());
    // ELEVENCHARS has eleven characters and is listed as ELEVENCHAR, cut to ten.
    TableLayout wide = table_of({{"NAME", 'C', 20}, {"LONGNAME10", 'N', 200, 255}, {"ELEVENCHARS", 'M', 10}});
    dir.put("wide.dbf", wide);
    TableLayout none = table_of({});
    dir.put("none.dbf", none);
    // The expected line holds this NUL as a raw byte, so its literal needs the s suffix; a plain
    // literal would end there.
    TableLayout nul_type = table_of({{"T", '\0', 1}});
    dir.put("nul.dbf", nul_type);

    const std::string people = "NAME        C        10         0\n"
                               "CITY        C         8         0\n"
                               "AGE         N         3         0\n";
    const std::string column = "Field       Type  Width  Decimals\n";
    // One listed file is enough for status 0; 3 means none could be opened, 2 a bad option.
    const std::vector<ProgramCase> cases = {
        {"one file", {"people.dbf"}, people, "", 0},
        {"one file, verbose", {"-v", "people.dbf"}, column + people, "", 0},
        {"widths and decimals above 127, long names",
         {"wide.dbf"},
         "NAME        C        20         0\n"
         "LONGNAME10  N       200       255\n"
         "ELEVENCHAR  M        10         0\n",
         "", 0},
        {"no fields", {"none.dbf"}, "", "", 0},
        {"no fields, several files", {"-v", "none.dbf", "none.dbf"}, "none.dbf:\n" + column + "none.dbf:\n" + column, "", 0},
        {"type byte NUL", {"nul.dbf"}, "T           \0         1         0\n"s, "", 0},
        {"several files, verbose", {"people.dbf", "-v", "none.dbf"}, "people.dbf:\n" + column + people + "none.dbf:\n" + column, "", 0},
        {"first cannot be opened", {"missing.dbf", "people.dbf"}, "people.dbf:\n" + people,
         "dbstruct: cannot open `missing.dbf'\n", 0},
        {"missing only", {"missing.dbf"}, "", "dbstruct: cannot open `missing.dbf'\n", 3},
        {"bad option stops at once", {"-x", "-h"}, "", "dbstruct: unknown option\n", 2},
        {"option after --", {"--", "-v"}, "", "dbstruct: cannot open `-v'\n", 3},
        {"the header cannot be read", {"people.dbf", "none.dbf"}, "none.dbf:\n",
         "dbstruct: cannot open `people.dbf'\n", 0, {"DBTOOLS_FAULT=read:0"}},
    };
    for (const ProgramCase &c : cases)
        expect_case("dbstruct", c, dir.path);
}
