// Every program on tables that other dBase software writes with other
// field descriptors: a dBase level 7 table and one with long character
// fields are listed, searched, counted, packed and zapped by their real
// fields, and a rewrite keeps their whole header.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

// The layouts serve twice, as the source of the files the programs run on and as the answer the
// tests compare against, so they are handed out const. The map goes through them in name order.
const std::map<std::string, TableLayout> &tables()
{
    static const std::map<std::string, TableLayout> t = [] {
        // The field's 65534 bytes and the deletion flag make a record of 65535 bytes, the most a
        // 16-bit record length can hold. The value fills the field and ends in its only y, so a
        // reader that stops short misses it.
        TableLayout longest = table_of({{"ALL", 'C', 65534}});
        longest.add({std::string(65533, 'x') + "y"});
        return std::map<std::string, TableLayout>{
            {"sig7.dbf", level7_table()},
            {"memo7.dbf", level7_table(0x8C)},
            {"clip.dbf", long_field_table()},
            {"longest.dbf", longest},
        };
    }();
    return t;
}

// An unknown name throws from at() instead of adding an empty table.
const TableLayout &table(const std::string &name)
{
    return tables().at(name);
}

// The listing line of record n (from 1).
std::string listing(const std::string &name, size_t n, char separator = ':')
{
    // Records are numbered from 1 in the output but from 0 in the layout: n = 4 lists records[3].
    return name + "(" + std::to_string(n) + ")= " + listed_record(table(name), n - 1, separator) + "\n";
}

// The name and its colon are filled to 13 places, so "clip.dbf:" gets four blanks before the two
// that stand ahead of the total. The second number leaves out the deleted records.
std::string tally_line(const std::string &name, long total, long kept)
{
    char line[128];
    snprintf(line, sizeof line, "%-13s  %5ld  (%5ld)\n", (name + ":").c_str(), total, kept);
    return line;
}

void put_tables(const TempDir &dir)
{
    for (const auto &[name, layout] : tables())
        dir.put(name, layout);
}

// The column heading is left out, since the tests expect it only under -v. A name longer than ten
// characters is not cut but pushes the rest of its line to the right.
const std::string LEVEL7_FIELDS = "ID          +         4         0\n"
                                  "CUSTOMER_SIGNATURE  C        24         0\n"
                                  "AMOUNT      N        10         2\n"
                                  "SIGNED_ON   @         8         0\n"
                                  "RATE        O         8         0\n"
                                  "VISITS      I         4         0\n";
// The width of 300 does not fit in one byte (300 = 256 + 44), and the field must still be listed
// with 0 decimals.
const std::string LONG_FIELDS = "NAME        C        10         0\n"
                                "NOTE        C       300         0\n"
                                "AGE         N         3         0\n"
                                "CITY        C         8         0\n";

} // namespace

TEST(OtherSoftware, ListedAndCountedByTheirRealFields)
{
    TempDir dir;
    put_tables(dir);
    const std::string column = "Field       Type  Width  Decimals\n";
    // A table named alone is listed without its name; several tables each get a line with theirs.
    const std::vector<ProgramCase> cases = {
        {"level 7", {"-v", "sig7.dbf"}, column + LEVEL7_FIELDS, "", 0},
        {"level 7 with a memo, long fields, the longest",
         {"memo7.dbf", "clip.dbf", "longest.dbf"},
         "memo7.dbf:\n" + LEVEL7_FIELDS + "clip.dbf:\n" + LONG_FIELDS + "longest.dbf:\n" +
             "ALL         C     65534         0\n",
         "", 0},
    };
    for (const ProgramCase &c : cases)
        expect_case("dbstruct", c, dir.path);
    expect_case("dbtally",
                {"counts", {"sig7.dbf", "memo7.dbf", "clip.dbf", "longest.dbf"},
                 tally_line("sig7.dbf", 6, 5) + tally_line("memo7.dbf", 6, 5) + tally_line("clip.dbf", 3, 2) +
                     tally_line("longest.dbf", 1, 1),
                 "", 0},
                dir.path);
    // Listing and counting must leave each file as it was, byte for byte.
    for (const auto &[name, layout] : tables())
        EXPECT_EQ(read_file(dir.file(name)), layout.bytes()) << name;
}

