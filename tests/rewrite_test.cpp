// The whole-table rewrites: resulting bytes, handle states, temporary names,
// and every failure point leaving the table as it was.
#include "dbtable.h"
#include "dbtable_private.h"
#include "fault_io.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The date the tests' db_close stamps: 5 March 2024.
constexpr unsigned char STAMP_YEAR = 124, STAMP_MONTH = 3, STAMP_DAY = 5;
// The same 124 as an int, for the calls that take the date as plain numbers: 1900 + 124 is 2024.
constexpr int STAMP_YEAR_SINCE_1900 = STAMP_YEAR;
constexpr uint16_t STREAM_BUFFER_SIZE = 4096;

// Each test runs with a fresh temporary directory as its current directory, so relative names such
// as "t.dbf" and the temporary files of a rewrite land there and can be listed. The armed faults,
// the date and the temporary name counter belong to the process, not to the fixture object, which
// is why they are set anew for each test.
class Rewrite : public testing::Test {
protected:
    TempDir dir;
    std::string home;

    void SetUp() override
    {
        fault_reset();
        // The date is set after the reset, and in the same order again where a test resets in the
        // middle and then compares the stamp. Without a fixed date the expected bytes would change
        // with the day the tests run.
        fault_set_today(STAMP_YEAR_SINCE_1900, STAMP_MONTH, STAMP_DAY);
        home = std::filesystem::current_path().string();
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        // Numbering starts over, so a test can name its temporary files exactly: the first is
        // TMP1.$$$, the next TMP2.$$$, however many names earlier tests used up.
        db_temp_name_restart(1);
    }
    void TearDown() override
    {
        // An EXPECT and not an ASSERT, so that the faults are still reset when the way back fails.
        // The test leaves the directory here, before dir is destroyed.
        EXPECT_EQ(chdir(home.c_str()), 0);
        fault_reset();
    }

    // The names directly in the test directory, or in sub below it; subdirectories appear as names
    // and are not entered. Tests compare the whole set, so a temporary file left behind shows up
    // as a name too many.
    std::set<std::string> entries(const std::string &sub = "") const
    {
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir.file(sub)))
            names.insert(e.path().filename().string());
        return names;
    }
};

// The table as a rewrite leaves it: the given records, nothing after them,
// the count, and the date (the old one before db_close, the stamp after).
TableLayout rewritten(const TableLayout &layout, std::vector<std::string> records, bool closed)
{
    // Zeroed first, since just three fields are filled in. tm_mon counts from 0, so March, 3 in
    // the header, is 2 here, while tm_year counts from 1900 like the header's year.
    struct tm stamp {};
    stamp.tm_year = STAMP_YEAR;
    stamp.tm_mon = STAMP_MONTH - 1;
    stamp.tm_mday = STAMP_DAY;
    return rewritten_as(layout, std::move(records), closed ? &stamp : nullptr);
}

// A table with every header byte of its own: version, reserved bytes, and
// two bytes between the descriptors and the records.
TableLayout odd_header_table(int records)
{
    TableLayout t = table_of({{"NAME", 'C', 10}, {"AGE", 'N', 3}});
    t.version = 0x83;
    t.year = 91;
    t.month = 6;
    t.day = 17;
    // Twenty characters, one for each of the header bytes 12 to 31, so a byte lost or moved in the
    // copy shows.
    t.reserved = "reserved bytes 12-31";
    t.after_descriptors = std::string("\r\x7f", 2);
    // A plain table has one byte after its descriptors, the 0x0D that ends them. This one has two,
    // so the records start one byte later than the default length says, and a rewrite that worked
    // the length out from the fields would put them in the wrong place.
    t.header_len = static_cast<uint16_t>(t.default_header_len() + 1);
    // Records 0, 3, 6 and so on carry the deletion star; of four records that is the first and the
    // last. The remainder by 1000 keeps AGE within its three digits.
    for (int i = 0; i < records; i++)
        t.add({"N" + std::to_string(i), std::to_string(i % 1000)}, i % 3 ? ' ' : '*');
    t.trailer = "\x1a";
    return t;
}

// After an operation that left the table alone: the handle stands on record
// at, unmodified, and reads it; the record buffer is freed, the table closed
// and found byte for byte as it was.
void expect_left_alone(DB *db, unsigned char *record, const TableLayout &layout, int32_t at)
{
    // The position is checked before the read, because reading moves the cursor on. at counts from
    // 1 while layout.records counts from 0, hence the at - 1 below. Neither db nor record may be
    // used by the caller afterwards.
    EXPECT_EQ(db_recno(db), at);
    EXPECT_EQ(db->modified, 0);
    EXPECT_NE(db_read_next(db, record), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record), db_record_len(db)),
              layout.records[static_cast<size_t>(at - 1)]);
    db_free_record(record);
    db_close(db);
    // Compared after the close, so that a header the close wrote by mistake would be caught too.
    EXPECT_EQ(read_file("t.dbf"), layout.bytes());
}

TEST_F(Rewrite, ZapLeavesTheHeaderCopyStampedAndCloseWritesNothingMore)
{
    // A table with 120 records, and one that is empty already: zapping the empty one still
    // succeeds and still stamps the date.
    for (int records : {120, 0}) {
        SCOPED_TRACE(records);
        TableLayout layout = odd_header_table(records);
        dir.put("t.dbf", layout);
        DB *db = db_open("t.dbf");
        ASSERT_TRUE(db);
        ASSERT_EQ(db_zap(db), 1);
        EXPECT_EQ(db_record_count(db), 0);
        EXPECT_EQ(db_recno(db), DB_EMPTY);
        // The handle counts as modified although the file already holds its final date and count.
        // The comparison before the close and the one after it together show that the zap wrote
        // the stamp and the close added nothing.
        EXPECT_EQ(db->modified, 1);
        EXPECT_EQ(read_file("t.dbf"), rewritten(layout, {}, true).bytes());
        // The file ends where the header does, so the 0x1A that followed the records is gone along
        // with them.
        EXPECT_EQ(read_file("t.dbf").size(), db_header_len(db));
        static char buffer[STREAM_BUFFER_SIZE];
        EXPECT_EQ(db_set_buffer(db, buffer, sizeof buffer), 0);  // a stream as fresh as after db_open
        db_close(db);
        EXPECT_EQ(read_file("t.dbf"), rewritten(layout, {}, true).bytes());
        EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
    }
}

// One table to pack and what must remain. result serves twice, as the value db_pack returns and as
// the record count the handle reports afterwards.
struct PackCase {
    std::string name;
    TableLayout layout;
    std::vector<std::string> kept;
    int32_t result;
};

