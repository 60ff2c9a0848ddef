// Damaged and odd table files, each run through all six programs: what each
// prints and ends with, and that no program changes a byte of a table unless
// it was asked to and could (then the exact bytes of the rewritten table).
#include "fifo_writer.h"
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <iostream>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Five characters, so the label "t.dbf:" is shorter than the 13 columns that the reports pad it
// to.
const std::string TABLE = "t.dbf";
// The reason dbpack and dbzap give for a table that the four reading programs still accept, as the
// cases with this text show.
const std::string NOT_A_TABLE = "not a dBase table";
// An ordinary character to both dbfind and dbregex, so one expected listing mostly serves for
// both. Of the people it is in JONES, YORK and BROWN, but not in SMITH of LEEDS, so a search that
// takes too much shows up.
const std::string PATTERN = "O";

// What the programs make of a table that opens.
struct Opened {
    // The listing and the count are kept apart because the listing is empty when nothing is found,
    // while the count is still printed, as "t.dbf: 0".
    std::string find, find_count;      // dbfind PATTERN, dbfind -c PATTERN
    std::string regex, regex_count;    // the same with dbregex
    std::string tally;
    std::string structure;
    // Taken from the header as it stands, even when it is negative or far above the number of
    // records in the file; dbtally and dbpack print this number and not the records found.
    int32_t count;                     // the header's record count
    // Whole records with their flag byte and any spare bytes, since a rewrite must carry them over
    // unchanged. It stays empty where the rewrite fails.
    std::vector<std::string> kept;     // the records dbpack keeps
    std::string rewrite_error;         // why dbpack and dbzap fail, "" when they succeed
};

// One table and what is expected of it. The layout is both the source of the file's bytes and the
// reference they are compared with afterwards.
struct DamagedCase {
    std::string name;
    TableLayout layout;
    std::optional<Opened> opened;      // none: no program opens the table
};

// The widths are minimums: a count of 2000000000 takes ten columns instead of five and pushes the
// rest to the right. Two longs of full length still fit in the 80 bytes.
std::string tally(long total, long undeleted)
{
    char line[80];
    snprintf(line, sizeof line, "%-13s  %5ld  (%5ld)\n", (TABLE + ":").c_str(), total, undeleted);
    return line;
}

// The second number is -1 when the pack failed, so a failed pack of three records reads "3 -> -1".
std::string pack_report(long before, long after)
{
    char line[80];
    snprintf(line, sizeof line, "%-13s\t%ld -> %ld\n", (TABLE + ":").c_str(), before, after);
    return line;
}

// The widths add up to 21, and the flag byte makes a record of 22 bytes. The cases below that cut
// the file or change the record length count from this.
const std::string PEOPLE_FIELDS = "NAME        C        10         0\n"
                                  "CITY        C         8         0\n"
                                  "AGE         N         3         0\n";
// Record 2 is the deleted one of the three, yet it is listed: the searches cover deleted records
// too, and only the tally and the pack tell them apart.
const std::string JONES = "t.dbf(2)= JONES:YORK:  7\n";
const std::string BROWN = "t.dbf(3)= BROWN:HULL:100\n";

// Applies one change to a fresh copy of the good table, so that each case differs from it only in
// what its lambda sets and no damage carries over to the next.
TableLayout people(std::function<void(TableLayout &)> change)
{
    TableLayout t = people_table();
    change(t);
    return t;
}

