// The record search driver as both search programs run it, and what dbfind
// searches: listing, count and name lines, messages and exit statuses.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Kept as text because it is spliced into the expected output, and turned into a number only where
// the table is built. At 40000 the last record number and the count no longer fit a signed 16-bit
// integer.
const std::string BIG_SIZE = "40000";

// The tables are built once for the whole suite and shared by its tests, which run the programs
// with this directory as the working directory. The expected lines can therefore use bare file
// names. A change to one table here affects each case that names it.
class SearchPrograms : public ::testing::Test {
protected:
    static TempDir *dir;

    static void SetUpTestSuite()
    {
        dir = new TempDir;
        dir->put("people.dbf", people_table());
        TableLayout empty = people_table();
        empty.records.clear();
        dir->put("empty.dbf", empty);
        TableLayout truncated = people_table();
        // The table now claims five records while it still holds the three copied from
        // people_table(). The "short file" case expects a count of 3, not 5.
        truncated.record_count = 5;
        dir->put("trunc.dbf", truncated);
        // Record 1 has an x in both fields, which shows that a record with two matches is listed
        // and counted once. Record 2 has none.
        TableLayout twice = table_of({{"A", 'C', 6}, {"B", 'C', 6}});
        twice.add({"axb", "bxa"}).add({"no", "none"});
        dir->put("twice.dbf", twice);
        // The directory has to exist before a table is put into it on the next line.
        std::filesystem::create_directory(dir->file("sub"));
        dir->put("sub/t.dbf", twice);
        dir->put("nofields.dbf", table_of({}).add({}).add({}));
        // The explicit length 5 keeps the bytes behind the NUL; a plain literal would end at "ab".
        // The listing stops at the NUL and shows ab:zz, yet a dbfind search for "cd" still selects
        // the record.
        dir->put("nul.dbf", table_of({{"V", 'C', 6}, {"W", 'C', 3}}).add({std::string("ab\0cd", 5), "zz"}));
        dir->put("dash.dbf", table_of({{"T", 'C', 5}}).add({"a-5"}).add({"b"}));
        dir->put("a.dbf", table_of({{"P", 'C', 3}, {"Q", 'C', 3}}).add({"x", "y"}));
        dir->put("star.dbf", table_of({{"S", 'C', 4}}).add({"a*b"}).add({"ab"}));
        dir->put("hi.dbf", table_of({{"S", 'C', 6}}).add({"caf\xe9"}).add({"CAF\xc9"}));
        TableLayout big = table_of({{"C", 'C', 1}});
        // Adds 39999 records of "a", so that the single "b" added after the loop is record 40000
        // and its number can be checked.
        for (int n = 1; n < std::stoi(BIG_SIZE); n++)
            big.add({"a"});
        big.add({"b"});
        dir->put("big.dbf", big);
        // With its flag byte a record takes 41 bytes, so record 150 starts 149 * 41 = 6109 bytes
        // after the first one. The filler values have no lowercase x, so "x" selects records 1 and
        // 150 only. When the second read fails, record 1 has been listed and record 150 has not
        // been reached.
        TableLayout blocks = table_of({{"NAME", 'C', 40}});   // records past the first 4096-byte read
        for (int r = 1; r <= 200; r++)
            blocks.add({r == 1 || r == 150 ? "x" : "R" + std::to_string(r)});
        dir->put("blocks.dbf", blocks);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
};

TempDir *SearchPrograms::dir = nullptr;

// A listed record is the table name as given, the record number, and the field values joined by
// the separator, a colon by default. Trailing blanks are dropped, but the leading ones of a number
// stay, as in " 42".
const std::string PEOPLE_1 = "people.dbf(1)= SMITH:LEEDS: 42\n";
const std::string PEOPLE_2 = "people.dbf(2)= JONES:YORK:  7\n";
const std::string PEOPLE_3 = "people.dbf(3)= BROWN:HULL:100\n";
const std::string TWICE_1 = "twice.dbf(1)= axb:bxa\n";
const std::string BLOCKS_1 = "blocks.dbf(1)= x\n";
// Has no program name in front; the cases add "P: " themselves.
const std::string CANNOT_READ_BLOCKS = "cannot read `blocks.dbf': Input/output error\n";
// The first read of a table's stream passes, the next fails.
const std::string FAIL_SECOND_READ = "DBTOOLS_FAULT=fread:1";

// Cases that both programs answer alike; "P" in stderr stands for the program name.
std::vector<ProgramCase> driver_cases()
{
    // Each case gives a title, the arguments, the expected stdout, stderr and exit status, and,
    // where a read must fail, the environment. Status 0 means something was selected, 2 that every
    // table opened but nothing was selected, 3 that nothing was selected and a table could not be
    // opened, and 4 a bad option. A read error gives 5 even when another table has a match.
    return {
        {"several matching fields, listed once", {"x", "twice.dbf"}, TWICE_1, "", 0},
        {"deleted record listed with its number", {"JONES", "people.dbf"}, PEOPLE_2, "", 0},
        {"-v lists the records without a match", {"-v", "JONES", "people.dbf"}, PEOPLE_1 + PEOPLE_3, "", 0},
        {"-v with -c counts them", {"-vc", "JONES", "people.dbf"}, "people.dbf: 2\n", "", 0},
        {"table without fields selects nothing", {"x", "nofields.dbf"}, "", "", 2},
        {"table without fields under -v", {"-v", "x", "nofields.dbf"}, "nofields.dbf(1)= \nnofields.dbf(2)= \n", "", 0},
        {"-c writes 0 for every opened table", {"-c", "ZZZ", "people.dbf", "missing.dbf", "empty.dbf"},
         "people.dbf: 0\nempty.dbf: 0\n", "P: cannot open `missing.dbf'\n", 3},
        {"-l names a table once", {"-l", "O", "people.dbf", "twice.dbf"}, "people.dbf\n", "", 0},
        {"-c with -l", {"-c", "-l", "O", "people.dbf", "twice.dbf"}, "people.dbf: 2\npeople.dbf\ntwice.dbf: 0\n", "", 0},
        {"-F ab uses a", {"-F", "ab", "x", "twice.dbf"}, "twice.dbf(1)= axbabxa\n", "", 0},
        {"empty -F is the NUL byte", {"-F", "", "x", "twice.dbf"}, std::string("twice.dbf(1)= axb\0bxa\n", 22), "", 0},
        {"a later -F replaces an earlier", {"-F;", "x", "-F/", "twice.dbf"}, "twice.dbf(1)= axb/bxa\n", "", 0},
        {"-F -i x: the hyphen is the separator", {"-F", "-i", "x", "a.dbf"}, "a.dbf(1)= x-y\n", "", 0},
        {"names as given, directories included", {"x", "sub/t.dbf", "./sub/../twice.dbf"},
         "sub/t.dbf(1)= axb:bxa\n./sub/../twice.dbf(1)= axb:bxa\n", "", 0},
        {"a table given twice is searched twice", {"-c", "x", "twice.dbf", "twice.dbf"}, "twice.dbf: 1\ntwice.dbf: 1\n",
         "", 0},
        {"missing table, selection elsewhere: 0", {"x", "missing.dbf", "twice.dbf"}, TWICE_1,
         "P: cannot open `missing.dbf'\n", 0},
        {"missing table, nothing selected: 3", {"ZZZ", "people.dbf", "missing.dbf"}, "",
         "P: cannot open `missing.dbf'\n", 3},
        {"only missing tables: 3", {"x", "missing.dbf", "gone.dbf"}, "",
         "P: cannot open `missing.dbf'\nP: cannot open `gone.dbf'\n", 3},
        {"every table opened, nothing selected: 2", {"ZZZ", "people.dbf", "twice.dbf"}, "", "", 2},
        {"a NUL ends a listed value", {"zz", "nul.dbf"}, "nul.dbf(1)= ab:zz\n", "", 0},
        {"a pattern after -- may begin with -", {"--", "-5", "dash.dbf"}, "dash.dbf(1)= a-5\n", "", 0},
        {"without -- it is read as options", {"-5", "dash.dbf"}, "", "P: option unknown\n", 4},
        {"-F without its argument", {"x", "twice.dbf", "-F"}, "", "P: option unknown\n", 4},
        {"short file: the whole records are searched", {"-c", "", "trunc.dbf"}, "trunc.dbf: 3\n", "", 0},
        {"record " + BIG_SIZE + " numbered", {"b", "big.dbf"}, "big.dbf(" + BIG_SIZE + ")= b\n", "", 0},
        {"record " + BIG_SIZE + " counted", {"-c", "", "big.dbf"}, "big.dbf: " + BIG_SIZE + "\n", "", 0},
        {"a table of two blocks", {"x", "blocks.dbf"}, BLOCKS_1 + "blocks.dbf(150)= x\n", "", 0},
        {"a read error: the records before it stay listed", {"x", "blocks.dbf", "twice.dbf"}, BLOCKS_1 + TWICE_1,
         "P: " + CANNOT_READ_BLOCKS, 5, {FAIL_SECOND_READ}},
        {"a read error: no count line", {"-c", "x", "blocks.dbf", "twice.dbf"}, "twice.dbf: 1\n",
         "P: " + CANNOT_READ_BLOCKS, 5, {FAIL_SECOND_READ}},
        {"a read error: no name line", {"-l", "x", "blocks.dbf", "twice.dbf"}, "twice.dbf\n", "P: " + CANNOT_READ_BLOCKS,
         5, {FAIL_SECOND_READ}},
        {"a read error with nothing selected elsewhere", {"-c", "ZZZ", "blocks.dbf", "people.dbf"}, "people.dbf: 0\n",
         "P: " + CANNOT_READ_BLOCKS, 5, {FAIL_SECOND_READ}},
        {"a read error and a missing table", {"-v", "x", "blocks.dbf", "missing.dbf"}, "",
         "P: cannot read `blocks.dbf': Input/output error\nP: cannot open `missing.dbf'\n", 5,
         {"DBTOOLS_FAULT=fread:0"}},
    };
}

// Replaces only the P and keeps the colon and blank, so "P: option unknown" becomes "dbfind:
// option unknown". Text with several messages has each of them changed.
std::string with_progname(std::string text, const std::string &program)
{
    // The search restarts at the beginning each time, so it ends only because the inserted name
    // does not itself end in P. A program name that did would make this loop endless.
    for (size_t at; (at = text.find("P: ")) != std::string::npos;)
        text.replace(at, 1, program);
    return text;
}

TEST_F(SearchPrograms, DriverCasesInBothPrograms)
{
    for (const std::string program : {"dbfind", "dbregex"})
        for (ProgramCase c : driver_cases()) {
            // The case is a copy and the list is built again for each program, so the P is still
            // there to replace in the second round.
            c.err = with_progname(c.err, program);
            expect_case(program, c, dir->path);
        }
}

TEST_F(SearchPrograms, TooFewArgumentsAndWriteErrors)
{
    // Options do not count towards the required arguments: "-c x" is still a pattern without a
    // file, and gives the usage text on stderr with status 1.
    expect_case("dbfind", {"pattern only", {"-c", "x"}, "",
                           "dbfind  v1.2 - by the dbtools authors, April 1991.\n"
                           "usage: dbfind [-ivclh] [-F c] str file [files...]\n", 1}, dir->path);
    expect_case("dbregex", {"pattern only", {"x"}, "",
                            "dbregex  v1.0a - by the dbtools authors, April 1991.\n"
                            "usage: dbregex [-ivclh] [-F c] regex file [files...]\n", 1}, dir->path);
    for (const std::string program : {"dbfind", "dbregex"}) {
        // No record of people.dbf contains a lowercase x, so this run would normally print a count
        // of 0 and end with 2. The count line that cannot be written turns the status into 5.
        RunOptions full;
        full.cwd = dir->path;
        full.stdout_to_full = true;
        RunResult r = run_program(program, {"-c", "x", "people.dbf"}, full);
        EXPECT_EQ(r.err, program + ": write error: No space left on device\n");
        EXPECT_EQ(r.status, 5);
    }
}

TEST_F(SearchPrograms, DbfindSearchesTheRawBytesOfEachField)
{
    const std::string too_long(300, 'S');
    // These run with dbfind only, since they depend on the padding and the raw bytes of the
    // fields. The second record of people.dbf is marked deleted, so "*" would select it if the
    // flag byte were searched. "H     L" would have to run from the end of SMITH into the start of
    // LEEDS, which are separate fields.
    std::vector<ProgramCase> cases = {
        {"trailing blanks take part", {"SMITH ", "people.dbf"}, PEOPLE_1, "", 0},
        {"blanks alone", {"-c", "     ", "people.dbf"}, "people.dbf: 3\n", "", 0},
        {"leading blanks of numbers take part", {" 42", "people.dbf"}, PEOPLE_1, "", 0},
        {"two leading blanks", {"  7", "people.dbf"}, PEOPLE_2, "", 0},
        {"no match across fields", {"H     L", "people.dbf"}, "", "", 2},
        {"case matters without -i", {"smith", "people.dbf"}, "", "", 2},
        {"-i folds the letters", {"-i", "smith", "people.dbf"}, PEOPLE_1, "", 0},
        {"bytes above 127 match themselves", {"\xe9", "hi.dbf"}, "hi.dbf(1)= caf\xe9\n", "", 0},
        {"and are not folded under -i", {"-i", "caf\xe9", "hi.dbf"}, "hi.dbf(1)= caf\xe9\n", "", 0},
        {"the empty string selects every record", {"", "people.dbf", "nofields.dbf"}, PEOPLE_1 + PEOPLE_2 + PEOPLE_3,
         "", 0},
        {"the empty string under -v selects none", {"-v", "", "people.dbf"}, "", "", 2},
        {"* is never the deletion flag", {"*", "people.dbf", "star.dbf"}, "star.dbf(1)= a*b\n", "", 0},
        {"longer than the field", {"-c", "SMITH      ", "people.dbf"}, "people.dbf: 0\n", "", 2},
        {"longer than any field", {"-c", too_long, "people.dbf"}, "people.dbf: 0\n", "", 2},
        {"the bytes behind a NUL are searched", {"cd", "nul.dbf"}, "nul.dbf(1)= ab:zz\n", "", 0},
    };
    for (const ProgramCase &c : cases)
        expect_case("dbfind", c, dir->path);
}

// Records that cross the stream buffer's block edges, and occurrences that
// run from one record into the next: each record is judged by its own fields,
// numbered by its place, and listed whole, as a record-by-record search
// (computed here) finds them.
TEST_F(SearchPrograms, RecordsAcrossBlockEdgesAreSearchedOneByOne)
{
    // 1300 records of 7 bytes make 9100 bytes, more than two blocks of 4096. As 4096 is 585 * 7 +
    // 1, each further block edge falls one byte later within a record.
    constexpr int RECORDS = 1300;
    constexpr int WIDTH = 6;   // 7-byte records: no divisor of the block
    TableLayout t = table_of({{"V", 'C', WIDTH}});
    for (int r = 1; r <= RECORDS; r++) {
        // Record 1 gets "Ab919" and record 2 "aB838". A value has at most five characters, so the
        // six-byte field always ends in a blank, on which the blank patterns below rely. The
        // largest product, 1300 * 7919, fits a 32-bit int.
        std::string v = (r % 2 ? "Ab" : "aB") + std::to_string(r * 7919 % 1000);
        // Every fifth record is marked deleted, so both flag values occur next to the fields.
        t.add({v}, r % 5 ? ' ' : '*');
    }
    dir->put("edges.dbf", t);
    // Works out the listing and the count without the programs, from the records as the table
    // holds them.
    auto expected = [&](const std::string &pattern, bool fold, bool invert) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char may hold.
        auto up = [](std::string s) {
            for (char &ch : s)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            return s;
        };
        std::string listing;
        int count = 0;
        for (int r = 1; r <= RECORDS; r++) {
            // The first character of a stored record is its flag; the rest is the one field with
            // its padding. Record 5 is "*Ab595 " and leaves "Ab595 ".
            std::string field = t.records[size_t(r - 1)].substr(1);
            bool found = (fold ? up(field) : field).find(fold ? up(pattern) : pattern) != std::string::npos;
            // Skips a match under -v and a record without a match otherwise.
            if (found == invert)
                continue;
            count++;
            // Trailing blanks count for the search above but are cut from the listed value.
            listing += "edges.dbf(" + std::to_string(r) + ")= " + field.substr(0, field.find_last_not_of(' ') + 1) + "\n";
        }
        return std::make_pair(listing, count);
    };
    struct Search {
        std::vector<std::string> options;
        std::string pattern;
        // fold and invert tell the computed search what options tells the program, so they must
        // agree with it: -i goes with fold, -v with invert.
        bool fold, invert, both_programs;
    };
    // Two blanks truly occur only in records whose number is below 100, such as "Ab7   ". " A"
    // occurs in no field, since the A or a always comes first, and " " occurs in all of them, so
    // -v selects nothing. Both of these expect status 2.
    const std::vector<Search> searches = {
        {{}, "77", false, false, true},
        {{"-v"}, "3", false, true, true},
        {{"-i"}, "ab1", true, false, true},
        {{}, "  ", false, false, false},    // a record's last blanks and the next one's flag
        {{}, " A", false, false, false},    // a flag and the field after it
        {{"-v"}, " ", false, true, false},
    };
    for (const Search &s : searches)
        for (const std::string program : {"dbfind", "dbregex"}) {
            // The patterns with blanks are checked with dbfind alone.
            if (program == "dbregex" && !s.both_programs)
                continue;
            auto [listing, count] = expected(s.pattern, s.fold, s.invert);
            int status = count ? 0 : 2;
            std::vector<std::string> args = s.options, counted = s.options;
            args.insert(args.end(), {s.pattern, "edges.dbf"});
            // The same search is run again with -c, so the count is checked against the same
            // computed result as the listing.
            counted.insert(counted.end(), {"-c", s.pattern, "edges.dbf"});
            expect_case(program, {s.pattern, args, listing, "", status}, dir->path);
            expect_case(program, {s.pattern, counted, "edges.dbf: " + std::to_string(count) + "\n", "", status},
                        dir->path);
        }
}

}  // namespace