std::vector<PackCase> pack_cases()
{
    std::vector<PackCase> cases;
    TableLayout none_deleted = table_of({{"NAME", 'C', 10}, {"AGE", 'N', 3}});
    none_deleted.add({"SMITH", "42"}).add({"JONES", "7"}).add({"BROWN", "100"});
    none_deleted.trailer = "\x1a";
    // With nothing to drop the pack still rewrites: the date is stamped and the trailing 0x1A
    // disappears.
    cases.push_back({"no record deleted", none_deleted, none_deleted.records, 3});

    TableLayout all_deleted = none_deleted;
    for (std::string &r : all_deleted.records)
        r[0] = '*';
    // A result of 0 is a success that kept no record; failure is -1. The cursor then stands at
    // DB_EMPTY and not at 1.
    cases.push_back({"every record deleted", all_deleted, {}, 0});

    TableLayout one_kept = people_table();
    // The second record of people_table is deleted to begin with, so starring the first leaves the
    // third alone.
    one_kept.records[0][0] = '*';
    cases.push_back({"one record kept", one_kept, {one_kept.records[2]}, 1});

    TableLayout odd_flags = people_table();
    // Just '*' marks a record as deleted. Another odd flag byte counts as not deleted and is
    // copied unchanged.
    odd_flags.records[0][0] = 'X';
    cases.push_back({"a flag neither blank nor star", odd_flags, {odd_flags.records[0], odd_flags.records[2]}, 2});

    TableLayout short_file = table_of({{"NAME", 'C', 10}, {"AGE", 'N', 3}});
    for (int i = 0; i < 8; i++)
        short_file.add({"R" + std::to_string(i), std::to_string(i)}, i == 2 || i == 5 ? '*' : ' ');
    // The header claims 10 records where 8 were added. A record takes 1 + 10 + 3 = 14 bytes, so
    // cutting 5 bytes off the end spoils the eighth and leaves seven whole ones. Of indexes 0 to
    // 6, numbers 2 and 5 are deleted, which leaves the five listed below. The count in the new
    // header has to come from what was copied, not from the old header.
    short_file.record_count = 10;
    short_file.cut_at = short_file.bytes().size() - 5;  // 7 records and part of the 8th
    std::vector<std::string> complete;
    for (int i : {0, 1, 3, 4, 6})
        complete.push_back(short_file.records[static_cast<size_t>(i)]);
    cases.push_back({"header counts more than the file holds", short_file, complete, 5});

    for (bool cut_short : {false, true}) {
        // 1001-byte records: a pack reads 261 of them per block, so the
        // table takes several blocks; 522 records end exactly at one.
        TableLayout wide = table_of({{"A", 'C', 250}, {"B", 'C', 250}, {"C", 'C', 250}, {"D", 'C', 250}});
        std::vector<std::string> undeleted_wide;
        // 522 is twice 261, so the file ends just where the second block does and a further read
        // finds nothing. 801 is three blocks of 261 and 18 more, so the last read returns less
        // than a full block.
        const int records = cut_short ? 801 : 522;
        for (int i = 0; i < records; i++) {
            std::string n = std::to_string(i);
            wide.add({"A" + n, "B" + n, "C" + n, "D" + n}, i % 7 ? ' ' : '*');
            // In the short case the last record, index 800, is not deleted (800 leaves 2 when
            // divided by 7) but is cut in half, so it must not be expected. That leaves 447 kept
            // of 522, and 685 kept of 801.
            if (i % 7 && (!cut_short || i < records - 1))
                undeleted_wide.push_back(wide.records.back());
        }
        // The header counts 100 records too many in both cases, so the end of the file and not the
        // count has to stop the pack. The 500 bytes cut below are less than one record, which
        // spoils the last one alone.
        wide.record_count = records + 100;
        if (cut_short)
            wide.cut_at = wide.bytes().size() - 500;
        int32_t kept = static_cast<int32_t>(undeleted_wide.size());
        cases.push_back({cut_short ? "several read blocks, the last record cut short" : "several read blocks",
                         wide, undeleted_wide, kept});
    }

    TableLayout half_appended = people_table();
    // The opposite of a count that is too high: here the count ends the records, and the 40 bytes
    // behind them are dropped even though they are in the file.
    half_appended.trailer = std::string(40, 'Z');
    cases.push_back({"bytes after the last counted record", half_appended,
                     {half_appended.records[0], half_appended.records[2]}, 2});
    return cases;
}

TEST_F(Rewrite, PackKeepsTheUndeletedRecordsInOrderAndNothingElse)
{
    for (const PackCase &c : pack_cases()) {
        SCOPED_TRACE(c.name);
        dir.put("t.dbf", c.layout);
        DB *db = db_open("t.dbf");
        ASSERT_TRUE(db);
        unsigned char *record = db_alloc_record(db);
        db_read_next(db, record);  // the pack starts from record 1 wherever the cursor stands
        ASSERT_EQ(db_pack(db), c.result);
        EXPECT_EQ(db_record_count(db), c.result);
        EXPECT_EQ(db_recno(db), c.result > 0 ? 1 : DB_EMPTY);
        EXPECT_EQ(db->modified, 1);
        // Compared while the handle is still open: the new table is under its name as soon as
        // db_pack returns, not first at the close.
        EXPECT_EQ(read_file("t.dbf"), rewritten(c.layout, c.kept, true).bytes());
        // The handle must now read from the new table. The old record buffer still fits, since a
        // pack leaves the record length alone. With no record kept there is nothing to read, so
        // that case is left out.
        if (c.result > 0) {
            ASSERT_NE(db_read_next(db, record), 0);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(record), db_record_len(db)), c.kept[0]);
        }
        db_free_record(record);
        db_close(db);
        EXPECT_EQ(read_file("t.dbf"), rewritten(c.layout, c.kept, true).bytes());
        EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
    }
}

// Another program appends to the table right after the rename, before the
// handle is closed (python3-dbf: the record, then the count): the close
// writes nothing, so the record stays counted. A record written through the
// handle after the rewrite is stamped on close as after any write.
TEST_F(Rewrite, CloseAfterARewriteLeavesAnotherProgramsAppendCounted)
{
    TableLayout layout = people_table();
    for (bool zap : {false, true}) {
        SCOPED_TRACE(zap ? "zap" : "pack");
        dir.put("t.dbf", layout);
        DB *db = db_open("t.dbf");
        ASSERT_TRUE(db);
        // The two calls report success differently: db_zap returns 1, db_pack the number of
        // records it kept, here 2.
        ASSERT_EQ(zap ? db_zap(db) : db_pack(db), zap ? 1 : 2);
        // The append goes on top of the stamped result, so its count is 1 after the zap and 3
        // after the pack. A close that wrote the handle's own count back would turn these into 0
        // and 2, and the added record would no longer be counted.
        TableLayout appended = rewritten(layout, zap ? std::vector<std::string>{} : undeleted(layout.records), true);
        appended.add({"ADDED", "X", "1"});
        write_file("t.dbf", appended.bytes());
        db_close(db);
        EXPECT_EQ(read_file("t.dbf"), appended.bytes());
    }

    dir.put("t.dbf", layout);
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    ASSERT_EQ(db_pack(db), 2);
    // The day moves on to 6 March, so that the stamp of the close can be told from the 5 March
    // that the pack wrote.
    fault_set_today(STAMP_YEAR_SINCE_1900, STAMP_MONTH, STAMP_DAY + 1);
    unsigned char *record = db_alloc_record(db);
    // Peeking leaves the cursor on record 1, so the write that follows replaces that same record.
    // Byte 0 of the buffer is the deletion flag; byte 1 is the first character of the first field.
    ASSERT_NE(db_peek(db, record), nullptr);
    record[1] = 'Z';
    ASSERT_NE(db_write(db, record), nullptr);
    db_free_record(record);
    db_close(db);
    TableLayout written = rewritten(layout, undeleted(layout.records), true);
    written.records[0][1] = 'Z';
    written.day = STAMP_DAY + 1;
    EXPECT_EQ(read_file("t.dbf"), written.bytes());
}