std::vector<DamagedCase> cases()
{
    const TableLayout base = people_table();
    // The second record is left out because it is deleted: a pack of the undamaged records keeps
    // just these two.
    const std::string r1 = base.records[0], r3 = base.records[2];
    // The first rows, with {} last, are refused by every program. The later ones open in spite of
    // the damage, and each expected result says how much can still be read.
    std::vector<DamagedCase> rows = {
        {"empty file", people([](TableLayout &t) { t.cut_at = 0; }), {}},
        {"header shorter than 32 bytes", people([](TableLayout &t) { t.cut_at = 31; }), {}},
        {"ends before the descriptors", people([](TableLayout &t) { t.cut_at = 32; }), {}},
        {"ends inside the descriptors", people([](TableLayout &t) { t.cut_at = 32 + 32 + 16; }), {}},
        {"header length 32", people([](TableLayout &t) { t.header_len = 32; }), {}},
        {"header length 0", people([](TableLayout &t) { t.header_len = 0; }), {}},
        {"header length 65535 over a short file",
         people([](TableLayout &t) {
             t.header_len = 65535;   // 2046 descriptors
             // The file has room for 124 whole descriptors after the first 32 bytes, (4000 - 32) /
             // 32, far fewer than the header length calls for.
             t.cut_at = 4000;
         }),
         {}},
        {"record length 0", people([](TableLayout &t) { t.record_len = 0; }), {}},
        {"record length smaller than the fields", people([](TableLayout &t) { t.record_len = 21; }), {}},
        {"255-byte fields past the record length",
         [] {
             // With the flag byte the two fields need 511 bytes, well past the 300 that the record
             // length is set to.
             TableLayout t = table_of({{"A", 'C', 255}, {"B", 'C', 255}});
             t.record_len = 300;
             return t;
         }(),
         {}},

        {"header length past the end of the file",
         people([](TableLayout &t) {
             t.header_len = 160;   // still three descriptors
             // The three descriptors end at byte 128 and can be listed, but the file stops before
             // the header does. No record can be reached, so the tally is 3 with 0 undeleted, and
             // a rewrite fails because there is no whole header to copy.
             t.cut_at = 150;
         }),
         Opened{"", "t.dbf: 0\n", "", "t.dbf: 0\n", tally(3, 0), PEOPLE_FIELDS, 3, {}, NOT_A_TABLE}},
        {"header counting 2 billion records over a short file",
         people([](TableLayout &t) { t.record_count = 2000000000; }),
         Opened{JONES + BROWN, "t.dbf: 2\n", JONES + BROWN, "t.dbf: 2\n", tally(2000000000, 2), PEOPLE_FIELDS,
                2000000000, {r1, r3}, ""}},
        {"header counting -2^31 records", people([](TableLayout &t) { t.record_count = INT32_MIN; }),
         Opened{"", "t.dbf: 0\n", "", "t.dbf: 0\n", tally(INT32_MIN, 0), PEOPLE_FIELDS, INT32_MIN, {}, NOT_A_TABLE}},
        {"last record cut short", people([](TableLayout &t) { t.cut_at = t.default_header_len() + 2 * 22 + 10; }),
         Opened{JONES, "t.dbf: 1\n", JONES, "t.dbf: 1\n", tally(3, 1), PEOPLE_FIELDS, 3, {r1}, ""}},
        {"stray flag bytes",
         people([](TableLayout &t) {
             // Only '*' marks a record as deleted. A flag of 0 or 0xFF therefore counts as
             // undeleted, and the pack keeps the record with that odd byte in place.
             t.records[0][0] = '\0';
             t.records[2][0] = '\xff';
         }),
         Opened{JONES + BROWN, "t.dbf: 2\n", JONES + BROWN, "t.dbf: 2\n", tally(3, 2), PEOPLE_FIELDS, 3,
                {std::string(1, '\0') + r1.substr(1), "\xff" + r3.substr(1)}, ""}},
        {"NUL bytes inside fields",   // dbfind searches past the NUL, dbregex and the listing stop there
         people([](TableLayout &t) { t.records[0].replace(1, 6, std::string("SM\0OTH", 6)); }),
         Opened{"t.dbf(1)= SM:LEEDS: 42\n" + JONES + BROWN, "t.dbf: 3\n", JONES + BROWN, "t.dbf: 2\n", tally(3, 2),
                PEOPLE_FIELDS, 3, {" SM" + std::string(1, '\0') + "OTH" + r1.substr(7), r3}, ""}},
        {"0x1A inside the records",
         people([](TableLayout &t) {
             // A 0x1A is the end mark only after the last record. As a flag byte or inside a field
             // it is data, so reading must go on past it to find record 3.
             t.records[0][0] = '\x1a';
             // Six bytes replace "BROWN" and one blank, so the record keeps its length and the
             // fields after it do not move.
             t.records[2].replace(1, 6, "BR\x1aOWN");
             t.trailer = "\x1a";
         }),
         Opened{JONES + "t.dbf(3)= BR\x1aOWN:HULL:100\n", "t.dbf: 2\n", JONES + "t.dbf(3)= BR\x1aOWN:HULL:100\n",
                "t.dbf: 2\n", tally(3, 2), PEOPLE_FIELDS, 3, {"\x1a" + r1.substr(1), " BR\x1aOWN" + r3.substr(7)}, ""}},
        {"FoxPro header: 263 blank bytes after the terminator",
         people([](TableLayout &t) {
             t.version = 0xF5;
             t.backlink = "";
         }),
         Opened{JONES + BROWN, "t.dbf: 2\n", JONES + BROWN, "t.dbf: 2\n", tally(3, 2), PEOPLE_FIELDS, 3, {r1, r3}, ""}},
        {"Visual FoxPro header: a database container path after the terminator",
         people([](TableLayout &t) {
             // The path lies between the descriptors and the first record, so the records must be
             // found from the header length and not from where the descriptors end. A rewrite has
             // to copy these bytes as well.
             t.version = 0x30;
             t.backlink = "..\\..\\data\\sales.dbc";
         }),
         Opened{JONES + BROWN, "t.dbf: 2\n", JONES + BROWN, "t.dbf: 2\n", tally(3, 2), PEOPLE_FIELDS, 3, {r1, r3}, ""}},
        {"spare record bytes after the last field, holding the pattern",
         people([](TableLayout &t) {
             // Five bytes more than the 22 that the fields use. SMITH's record now holds the
             // pattern outside any field and must still not be found, while the pack keeps the
             // spare bytes.
             t.record_len = 27;
             for (std::string &r : t.records)
                 r += "OOOOO";
         }),
         Opened{JONES + BROWN, "t.dbf: 2\n", JONES + BROWN, "t.dbf: 2\n", tally(3, 2), PEOPLE_FIELDS, 3,
                {r1 + "OOOOO", r3 + "OOOOO"}, ""}},
    };

    // The pattern in the last byte of one field and the first of another.
    const std::string as(254, 'A'), bs(254, 'B');
    // The largest width that a one-byte field length can hold, used twice, so that an offset or
    // length kept in too small a type would show. A record is 511 bytes long.
    TableLayout wide = table_of({{"A", 'C', 255}, {"B", 'C', 255}});
    wide.add({as + "O", ""}).add_deleted({"X", bs + "B"}).add({"", "O" + bs});
    // Record 2 is missing because it has no O, not because it is deleted. Blank fields print as
    // nothing, which leaves the bare colon after the first value and before the second.
    const std::string wide_found = "t.dbf(1)= " + as + "O:\n" + "t.dbf(3)= :O" + bs + "\n";
    rows.push_back({"field lengths of 255", wide,
                    Opened{wide_found, "t.dbf: 2\n", wide_found, "t.dbf: 2\n", tally(3, 2),
                           "A           C       255         0\nB           C       255         0\n", 3,
                           {wide.records[0], wide.records[2]}, ""}});

    // Empty fields stand at both ends of the record, around the only one with any width. They
    // still get their place in the listing, so JONES prints as ":JONES:".
    TableLayout hollow = table_of({{"E", 'C', 0}, {"NAME", 'C', 10}, {"Z", 'C', 0}});
    hollow.add({"", "SMITH"}).add({"", "JONES"});
    rows.push_back({"fields of length 0", hollow,
                    Opened{"t.dbf(2)= :JONES:\n", "t.dbf: 1\n", "t.dbf(2)= :JONES:\n", "t.dbf: 1\n", tally(2, 2),
                           "E           C         0         0\nNAME        C        10         0\n"
                           "Z           C         0         0\n",
                           2, hollow.records, ""}});
    return rows;
}