TEST(OtherSoftware, SearchedByTheirRealFields)
{
    TempDir dir;
    put_tables(dir);
    // The third record's NOTE: the deletion flag takes 1 byte and NAME 10, so the field starts at
    // byte 11 of the record and runs for 300.
    const std::string whole_note = table("clip.dbf").records[2].substr(1 + 10, 300);
    // Deleted records are searched too: under -i all 6 records of sig7.dbf match, though dbtally
    // counts only 5 as kept. The string "    100.25" is ten bytes long, the full width of AMOUNT.
    // A search that finds nothing ends with status 2, as the 301-byte string does, because a match
    // may not cross a field's border.
    const std::vector<ProgramCase> dbfind = {
        {"a level 7 field, deleted records too", {"-c", "Signature", "sig7.dbf", "memo7.dbf"},
         "sig7.dbf: 5\nmemo7.dbf: 5\n", "", 0},
        {"under -i", {"-ci", "signature", "sig7.dbf"}, "sig7.dbf: 6\n", "", 0},
        {"listed", {"Clark", "sig7.dbf"}, listing("sig7.dbf", 4), "", 0},
        {"the field after a level 7 name", {"-c", "    100.25", "sig7.dbf"}, "sig7.dbf: 1\n", "", 0},
        {"past byte 255 of a long field", {"WALKER", "clip.dbf"}, listing("clip.dbf", 1), "", 0},
        {"the fields after a long field", {"-c", " 42", "clip.dbf"}, "clip.dbf: 1\n", "", 0},
        {"the last field", {"-l", "HULL", "clip.dbf"}, "clip.dbf\n", "", 0},
        {"a string of 300 bytes, the whole field", {"-c", whole_note, "clip.dbf"}, "clip.dbf: 1\n", "", 0},
        {"301 bytes run into the next field", {"-c", whole_note + "1", "clip.dbf"}, "clip.dbf: 0\n", "", 2},
        {"the longest field, listed whole", {"-F", "|", "y", "longest.dbf"}, listing("longest.dbf", 1, '|'), "", 0},
    };
    for (const ProgramCase &c : dbfind)
        expect_case("dbfind", c, dir.path);
    // The anchors hold for one field's value, without its trailing blanks but with its leading
    // ones, hence the " *" before 42. Of the 3 records in clip.dbf one holds WALKER, so -v counts
    // the other 2, deleted or not.
    const std::vector<ProgramCase> dbregex = {
        {"anchored at a level 7 field's start", {"-c", "^Signature", "sig7.dbf"}, "sig7.dbf: 5\n", "", 0},
        {"at its value's end", {"-l", "Evans$", "sig7.dbf", "clip.dbf"}, "sig7.dbf\n", "", 0},
        {"a long value's end past byte 255", {"WALKER$", "clip.dbf"}, listing("clip.dbf", 1), "", 0},
        {"a match of the whole 300 bytes", {"-c", "^start =*END$", "clip.dbf"}, "clip.dbf: 1\n", "", 0},
        {"the fields after a long field", {"-c", "^ *42$", "clip.dbf"}, "clip.dbf: 1\n", "", 0},
        {"inverted", {"-vc", "WALKER", "clip.dbf"}, "clip.dbf: 2\n", "", 0},
        {"the longest field", {"-c", "^x*y$", "longest.dbf"}, "longest.dbf: 1\n", "", 0},
        {"the longest field, listed whole", {"xy", "longest.dbf"}, listing("longest.dbf", 1), "", 0},
    };
    for (const ProgramCase &c : dbregex)
        expect_case("dbregex", c, dir.path);
}

TEST(OtherSoftware, RewritesKeepTheWholeHeader)
{
    struct Row {
        // The arguments, output and status expected; the flag below picks the program and the
        // records that should remain.
        ProgramCase run;
        bool zap;
    };
    const Row rows[] = {
        {{"pack", {"-v", "sig7.dbf", "memo7.dbf", "clip.dbf"},
          "sig7.dbf:    \t6 -> 5\nmemo7.dbf:   \t6 -> 5\nclip.dbf:    \t3 -> 2\n", "", 0},
         false},
        {{"zap", {"-s", "sig7.dbf", "memo7.dbf", "clip.dbf"}, "", "", 0}, true},
    };
    for (const Row &row : rows) {
        // Each program gets fresh tables, so the zap starts from the full ones and not from what
        // the pack left.
        TempDir dir;
        put_tables(dir);
        const std::string program = row.zap ? "dbzap" : "dbpack";
        // A rewrite puts the day's date in the header. The day is taken before and after the run,
        // and either is accepted, so a run over midnight does not fail.
        struct tm before = local_today();
        expect_case(program, row.run, dir.path);
        struct tm after = local_today();
        for (const std::string name : {"sig7.dbf", "memo7.dbf", "clip.dbf"}) {
            SCOPED_TRACE(program + ": " + name);
            const TableLayout &t = table(name);
            // A pack keeps the undeleted records, a zap none.
            std::vector<std::string> kept = row.zap ? std::vector<std::string>{} : undeleted(t.records);
            std::string bytes = read_file(dir.file(name));
            if (bytes != rewritten_as(t, kept, &before).bytes()) {
                EXPECT_EQ(bytes, rewritten_as(t, kept, &after).bytes());
            }
        }
        // No deleted record is left after either program, so both numbers agree: 5 and 5 after the
        // pack, 0 and 0 after the zap.
        expect_case("dbtally", {"counted after " + program, {"sig7.dbf", "clip.dbf"},
                                tally_line("sig7.dbf", row.zap ? 0 : 5, row.zap ? 0 : 5) +
                                    tally_line("clip.dbf", row.zap ? 0 : 2, row.zap ? 0 : 2),
                                "", 0},
                    dir.path);
        // The fields must still be read from the rewritten header, even when no record follows it.
        expect_case("dbstruct", {"listed after " + program, {"sig7.dbf", "clip.dbf"},
                                 "sig7.dbf:\n" + LEVEL7_FIELDS + "clip.dbf:\n" + LONG_FIELDS, "", 0},
                    dir.path);
    }
}