// The predicate is a plain function and its arguments carry no data of the caller's, so it reports
// through this variable. A test has to clear it before the pack.
std::vector<int32_t> cursors_seen;
int16_t note_cursor(DB *db, const unsigned char *)
{
    cursors_seen.push_back(db_recno(db));
    // Keeps every record, deleted ones included: the flag means nothing to a pack with a predicate
    // of its own, so all three records of people_table stay.
    return 1;
}

TEST_F(Rewrite, PredicateSeesEveryRecordWithTheCursorPastIt)
{
    dir.put("t.dbf", people_table());
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    // The cursor is first taken past the last record. If the pack went on from there, the
    // predicate would see no record at all.
    db_seek_record(db, DB_LAST);
    unsigned char *record = db_alloc_record(db);
    db_read_next(db, record);
    ASSERT_EQ(db_recno(db), DB_EOF);
    cursors_seen.clear();
    EXPECT_EQ(db_pack_if(db, note_cursor), 3);
    // Three calls, one for each record. While record 1 is judged the cursor is at 2, and while the
    // last one is judged it is at DB_EOF, as after an ordinary read of that record.
    EXPECT_EQ(cursors_seen, (std::vector<int32_t>{2, 3, DB_EOF}));
    db_free_record(record);
    db_close(db);
}

// A predicate of the caller's keeps what it selects, in order, over several
// read blocks, in runs of every length; the records kept one after another
// go out in one piece.
int16_t number_not_from_3(DB *, const unsigned char *record)
{
    // Byte 0 is the flag and byte 1 the letter, so byte 2 is the first digit of the number. Of 0
    // to 699 this drops 3, 30 to 39 and 300 to 399, 111 records, and keeps 589. The runs kept are
    // 0 to 2, 4 to 29, 40 to 299 and 400 to 699.
    return record[2] != '3';   // field A holds "A" and the record's number
}

TEST_F(Rewrite, PredicateKeepsWhatItSelectsInOrder)
{
    TableLayout wide = table_of({{"A", 'C', 250}, {"B", 'C', 250}, {"C", 'C', 250}, {"D", 'C', 250}});
    std::vector<std::string> selected;
    for (int i = 0; i < 700; i++) {
        const std::string n = std::to_string(i);
        // Some of the selected records are starred. They are expected to stay, star and all,
        // because the predicate alone decides.
        wide.add({"A" + n, "B" + n, "C" + n, "D" + n}, i % 11 ? ' ' : '*');
        if (n[0] != '3')
            selected.push_back(wide.records.back());
    }
    dir.put("t.dbf", wide);
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    EXPECT_EQ(db_pack_if(db, number_not_from_3), static_cast<int32_t>(selected.size()));
    db_close(db);
    EXPECT_EQ(read_file("t.dbf"), rewritten(wide, selected, true).bytes());
}

TEST_F(Rewrite, NullPredicateRewritesNothing)
{
    TableLayout layout = people_table();
    dir.put("t.dbf", layout);
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    unsigned char *record = db_alloc_record(db);
    db_read_next(db, record);
    // Taken after db_open, so that the comparison covers just the call under test: a null
    // predicate must not even create a temporary file.
    int opens = fault_calls(FAULT_OPEN);
    EXPECT_EQ(db_pack_if(db, nullptr), 3);
    EXPECT_EQ(fault_calls(FAULT_OPEN), opens);
    // The read above had moved the cursor on to record 2. A null predicate rewrites nothing, yet
    // it does put the cursor back on record 1, and it returns the unchanged count of 3.
    expect_left_alone(db, record, layout, 1);
    EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
}

// Descriptors 0 to 2 closed, as a program started without them has them:
// neither the table nor the new one that replaces it takes one, and a
// temporary file that cannot be moved off them is removed.
TEST_F(Rewrite, FilesStayOffTheStandardDescriptors)
{
    TableLayout layout = people_table();
    dir.put("t.dbf", layout);
    constexpr int SAVED_ABOVE = 10;
    int saved[3];
    for (int fd = 0; fd < 3; fd++) {
        // F_DUPFD_CLOEXEC picks the lowest free number from 10 upwards. A plain dup could hand
        // back one of the very descriptors this loop has just closed.
        saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, SAVED_ABOVE);
        close(fd);
    }
    // From here until the descriptors are restored nothing may be checked or printed, because a
    // failure message would have no standard output to go to. Results are therefore gathered in
    // variables, and the checks come after the loop that puts the descriptors back.
    DB *db = db_open("t.dbf");
    int opened_on = db ? fileno(db->stream) : -1;
    fault_arm(FAULT_DUP);   // the temporary file lands on 0 and cannot leave it
    int32_t failed = db ? db_pack(db) : 0;
    std::set<std::string> after_failure = entries();
    // The fault strikes once, so this second pack on the same handle goes through. It also shows
    // that the failed one left the handle usable.
    int32_t kept = db ? db_pack(db) : -1;
    int packed_on = db ? fileno(db->stream) : -1;
    bool standard_free = true;
    // F_GETFD fails on a closed descriptor, so this stays true only while none of the three is in
    // use, with the table still open.
    for (int fd = 0; fd < 3; fd++)
        standard_free = standard_free && fcntl(fd, F_GETFD) < 0;
    db_close(db);
    for (int fd = 0; fd < 3; fd++) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    ASSERT_NE(db, nullptr);
    EXPECT_GT(opened_on, 2);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(after_failure, std::set<std::string>{"t.dbf"});
    EXPECT_EQ(kept, 2);
    EXPECT_GT(packed_on, 2);
    EXPECT_TRUE(standard_free);
    EXPECT_EQ(read_file("t.dbf"), rewritten(layout, undeleted(layout.records), true).bytes());
}

TEST_F(Rewrite, TemporaryNamesPassOverTakenOnesAndWrap)
{
    // The first number is taken by a foreign file. The pack has to pass over it and leave its
    // contents alone, not overwrite it.
    write_file("TMP1.$$$", "someone else's");
    dir.put("t.dbf", people_table());
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    EXPECT_EQ(db_pack(db), 2);
    db_close(db);
    EXPECT_EQ(read_file("TMP1.$$$"), "someone else's");
    EXPECT_EQ(entries(), (std::set<std::string>{"TMP1.$$$", "t.dbf"}));
    EXPECT_STREQ(db_temp_name(), "TMP3.$$$");  // the pack took number 2
    // After 65535 the count goes back to 1 and not to 0. TMP1.$$$ exists, so the name after
    // TMP65535.$$$ is TMP2.$$$.
    db_temp_name_restart(65535);
    EXPECT_STREQ(db_temp_name(), "TMP65535.$$$");
    EXPECT_STREQ(db_temp_name(), "TMP2.$$$");  // 1 is taken
}