// The table as a successful rewrite and its close leave it: the header copy
// with the new count and the date, the records kept, nothing after them.
std::string rewritten(const TableLayout &layout, const std::vector<std::string> &kept, const struct tm &day)
{
    return rewritten_as(layout, kept, &day).bytes();
}

// One run of a program on the table, and the records it leaves in it
// (none: the table stays byte for byte as it was).
struct TableRun {
    ProgramCase run;
    std::string program;
    // An empty list is not the same as none: with an empty list the table must have been rewritten
    // with no records, as dbzap does, and with none it must not have been touched.
    std::optional<std::vector<std::string>> kept;
};

// Turns a case into the eight runs made on it, two for each search program and one for each of the
// others. The run's name is left empty here, and the caller adds it where it needs one.
std::vector<TableRun> runs_for(const DamagedCase &c)
{
    const std::string cannot_open = ": cannot open `" + TABLE + "'\n";
    // When no table opens, each program prints the same message after its own name and nothing on
    // standard output. The status is 3, except for dbtally, which ends with 2.
    if (!c.opened) {
        return {
            {{"", {PATTERN, TABLE}, "", "dbfind" + cannot_open, 3}, "dbfind", {}},
            {{"", {"-c", PATTERN, TABLE}, "", "dbfind" + cannot_open, 3}, "dbfind", {}},
            {{"", {PATTERN, TABLE}, "", "dbregex" + cannot_open, 3}, "dbregex", {}},
            {{"", {"-c", PATTERN, TABLE}, "", "dbregex" + cannot_open, 3}, "dbregex", {}},
            {{"", {TABLE}, "", "dbtally" + cannot_open, 2}, "dbtally", {}},
            {{"", {TABLE}, "", "dbstruct" + cannot_open, 3}, "dbstruct", {}},
            {{"", {"-v", TABLE}, "", "dbpack" + cannot_open, 3}, "dbpack", {}},
            {{"", {"-s", TABLE}, "", "dbzap" + cannot_open, 3}, "dbzap", {}},
        };
    }
    const Opened &o = *c.opened;
    // A search ends with 0 when it selected a record, else with 2.
    int find_status = o.find.empty() ? 2 : 0, regex_status = o.regex.empty() ? 2 : 0;
    // One reason serves dbpack and dbzap alike: the table can be rewritten by both or by neither.
    bool rewrites = o.rewrite_error.empty();
    std::string pack_error = rewrites ? "" : "dbpack: cannot pack `" + TABLE + "': " + o.rewrite_error + "\n";
    std::string zap_error = rewrites ? "" : "dbzap: cannot zap `" + TABLE + "': " + o.rewrite_error + "\n";
    using Kept = std::optional<std::vector<std::string>>;
    // The four programs that only read carry no kept records, so their runs also check that the
    // table is unchanged. A failed dbpack or dbzap ends with 5 and must leave the table alone as
    // well.
    return {
        {{"", {PATTERN, TABLE}, o.find, "", find_status}, "dbfind", {}},
        {{"", {"-c", PATTERN, TABLE}, o.find_count, "", find_status}, "dbfind", {}},
        {{"", {PATTERN, TABLE}, o.regex, "", regex_status}, "dbregex", {}},
        {{"", {"-c", PATTERN, TABLE}, o.regex_count, "", regex_status}, "dbregex", {}},
        {{"", {TABLE}, o.tally, "", 0}, "dbtally", {}},
        {{"", {TABLE}, o.structure, "", 0}, "dbstruct", {}},
        {{"", {"-v", TABLE}, pack_report(o.count, rewrites ? long(o.kept.size()) : -1), pack_error, rewrites ? 0 : 5},
         "dbpack", rewrites ? Kept(o.kept) : Kept()},
        {{"", {"-s", TABLE}, "", zap_error, rewrites ? 0 : 5}, "dbzap",
         rewrites ? Kept(std::vector<std::string>{}) : Kept()},
    };
}

