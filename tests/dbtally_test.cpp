// dbtally: one line per table with the header's total and the undeleted count.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>

// Runs dbtally on small tables built in one temporary directory and compares its output, error
// text and exit status exactly. The tables are all written first, since the cases share them and
// name them by relative path. Each table sets the header's total against the records' flag bytes,
// so that the two printed counts are seen to come from different places.
TEST(Dbtally, Lines)
{
    TempDir dir;
    dir.put("people.dbf", people_table());           // 3 records, 1 deleted
    TableLayout empty = people_table();
    empty.records.clear();
    dir.put("empty.dbf", empty);
    TableLayout gone = people_table();
    for (std::string &r : gone.records)
        r[0] = '*';
    dir.put("gone.dbf", gone);
    TableLayout odd_flags = people_table();
    // The first byte of a record is its deletion flag. Only '*' means deleted, so a NUL and an 'X'
    // both count as undeleted and all 3 records do.
    odd_flags.records[0][0] = '\0';
    odd_flags.records[1][0] = 'X';
    dir.put("flags.dbf", odd_flags);
    TableLayout cut = people_table();
    // The total printed is the header's 10, while the undeleted count of 2 comes from the records
    // present.
    cut.record_count = 10;
    cut.trailer = "*BRO";
    dir.put("cut.dbf", cut);
    TableLayout trailer = people_table();
    // This byte after the last record must not be taken for a fourth, undeleted one.
    trailer.trailer = "\x1a";
    dir.put("eof.dbf", trailer);
    std::filesystem::create_directories(dir.file("a/long/directory"));
    dir.put("a/long/directory/name.dbf", people_table());
    TableLayout two_blocks = table_of({{"NAME", 'C', 40}});   // records past the first 4096-byte read
    // Every fourth record is deleted, 50 of 200, which leaves 150.
    for (int r = 1; r <= 200; r++)
        two_blocks.add({"R" + std::to_string(r)}, r % 4 ? ' ' : '*');
    dir.put("blocks.dbf", two_blocks);
    TableLayout header_only = table_of({{"X", 'C', 1}});
    header_only.record_count = 123456;
    dir.put("big.dbf", header_only);

    // The label with its colon fills 13 columns, then come two spaces and the total in 5; longer
    // labels or totals push the rest right. Faults count from 0, so fread:1 fails after a first
    // good read.
    const std::vector<ProgramCase> cases = {
        {"one table", {"people.dbf"}, "people.dbf:        3  (    2)\n", "", 0},
        {"empty", {"empty.dbf"}, "empty.dbf:         0  (    0)\n", "", 0},
        {"all deleted", {"gone.dbf"}, "gone.dbf:          3  (    0)\n", "", 0},
        {"odd flags count as undeleted", {"flags.dbf"}, "flags.dbf:         3  (    3)\n", "", 0},
        {"fewer records than counted", {"cut.dbf"}, "cut.dbf:          10  (    2)\n", "", 0},
        {"end-of-file byte", {"eof.dbf"}, "eof.dbf:           3  (    2)\n", "", 0},
        {"long label", {"a/long/directory/name.dbf"}, "a/long/directory/name.dbf:      3  (    2)\n", "", 0},
        {"label of exactly 13", {"./people.dbf"}, "./people.dbf:      3  (    2)\n", "", 0},
        {"wide counts", {"big.dbf"}, "big.dbf:       123456  (    0)\n", "", 0},
        {"twice", {"people.dbf", "people.dbf"}, "people.dbf:        3  (    2)\npeople.dbf:        3  (    2)\n", "", 0},
        {"missing only", {"none.dbf"}, "", "dbtally: cannot open `none.dbf'\n", 2},
        {"missing among others", {"none.dbf", "people.dbf", "nix"}, "people.dbf:        3  (    2)\n",
         "dbtally: cannot open `none.dbf'\ndbtally: cannot open `nix'\n", 0},
        {"two blocks", {"blocks.dbf"}, "blocks.dbf:      200  (  150)\n", "", 0},
        {"a read error: no line for that table", {"blocks.dbf", "people.dbf"}, "people.dbf:        3  (    2)\n",
         "dbtally: cannot read `blocks.dbf': Input/output error\n", 5, {"DBTOOLS_FAULT=fread:1"}},
        {"the first read fails", {"people.dbf", "people.dbf"}, "people.dbf:        3  (    2)\n",
         "dbtally: cannot read `people.dbf': Input/output error\n", 5, {"DBTOOLS_FAULT=fread:0"}},
        {"the header cannot be read", {"people.dbf"}, "", "dbtally: cannot open `people.dbf'\n", 2,
         {"DBTOOLS_FAULT=read:0"}},
        {"option after files", {"people.dbf", "-q"}, "", "dbtally: option unknown\n", 3},
        {"no argument", {}, "", "dbtally  v1.1a - by the dbtools authors, May 1991.\nusage: dbtally [-h] file [files...]\n", 1},
    };
    for (const ProgramCase &c : cases)
        expect_case("dbtally", c, dir.path);
    EXPECT_EQ(read_file(dir.file("people.dbf")), people_table().bytes());
}