TEST_F(Rewrite, NewTableKeepsModeOwnerAndTheLinkItWasNamedBy)
{
    std::filesystem::create_directory(dir.file("data"));
    TableLayout layout = people_table();
    dir.put("data/real.dbf", layout);
    // The table is opened through a link in the current directory while the file itself lies in
    // data. Renaming the new table to the name that was given would replace the link and leave
    // data/real.dbf as it was, which the checks below would show.
    std::filesystem::create_symlink("data/real.dbf", "link.dbf");
    ASSERT_EQ(chmod("data/real.dbf", 0666), 0);  // wider than the umask lets a new file be
    // Giving a file to another user takes root, so owner and group are checked only when the test
    // runs as root. The mode is checked either way.
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown("data/real.dbf", 1234, 5678), 0);
    }
    DB *db = db_open("link.dbf");
    ASSERT_TRUE(db);
    ASSERT_EQ(db_pack(db), 2);
    db_close(db);
    EXPECT_TRUE(std::filesystem::is_symlink("link.dbf"));
    EXPECT_EQ(std::filesystem::read_symlink("link.dbf"), "data/real.dbf");
    EXPECT_EQ(read_file("data/real.dbf"), rewritten(layout, {layout.records[0], layout.records[2]}, true).bytes());
    struct stat st;
    ASSERT_EQ(stat("data/real.dbf", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"data", "link.dbf"}));
    EXPECT_EQ(entries("data"), std::set<std::string>{"real.dbf"});
}

TEST_F(Rewrite, CopyHeaderWritesANewFileOnly)
{
    TableLayout layout = odd_header_table(4);
    dir.put("t.dbf", layout);
    write_file("taken", "keep");
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    unsigned char *record = db_alloc_record(db);
    db_read_next(db, record);
    // The copy has the header with a count of zero and the table's old date, since no rewrite
    // stamped it; hence the false passed to rewritten.
    EXPECT_EQ(db_copy_header(db, "copy.dbf"), 1);
    EXPECT_EQ(read_file("copy.dbf"), rewritten(layout, {}, false).bytes());
    EXPECT_EQ(db_copy_header(db, "taken"), 0);
    // errno is looked at before the next file operation, which could overwrite it. An existing
    // file is refused and its contents stay.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file("taken"), "keep");
    expect_left_alone(db, record, layout, 2);
}

// One point at which a rewrite can fail. arm sets up one or two faults; error is the errno the
// caller must find afterwards, and reason the exact text for the user. zap_too is false for the
// steps that copy records, which a zap does not go through.
struct FailureCase {
    std::string name;
    std::function<void()> arm;
    int error;
    bool zap_too;   // the failure point lies on the zap's way as well
    std::string reason;
};

// The number after the kind of fault tells how many calls of that kind succeed first, so these
// cases depend on the order of calls in the rewrite. For fwrite, 0 is the header, 1 and 2 are the
// two records kept of people_table, which are not neighbours and so go out separately, and 3 is
// the count. A call added or moved in the rewrite means these numbers must be worked out again.
std::vector<FailureCase> failure_cases()
{
    // The first rename fails as if the table lay on another file system, which sends the rewrite
    // on to a copy beside the table. Cases on that path arm this together with a second fault. The
    // lambdas capture by value, because they outlive this function.
    auto across_file_systems = [] { fault_arm_errno(FAULT_RENAME, EXDEV); };
    // The number is fixed because the test restarts the counter for each case: the file in the
    // current directory takes 1, and the copy beside the table takes 2.
    const std::string temp = "TMP1.$$$ in the current directory", beside = "TMP2.$$$ beside the table";
    // A fault armed without an errno of its own fails with EIO.
    const std::string io = strerror(EIO);
    // The error is not always the one that was injected: a lease denied with EAGAIN means that
    // somebody has the table open for writing, and the caller gets EBUSY. In the last case the
    // final true makes the fault last, so that the second rename, that of the copy, fails as well.
    return {
        {"temporary file cannot be created", [] { fault_arm_errno(FAULT_OPEN, EACCES); }, EACCES, true,
         "cannot create " + temp + ": " + strerror(EACCES)},
        {"table cannot be examined", [] { fault_arm(FAULT_FSTAT); }, EIO, true, "cannot examine the table: " + io},
        {"table's name cannot be followed", [] { fault_arm(FAULT_REALPATH); }, EIO, true,
         "cannot follow its name: " + io},
        {"table is locked", [] { fault_arm_errno(FAULT_LOCK, EAGAIN); }, EAGAIN, true,
         "table is locked by another process"},
        {"table cannot be locked", [] { fault_arm_errno(FAULT_LOCK, ENOLCK); }, ENOLCK, true,
         std::string("cannot lock the table: ") + strerror(ENOLCK)},
        {"attributes cannot be read", [] { fault_arm(FAULT_FLISTXATTR); }, EIO, true,
         "cannot read its extended attributes: " + io},
        {"owner cannot be kept", [] { fault_arm_errno(FAULT_FCHOWN, EPERM); }, EPERM, true, "cannot keep its owner"},
        {"group cannot be kept", [] { fault_arm_errno(FAULT_FCHOWN, EPERM, 1); }, EPERM, true, "cannot keep its group"},
        {"owner cannot be kept at the last moment", [] { fault_arm_errno(FAULT_FCHOWN, EPERM, 2); }, EPERM, true,
         "cannot keep its owner"},
        {"mode cannot be set", [] { fault_arm(FAULT_FCHMOD); }, EIO, true, "cannot keep its mode: " + io},
        {"no stream to write with", [] { fault_arm(FAULT_DUP); }, EIO, true, "cannot write " + temp + ": " + io},
        {"header cannot be read", [] { fault_arm(FAULT_FREAD); }, EIO, true, "cannot read the table: " + io},
        {"header cannot be written whole", [] { fault_arm(FAULT_FWRITE); }, EIO, true,
         "cannot write " + temp + ": " + io},
        {"record 1 cannot be reached", [] { fault_arm(FAULT_FSEEK, 2); }, EIO, false, "cannot read the table: " + io},
        {"records cannot be read", [] { fault_arm(FAULT_PREAD_FD); }, EIO, false, "cannot read the table: " + io},
        {"record cannot be written whole", [] { fault_arm(FAULT_FWRITE, 1); }, EIO, false,
         "cannot write " + temp + ": " + io},
        {"last record cannot be written whole", [] { fault_arm(FAULT_FWRITE, 2); }, EIO, false,
         "cannot write " + temp + ": " + io},
        {"count cannot be written", [] { fault_arm(FAULT_FWRITE, 3); }, EIO, false, "cannot write " + temp + ": " + io},
        {"temporary file cannot be closed", [] { fault_arm(FAULT_FCLOSE); }, EIO, true,
         "cannot write " + temp + ": " + io},
        {"temporary file cannot be synced", [] { fault_arm(FAULT_FSYNC); }, EIO, true,
         "cannot sync " + temp + ": " + io},
        {"table's directory cannot be opened", [] { fault_arm(FAULT_OPEN, 1); }, EIO, true,
         "cannot open the table's directory: " + io},
        {"table's name cannot be looked up", [] { fault_arm(FAULT_FSTATAT); }, EIO, true,
         "cannot follow its name: " + io},
        {"new file cannot be looked up", [] { fault_arm(FAULT_FSTATAT, 1); }, EIO, true,
         "cannot examine " + temp + ": " + io},
        {"rename fails", [] { fault_arm(FAULT_RENAME); }, EIO, true, "cannot rename " + temp + " to the table's name: " + io},
        {"no file beside the table",
         [=] { across_file_systems(); fault_arm_errno(FAULT_OPEN, ENOSPC, 2); }, ENOSPC, true,
         "cannot create " + beside + ": " + strerror(ENOSPC)},
        {"copy beside cannot be read", [=] { across_file_systems(); fault_arm(FAULT_READ_FD); }, EIO, true,
         "cannot read " + temp + ": " + io},
        {"copy beside cannot be closed", [=] { across_file_systems(); fault_arm(FAULT_FCLOSE, 1); }, EIO, true,
         "cannot write " + beside + ": " + io},
        {"temporary file cannot be synced once it has the table's attributes", [] { fault_arm(FAULT_FSYNC, 1); },
         EIO, true, "cannot sync " + temp + ": " + io},
        {"copy beside cannot be synced", [=] { across_file_systems(); fault_arm(FAULT_FSYNC, 2); }, EIO, true,
         "cannot sync " + beside + ": " + io},
        {"copy beside cannot be synced once it has the table's attributes",
         [=] { across_file_systems(); fault_arm(FAULT_FSYNC, 3); }, EIO, true, "cannot sync " + beside + ": " + io},
        {"table cannot be opened again for reading", [] { fault_arm(FAULT_REOPEN); }, EIO, true,
         "cannot read the table: " + io},
        {"table is open for writing in another process", [] { fault_arm_errno(FAULT_SET_LEASE, EAGAIN); }, EBUSY,
         true, "table is open in another process"},
        {"no right to lease the table", [] { fault_arm_errno(FAULT_SET_LEASE, EACCES); }, EACCES, true,
         std::string("cannot take a lease on the table: ") + strerror(EACCES)},
        {"table cannot be leased", [] { fault_arm_errno(FAULT_SET_LEASE, ENOLCK); }, ENOLCK, true,
         std::string("cannot take a lease on the table: ") + strerror(ENOLCK)},
        {"lease cannot be looked at before the rename", [] { fault_arm(FAULT_GET_LEASE); }, EIO, true,
         "cannot take a lease on the table: " + io},
        {"inode flags cannot be read", [] { fault_arm(FAULT_GET_FLAGS); }, EIO, true,
         "cannot read its inode flags: " + io},
        {"inode flags of the new file cannot be read", [] { fault_arm(FAULT_GET_FLAGS, 1); }, EIO, true,
         "cannot keep its inode flags: " + io},
        {"owner cannot be kept, where no file without a name can be made",
         [] { fault_arm_errno(FAULT_UNNAMED, EOPNOTSUPP); fault_arm_errno(FAULT_FCHOWN, EPERM); }, EPERM, true,
         "cannot keep its owner"},
        {"copy beside cannot be renamed", [] { fault_arm_errno(FAULT_RENAME, EXDEV, 0, true); }, EXDEV, true,
         "cannot rename " + beside + " to the table's name: " + strerror(EXDEV)},
    };
}