TEST(Damaged, EveryProgramOnEveryDamagedTable)
{
    for (const DamagedCase &c : cases()) {
        TempDir dir;
        // Taken by value because the run is given its name below.
        for (TableRun r : runs_for(c)) {
            r.run.name = c.name + ": " + r.program + " " + testing::PrintToString(r.run.args);
            SCOPED_TRACE(r.run.name);
            // Written anew for each run, since dbpack and dbzap change the table and the next
            // program must start from the damaged one.
            std::string path = dir.put(TABLE, c.layout);
            // The rewritten header holds a date. Taking the day before and after the run allows
            // for a run that goes past midnight.
            struct tm before = local_today();
            expect_case(r.program, r.run, dir.path);
            struct tm after = local_today();
            std::string bytes = read_file(path);
            if (!r.kept) {
                // The expected bytes come from the layout, not from a copy of the file, so this
                // holds for cut files too.
                EXPECT_EQ(bytes, c.layout.bytes());
            } else if (bytes != rewritten(c.layout, *r.kept, before)) {
                // Reached only when the earlier day does not fit. The comparison above does not
                // report a failure, so a table dated on the later day still passes.
                EXPECT_EQ(bytes, rewritten(c.layout, *r.kept, after));
            }
            // The table is the only name left: a temporary file that stayed behind would fail
            // here, after a failed rewrite as well as after a good one.
            EXPECT_EQ(dir_entries(dir.path), std::set<std::string>{TABLE});
        }
    }
}

// Returns false when the path does not fit in the address or the system refuses, and the caller
// then leaves this kind out. The name that bind makes stays in the directory after the descriptor
// is closed.
bool make_socket(const std::string &path)
{
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    // The check above leaves room for the terminating NUL that is copied along.
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return bound;
}