TEST_F(Rewrite, EveryFailureLeavesTableHandleAndDirectoryAsTheyWere)
{
    TableLayout layout = people_table();
    for (const FailureCase &c : failure_cases())
        for (bool zap : {false, true}) {
            if (zap && !c.zap_too)
                continue;
            SCOPED_TRACE(c.name + (zap ? " (zap)" : " (pack)"));
            dir.put("t.dbf", layout);
            // Faults, call counts and temporary names start over for each case, so that an earlier
            // one cannot shift the numbers the next one relies on.
            fault_reset();
            db_temp_name_restart(1);
            DB *db = db_open("t.dbf");
            ASSERT_TRUE(db);
            unsigned char *record = db_alloc_record(db);
            db_read_next(db, record);
            // Armed only once the table is open and one record has been read, so that the fault
            // meets the rewrite and not the preparation.
            c.arm();
            // Cleared so that an errno left from the preparation cannot pass for the one the
            // rewrite has to set.
            errno = 0;
            if (zap)
                EXPECT_EQ(db_zap(db), 0);
            else
                EXPECT_EQ(db_pack(db), -1);
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(db_rewrite_reason(), c.reason);
            // The checks below read and close the table through the same calls. A fault still
            // armed, such as the lasting one on rename, must not reach them.
            fault_reset();
            EXPECT_EQ(db_record_count(db), 3);
            // One record had been read before the rewrite, so the cursor must still stand on
            // record 2 after the failure, whichever step failed.
            expect_left_alone(db, record, layout, 2);
            EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
        }
}

TEST_F(Rewrite, ReadErrorInALaterBlockFailsThePack)
{
    TableLayout layout = table_of({{"A", 'C', 250}, {"B", 'C', 250}});
    // Each record takes 1 + 250 + 250 = 501 bytes, together about a million, which does not fit in
    // one read block.
    for (int i = 0; i < 2000; i++)
        layout.add({"A" + std::to_string(i), "B"}, i % 2 ? ' ' : '*');
    dir.put("t.dbf", layout);
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    db_seek_record(db, 1500);
    // The first block is read and its kept records may already have gone into the temporary file
    // when the second read fails. That half-finished file must not replace the table.
    fault_arm(FAULT_PREAD_FD, 1);
    errno = 0;
    EXPECT_EQ(db_pack(db), -1);
    EXPECT_EQ(errno, EIO);
    // The read that failed was the last one: it is neither tried again nor taken for the end of
    // the file.
    EXPECT_EQ(fault_calls(FAULT_PREAD_FD), 2);
    fault_reset();
    expect_left_alone(db, db_alloc_record(db), layout, 1500);
    EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
}

TEST_F(Rewrite, RenameAcrossFileSystemsGoesThroughACopyBesideTheTable)
{
    TableLayout layout = people_table();
    dir.put("t.dbf", layout);
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    fault_arm_errno(FAULT_RENAME, EXDEV);
    ASSERT_EQ(db_pack(db), 2);
    // The first rename failed and the second moved the copy into place. The fault strikes once, so
    // the test needs no second file system.
    EXPECT_EQ(fault_calls(FAULT_RENAME), 2);
    EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
    unsigned char *record = db_alloc_record(db);
    ASSERT_NE(db_read_next(db, record), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record), db_record_len(db)), layout.records[0]);
    db_free_record(record);
    db_close(db);
    EXPECT_EQ(read_file("t.dbf"), rewritten(layout, {layout.records[0], layout.records[2]}, true).bytes());
}