// Files that are not regular files, under the table's name: no program opens
// one or waits on it, and each is left as it was. A link to a table is a table.
TEST(Damaged, OnlyARegularFileIsATable)
{
    constexpr unsigned HANG_SECONDS = 10;   // a program still running then has hung
    struct Kind {
        std::string name;
        std::function<bool(const TempDir &dir, const std::string &path)> make;  // false: not on this system
        // Compared with what lstat reports, so for a link it is the link's own type and not that
        // of its target.
        mode_t type;   // of the name itself
    };
    // Making a block device usually needs privileges, so in an ordinary run that kind is expected
    // to be left out.
    const Kind kinds[] = {
        {"FIFO", [](const TempDir &, const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO},
        {"directory", [](const TempDir &, const std::string &p) { return mkdir(p.c_str(), 0700) == 0; }, S_IFDIR},
        {"socket", [](const TempDir &, const std::string &p) { return make_socket(p); }, S_IFSOCK},
        {"block device",
         [](const TempDir &, const std::string &p) { return mknod(p.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0; },
         S_IFBLK},
        {"link to /dev/null", [](const TempDir &, const std::string &p) { return symlink("/dev/null", p.c_str()) == 0; },
         S_IFLNK},
        {"link to a FIFO",
         [](const TempDir &d, const std::string &p) {
             // The target is a relative name, which is looked up in the directory of the link, so
             // it finds the FIFO beside it.
             return mkfifo(d.file("fifo").c_str(), 0600) == 0 && symlink("fifo", p.c_str()) == 0;
         },
         S_IFLNK},
    };
    for (const Kind &kind : kinds) {
        TempDir dir;
        std::string path = dir.file(TABLE);
        if (!kind.make(dir, path)) {
            std::cout << "no " << kind.name << " on this system: left out\n";
            continue;
        }
        // Read after the kind is made, because a link to a FIFO puts two names in the directory
        // and the others one.
        const std::set<std::string> entries = dir_entries(dir.path);
        // A case without an opened part gives the "cannot open" results, which is what each of
        // these kinds must lead to.
        for (const TableRun &r : runs_for({kind.name, {}, {}})) {
            SCOPED_TRACE(kind.name + ": " + r.program + " " + testing::PrintToString(r.run.args));
            RunOptions options = in_dir(dir.path);
            // Opening a FIFO can block until the other end is opened. The alarm turns such a wait
            // into a failed status instead of a test that does not end.
            options.alarm_seconds = HANG_SECONDS;
            RunResult result = run_program(r.program, r.run.args, options);
            EXPECT_EQ(result.out, r.run.out);
            EXPECT_EQ(result.err, r.run.err);
            EXPECT_EQ(result.status, r.run.status);
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, kind.type);
            EXPECT_EQ(dir_entries(dir.path), entries);
        }
    }

    TempDir dir;
    dir.put("people.dbf", people_table());
    ASSERT_EQ(symlink("people.dbf", dir.file(TABLE).c_str()), 0);
    // The counterpart to the refusals: a link is followed when it leads to a regular file, and the
    // label is the name given, not the target's.
    expect_case("dbtally", {"link to a table", {TABLE}, tally(3, 2), "", 0}, dir.path);
}

// A FIFO is refused without being opened: a producer blocked opening it for
// writing, which the opening of a reader would let through to write into
// nothing, still waits after each program, named by the FIFO or a link to it.
TEST(Damaged, AProducerWaitingOnAFifoStaysWaiting)
{
    for (bool through_link : {false, true}) {
        TempDir dir;
        // The programs are given TABLE either way. It is the FIFO itself in the first round and a
        // link to it in the second.
        std::string fifo = dir.file(through_link ? "fifo" : TABLE);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (through_link) {
            ASSERT_EQ(symlink("fifo", dir.file(TABLE).c_str()), 0);
        }
        for (const TableRun &r : runs_for({"FIFO", {}, {}})) {
            SCOPED_TRACE((through_link ? "link to a FIFO: " : "FIFO: ") + r.program + " " +
                         testing::PrintToString(r.run.args));
            // A new producer for each run, so that every program is tested against one that is
            // known to be waiting.
            FifoWriter producer(fifo);
            // Without this the check after the run would prove nothing, as a producer that had not
            // reached its open could not be let through.
            ASSERT_TRUE(producer.waiting);
            expect_case(r.program, r.run, dir.path);
            EXPECT_FALSE(producer.released());
        }
    }
}

} // namespace