// Runs body as the unprivileged user nobody: in a child when the test runs as
// root, else in the test itself. "" when it ran, else why it could not.
std::string as_unprivileged(const std::string &dir, const std::function<void()> &body)
{
    if (geteuid() != 0) {
        body();
        return "";
    }
    const struct passwd *nobody = getpwnam("nobody");
    if (!nobody)
        return "there is no user nobody to run as";
    // lchown changes a link itself and not what it points to. The contents are handed over as well
    // as the directory, so that nobody can open the table for writing and the directory mode alone
    // stands in the way.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid);
    if (chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        return "cannot give the test directory to nobody";
    // A status apart from 0 and 1, so that the parent can tell a child that could not change its
    // user from one whose checks passed or failed.
    constexpr int CANNOT_DROP = 99;
    pid_t pid = fork();
    if (pid == 0) {
        // The groups go first and the user id last: once the process is no longer root it may not
        // change its groups any more. Setting the real, effective and saved ids together leaves no
        // way back to root.
        if (setgroups(0, nullptr) != 0 || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            _exit(CANNOT_DROP);
        body();
        // _exit ends the child without running destructors, so it does not clean up the directory
        // the parent still needs. Failures recorded in the child do not reach the parent's test
        // result; the exit status carries them over.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_DROP)
        return "cannot become the user nobody";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as nobody: status " << status;
    return "";
}

TEST_F(Rewrite, CurrentDirectoryThatCannotBeWritten)
{
    TableLayout layout = people_table();
    dir.put("t.dbf", layout);
    std::filesystem::create_directory("ro");
    // Mode 0555 takes the write permission from the owner too, so no file can be created here even
    // by the user the directory is given to.
    ASSERT_EQ(chmod("ro", 0555), 0);
    std::string why_not = as_unprivileged(dir.path, [&] {
        ASSERT_EQ(chdir(dir.file("ro").c_str()), 0);
        DB *db = db_open("../t.dbf");
        ASSERT_TRUE(db);
        EXPECT_EQ(db_zap(db), 0);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(db_rewrite_reason(), "cannot create TMP1.$$$ in the current directory: " + std::string(strerror(EACCES)));
        EXPECT_EQ(db_pack(db), -1);
        // The failed zap used up number 1 although no file was made, so the pack reports TMP2.$$$.
        EXPECT_EQ(db_rewrite_reason(), "cannot create TMP2.$$$ in the current directory: " + std::string(strerror(EACCES)));
        db_close(db);
        // Needed when the test does not run as root: the body then runs in the test process
        // itself, whose current directory has to be put back.
        EXPECT_EQ(chdir(dir.path.c_str()), 0);
    });
    if (!why_not.empty())
        GTEST_SKIP() << why_not << ": permissions do not stop root, and the fault cases stand in";
    EXPECT_EQ(read_file(dir.file("t.dbf")), layout.bytes());
    EXPECT_TRUE(entries("ro").empty());
}

TEST_F(Rewrite, TableChangedSinceItWasOpenedIsRefused)
{
    TableLayout layout = people_table();
    TableLayout appended = layout;
    appended.add({"ADDED", "X", "1"});
    for (bool zap : {false, true}) {
        SCOPED_TRACE(zap ? "zap" : "pack");
        dir.put("t.dbf", layout);
        DB *db = db_open("t.dbf");
        ASSERT_TRUE(db);
        // The handle was opened on three records and the file now holds four. Going on would drop
        // a record the handle knows nothing of, so the rewrite must notice the difference and
        // refuse.
        dir.put("t.dbf", appended);   // another program appends a record, the file stays the same file
        long result = zap ? db_zap(db) : db_pack(db);
        EXPECT_EQ(result, zap ? 0 : -1);
        EXPECT_EQ(db_rewrite_reason(), std::string("table changed while it was being rewritten"));
        db_close(db);
        EXPECT_EQ(read_file("t.dbf"), appended.bytes());
        EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
    }
}

TEST_F(Rewrite, WhatIsNotPlausiblyADbaseTableIsRefusedBeforeAnythingIsWritten)
{
    const unsigned char dbase_versions[] = {0x02, 0x03, 0x04, 0x05, 0x07, 0x30, 0x31, 0x32, 0x43, 0x63,
                                            0x7B, 0x83, 0x87, 0x8B, 0x8C, 0xCB, 0xE5, 0xF5, 0xFB};
    struct Case {
        std::string name;
        TableLayout layout;
        bool refused;
    };
    std::vector<Case> cases;
    for (unsigned char v : dbase_versions) {
        TableLayout t = people_table();
        t.version = v;
        cases.push_back({"version " + std::to_string(v), t, false});
    }
    // The character is turned into an int because the values of the list must have one common
    // type; v narrows each back to a byte.
    for (unsigned char v : {0x00, 0x01, 0x06, int('#'), 0xFF}) {
        TableLayout t = people_table();
        t.version = v;
        cases.push_back({"version " + std::to_string(v), t, true});
    }
    TableLayout negative = people_table();
    negative.record_count = -5;
    cases.push_back({"a negative record count over whole records", negative, true});
    TableLayout beyond = people_table();
    // Three descriptors need 32 + 3 * 32 + 1 = 129 bytes. A length of 160 leaves room behind them
    // but not enough for a fourth with the end mark. The file is cut at 159, one byte short of the
    // header it claims.
    beyond.header_len = 160;   // still three descriptors
    beyond.cut_at = 159;
    cases.push_back({"a header length beyond the end of the file", beyond, true});
    // The boundary that must still be accepted: the header ends exactly at the end of the file and
    // there are no records. A pack of it returns 0, which is a success.
    TableLayout header_only = table_of({{"NAME", 'C', 10}});
    cases.push_back({"a header length that is the whole file", header_only, false});
    for (const Case &c : cases)
        for (bool zap : {false, true}) {
            SCOPED_TRACE(c.name + (zap ? " (zap)" : " (pack)"));
            dir.put("t.dbf", c.layout);
            fault_reset();
            DB *db = db_open("t.dbf");
            ASSERT_TRUE(db);
            int opens = fault_calls(FAULT_OPEN);
            long result = zap ? db_zap(db) : db_pack(db);
            EXPECT_EQ(result, c.refused ? (zap ? 0 : -1) : (zap ? 1 : long(undeleted(c.layout.records).size())));
            // A rewrite that succeeds leaves the reason empty, so a message from an earlier
            // refusal does not linger.
            EXPECT_EQ(db_rewrite_reason(), std::string(c.refused ? "not a dBase table" : ""));
            if (c.refused) {
                EXPECT_EQ(errno, EINVAL);
                EXPECT_EQ(fault_calls(FAULT_OPEN), opens);   // not even a temporary file
                EXPECT_EQ(db->modified, 0);
            }
            db_close(db);
            if (c.refused) {
                EXPECT_EQ(read_file("t.dbf"), c.layout.bytes());
            }
            EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
        }
}

// Used as a bare number in chown and in access lists, which need no account of that id on the
// machine.
constexpr uint32_t NOBODY_UID = 65534;

TEST_F(Rewrite, NewTableCarriesAccessListsAndExtendedAttributes)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> table;   // the table's attributes
        bool inherit;        // the current directory gives new files an access list
        bool beside;         // the rename crosses file systems: a copy beside the table
    };
    const std::string acl = access_list_for(NOBODY_UID);
    const Case cases[] = {
        {"an access list and a user attribute", {{ACCESS_ACL, acl}, {"user.origin", "ledger"}}, false, false},
        {"the same through a copy beside the table", {{ACCESS_ACL, acl}, {"user.origin", "ledger"}}, false, true},
        {"none, where new files inherit an access list", {}, true, false},
        {"a user attribute, where new files inherit an access list", {{"user.origin", "x"}}, true, true},
    };
    TableLayout layout = people_table();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directory(dir.file("data"));
        dir.put("data/t.dbf", layout);
        std::string table = dir.file("data/t.dbf");
        for (const auto &[name, value] : c.table)
            ASSERT_EQ(setxattr(table.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
        if (c.inherit) {
            // Set after the table was written, so that the table itself inherits nothing. Both
            // directories get it because the temporary file is made in the current one and the
            // copy, when there is one, in data.
            ASSERT_EQ(setxattr(dir.path.c_str(), DEFAULT_ACL, acl.data(), acl.size(), 0), 0);
            ASSERT_EQ(setxattr(dir.file("data").c_str(), DEFAULT_ACL, acl.data(), acl.size(), 0), 0);
        }
        struct stat before, after;
        ASSERT_EQ(stat(table.c_str(), &before), 0);
        DB *db = db_open("data/t.dbf");
        ASSERT_TRUE(db);
        if (c.beside)
            fault_arm_errno(FAULT_RENAME, EXDEV);
        EXPECT_EQ(db_pack(db), 2);
        EXPECT_EQ(db_rewrite_reason(), std::string());
        db_close(db);
        // The whole set is compared, so an access list the new file inherited from its directory
        // fails the test just as a lost attribute does.
        EXPECT_EQ(attributes_of(table), c.table);
        ASSERT_EQ(stat(table.c_str(), &after), 0);
        // With an access list present the group bits of the mode show its mask, so setting mode
        // and list in the wrong order could change one through the other.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(entries("data"), std::set<std::string>{"t.dbf"});
        // The current directory is shared by the cases, and its default list would otherwise reach
        // the files of the next one. Where none was set the call fails, which does not matter. The
        // list on data goes with the directory.
        removexattr(dir.path.c_str(), DEFAULT_ACL);
        std::filesystem::remove_all(dir.file("data"));
    }
}

TEST_F(Rewrite, SignalActionsComeBackAfterARewrite)
{
    dir.put("t.dbf", people_table());
    struct sigaction ignore {};
    // An action other than the default, so that a rewrite that merely reset SIGINT to the default
    // would be caught.
    ignore.sa_handler = SIG_IGN;
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGINT, &ignore, &before), 0);
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    ASSERT_EQ(db_zap(db), 1);
    db_close(db);
    struct sigaction now;
    // Puts the action from before the test back and, in the same call, fetches the one the rewrite
    // left in place.
    sigaction(SIGINT, &before, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigaction(SIGIO, nullptr, &now);   // taken for the lease while the table was rewritten
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Where the file system grants no leases, a rewrite goes on with its other
// checks; set-ID bits are then not given to a copy handed to another user,
// which could not be guarded meanwhile.
TEST_F(Rewrite, WhereNoLeaseIsGrantedTheRewriteGoesOnButKeepsNoSetIdBitsUnguarded)
{
    TableLayout layout = people_table();
    struct Case {
        std::string name;
        bool others;     // the table is another user's
        mode_t mode;
        std::string reason;
    };
    // The packer's own table comes first: the file is written over and not made anew, so after the
    // later cases it belongs to the other user.
    const Case cases[] = {
        {"the packer's own table", false, 02644, ""},
        {"another user's table", true, 0644, ""},
        {"another user's table with the set-group-ID bit", true, 02644,
         std::string("cannot keep its set-ID bits safely: ") + strerror(EINVAL)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.others && geteuid() != 0)
            GTEST_SKIP() << "tables of other users need root to make";
        dir.put("t.dbf", layout);
        if (c.others) {
            ASSERT_EQ(chown("t.dbf", NOBODY_UID, NOBODY_UID), 0);
        }
        // The mode is set after the owner, because chown can clear set-ID bits.
        ASSERT_EQ(chmod("t.dbf", c.mode), 0);
        fault_reset();
        // The reset comes before the date again, since two of the cases compare the stamped bytes.
        fault_set_today(STAMP_YEAR_SINCE_1900, STAMP_MONTH, STAMP_DAY);
        DB *db = db_open("t.dbf");
        ASSERT_TRUE(db);
        // EINVAL is what a file system without leases answers. The fault lasts, so that a second
        // request is refused like the first.
        fault_arm_errno(FAULT_SET_LEASE, EINVAL, 0, true);
        EXPECT_EQ(db_pack(db), c.reason.empty() ? 2 : -1);
        EXPECT_EQ(db_rewrite_reason(), c.reason);
        // The packer's own table leads to one request for a lease, a table of another user to two,
        // whether or not set-ID bits are involved.
        EXPECT_EQ(fault_calls(FAULT_SET_LEASE), c.others ? 2 : 1);
        db_close(db);
        EXPECT_EQ(read_file("t.dbf"),
                  c.reason.empty() ? rewritten(layout, undeleted(layout.records), true).bytes() : layout.bytes());
        struct stat st;
        ASSERT_EQ(stat("t.dbf", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
    }
}

// Takes cap out of the effective capabilities of this process.
bool drop_capability(int cap)
{
    // The 0 stands for the calling process. Version 3 splits the capabilities over two 32-bit
    // words, so the data is an array.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // cap / 32 picks the word and cap % 32 the bit in it: CAP_LEASE is 28, so bit 28 of word 0.
    // The sets are read first and written back whole, which leaves the other capabilities as they
    // were.
    data[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// Only a file's owner, or a process with CAP_LEASE, may lease it: root
// without CAP_LEASE packing another user's table cannot learn whether it is
// open elsewhere, and is refused; its own table it packs.
TEST_F(Rewrite, WithoutTheRightToLeaseTheTableTheRewriteIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "tables of other users need root to make";
    TableLayout layout = people_table();
    dir.put("theirs.dbf", layout);
    dir.put("mine.dbf", layout);
    ASSERT_EQ(chown("theirs.dbf", NOBODY_UID, NOBODY_UID), 0);
    constexpr int CANNOT_DROP = 99;
    // The capability is given up in a child, so that the tests that follow still have it.
    pid_t pid = fork();
    if (pid == 0) {
        if (!drop_capability(CAP_LEASE))
            _exit(CANNOT_DROP);
        for (const char *name : {"theirs.dbf", "mine.dbf"}) {
            DB *db = db_open(name);
            // An EXPECT and not an ASSERT: an ASSERT would return from the test body, and the
            // child would go on as a second test program instead of ending at _exit.
            EXPECT_TRUE(db);
            if (!db)
                continue;
            bool theirs = name[0] == 't';
            EXPECT_EQ(db_pack(db), theirs ? -1 : 2) << name;
            EXPECT_EQ(db_rewrite_reason(),
                      theirs ? std::string("cannot take a lease on the table: ") + strerror(EACCES) : std::string());
            db_close(db);
        }
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_DROP)
        GTEST_SKIP() << "cannot give up CAP_LEASE";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "without CAP_LEASE: status " << status;
    EXPECT_EQ(read_file("theirs.dbf"), layout.bytes());
    EXPECT_EQ(read_file("mine.dbf"), rewritten(layout, undeleted(layout.records), true).bytes());
    EXPECT_EQ(entries(), (std::set<std::string>{"mine.dbf", "theirs.dbf"}));
}

// Gives -1 when the file cannot be opened or its file system knows no such flags. Opening for
// reading is enough for the request.
int inode_flags_of(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    int flags = -1;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    if (fd >= 0)
        close(fd);
    return flags;
}

// The request replaces the whole set of flags, so callers that want to add one pass the current
// flags with it.
bool set_inode_flags(const std::string &path, int flags)
{
    int fd = open(path.c_str(), O_RDONLY);
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// Which of the flags the file system of dir keeps on a file (a tmpfs keeps
// some only); "" in *why when it keeps any.
int flags_kept_in(const std::string &dir, int wanted, std::string *why)
{
    std::string probe = dir + "/probe";
    write_file(probe, "");
    int kept = 0;
    int base = inode_flags_of(probe);
    // Each wanted flag is tried alone and read back, because a file system may accept the request
    // and still drop the flag. One that is refused does not keep the others from being counted.
    for (int bit = 1; bit; bit <<= 1)
        if ((wanted & bit) && base >= 0 && set_inode_flags(probe, base | bit) && (inode_flags_of(probe) & bit)) {
            kept |= bit;
            // Taken off again before the next flag is tried and before the probe is removed: an
            // immutable file can be neither changed nor deleted.
            set_inode_flags(probe, base);
        }
    std::filesystem::remove(probe);
    *why = kept ? "" : "the file system of " + dir + " keeps none of the flags wanted";
    return kept;
}

// Clears the inode flags of a file when it goes, so that it can be removed.
struct FlagsCleared {
    std::string path;
    ~FlagsCleared() { set_inode_flags(path, 0); }
};

TEST_F(Rewrite, NewTableCarriesTheInodeFlags)
{
    std::string why;
    const int flags = flags_kept_in(dir.path, FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL, &why);
    if (!flags)
        GTEST_SKIP() << why;
    TableLayout layout = people_table();
    for (bool beside : {false, true})
        for (bool zap : {false, true}) {
            SCOPED_TRACE(std::string(beside ? "through a copy beside the table" : "renamed") + (zap ? ", zap" : ", pack"));
            dir.put("t.dbf", layout);
            int base = inode_flags_of("t.dbf");
            ASSERT_TRUE(set_inode_flags("t.dbf", base | flags));
            fault_reset();
            DB *db = db_open("t.dbf");
            ASSERT_TRUE(db);
            if (beside)
                fault_arm_errno(FAULT_RENAME, EXDEV);
            EXPECT_EQ(zap ? db_zap(db) : db_pack(db), zap ? 1 : 2);
            db_close(db);
            // All three flags are looked at, not just those the file system keeps, so one that
            // turned up unasked would also fail the test.
            EXPECT_EQ(inode_flags_of("t.dbf") & (FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL), flags);
            EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
        }

    // Refused before a record is written where the new file cannot take them.
    dir.put("t.dbf", layout);
    ASSERT_TRUE(set_inode_flags("t.dbf", inode_flags_of("t.dbf") | flags));
    fault_reset();
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    fault_arm_errno(FAULT_SET_FLAGS, EOPNOTSUPP);
    EXPECT_EQ(db_pack(db), -1);
    EXPECT_EQ(db_rewrite_reason(), std::string("cannot keep its inode flags: ") + strerror(EOPNOTSUPP));
    // Not even the header has been written, so the flags are tried on the new file before its
    // first byte. The reset above set the count back to zero.
    EXPECT_EQ(fault_calls(FAULT_FWRITE), 0);
    db_close(db);
    EXPECT_EQ(read_file("t.dbf"), layout.bytes());
    EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
}

TEST_F(Rewrite, InodeFlagsTakenFromTheDirectoryAreNotAdded)
{
    std::string why;
    if (!flags_kept_in(dir.path, FS_NODUMP_FL, &why))
        GTEST_SKIP() << why;
    std::filesystem::create_directory(dir.file("data"));
    TableLayout layout = people_table();
    dir.put("data/t.dbf", layout);
    // Set after data and the table were made, so neither has the flag. The temporary file is
    // created in this directory and may take it from there; the pack has to clear it again.
    ASSERT_TRUE(set_inode_flags(dir.path, inode_flags_of(dir.path) | FS_NODUMP_FL));
    FlagsCleared cleared{dir.path};
    // Whether new files take the flag from their directory depends on the file system, so an empty
    // file is made to find out. Without that the pack would have nothing to clear and the test
    // would prove nothing.
    write_file("inherits", "");
    bool inherited = inode_flags_of("inherits") & FS_NODUMP_FL;
    std::filesystem::remove("inherits");
    if (!inherited)
        GTEST_SKIP() << "new files do not take the directory's flags here";
    DB *db = db_open("data/t.dbf");
    ASSERT_TRUE(db);
    EXPECT_EQ(db_pack(db), 2);
    db_close(db);
    EXPECT_EQ(inode_flags_of(dir.file("data/t.dbf")) & FS_NODUMP_FL, 0);
}

TEST_F(Rewrite, FileSystemWithoutInodeFlagsHasNone)
{
    TableLayout layout = people_table();
    dir.put("t.dbf", layout);
    DB *db = db_open("t.dbf");
    ASSERT_TRUE(db);
    // ENOTTY says that the file system does not know the request, which counts as having no flags,
    // and the pack goes on. Another error, such as EIO in the failure cases, stops it. The fault
    // lasts, so both files answer alike.
    fault_arm_errno(FAULT_GET_FLAGS, ENOTTY, 0, true);
    EXPECT_EQ(db_pack(db), 2);
    EXPECT_EQ(fault_calls(FAULT_GET_FLAGS), 2);   // the table's and the new file's
    db_close(db);
    EXPECT_EQ(read_file("t.dbf"), rewritten(layout, undeleted(layout.records), true).bytes());
}

// An immutable or append-only table cannot be opened for writing; one made
// so after it was opened is refused.
TEST_F(Rewrite, ImmutableAndAppendOnlyTablesAreRefused)
{
    std::string why;
    const int flags = flags_kept_in(dir.path, FS_IMMUTABLE_FL | FS_APPEND_FL, &why);
    // Both flags are needed, since the loop goes through the two of them; a file system that keeps
    // just one is skipped.
    if (flags != (FS_IMMUTABLE_FL | FS_APPEND_FL))
        GTEST_SKIP() << "no immutable or append-only files here (the file system, or no CAP_LINUX_IMMUTABLE)";
    TableLayout layout = people_table();
    for (int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL})
        for (bool zap : {false, true}) {
            SCOPED_TRACE(std::string(flag == FS_IMMUTABLE_FL ? "immutable" : "append-only") + (zap ? ", zap" : ", pack"));
            dir.put("t.dbf", layout);
            // Made before the flag is set, so that the flag comes off also when an ASSERT leaves
            // the test early. Otherwise neither the next round nor the cleanup could touch the
            // file.
            FlagsCleared cleared{dir.file("t.dbf")};
            ASSERT_TRUE(set_inode_flags("t.dbf", inode_flags_of("t.dbf") | flag));
            EXPECT_EQ(db_open("t.dbf"), nullptr);
            // The flag has to come off for the open and go back on afterwards, because the refusal
            // under test is that of a rewrite through a handle that was opened while the table
            // could still be written.
            ASSERT_TRUE(set_inode_flags("t.dbf", inode_flags_of("t.dbf") & ~flag));
            DB *db = db_open("t.dbf");
            ASSERT_TRUE(db);
            ASSERT_TRUE(set_inode_flags("t.dbf", inode_flags_of("t.dbf") | flag));
            EXPECT_EQ(zap ? db_zap(db) : db_pack(db), zap ? 0 : -1);
            EXPECT_EQ(db_rewrite_reason(), std::string("table is immutable or append-only"));
            db_close(db);
            EXPECT_EQ(read_file("t.dbf"), layout.bytes());
            EXPECT_EQ(entries(), std::set<std::string>{"t.dbf"});
        }
}

} // namespace
