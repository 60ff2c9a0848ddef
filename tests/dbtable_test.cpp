// The table library: open, close, cursor, record and field access, counting.
#include "dbtable.h"
#include "fault_io.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds one handle for a scope. The constructor keeps a null result so that a test can assert on
// it, and the destructor may pass that null on because db_close accepts it. Tests that compare the
// file's bytes after closing put this in an inner block, since db_close is what stamps the header.
struct Open {
    DB *db = nullptr;
    explicit Open(const std::string &path) : db(db_open(path.c_str())) {}
    ~Open() { db_close(db); }
};

// The faults are shared by the whole program, so they are cleared before and after each test and
// one armed here cannot reach the next. A handle local to a test body closes before TearDown runs,
// and dir goes last, when no such handle is open any more.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override { fault_reset(); }
    void TearDown() override { fault_reset(); }
    TempDir dir;
};

// A table of n records of one 4-byte field holding R001, R002...
TableLayout numbered(int n)
{
    // One deletion flag and four bytes of ID make a 5-byte record, which is why the tests on these
    // tables read into rec[5].
    TableLayout t = table_of({{"ID", 'C', 4}});
    for (int i = 1; i <= n; i++) {
        char id[16];
        // Three digits fill the field exactly up to R999; a thousandth record would give a
        // five-character id, so no test asks for more than 999.
        snprintf(id, sizeof id, "R%03d", i);
        t.add({id});
    }
    return t;
}

std::string id_of(const DB *db, const unsigned char *rec)
{
    // Room for a 255-byte field and its NUL. The text is turned into a std::string on return,
    // before this buffer goes away.
    char buf[256];
    return db_field_str(db, buf, rec, 1);
}

} // namespace

TEST_F(TableTest, OpenReadsHeaderAndFieldTable)
{
    TableLayout t = table_of({{"NAME", 'C', 10}, {"BORN", 'D', 8}, {"OK", 'L', 1, 0}, {"PRICE", 'N', 9, 2}});
    t.add({"A", "20240101", "T", "1.5"});
    Open o(dir.put("t.dbf", t));
    ASSERT_NE(o.db, nullptr);
    EXPECT_EQ(db_field_count(o.db), 4);
    EXPECT_EQ(db_record_count(o.db), 1);
    // The header is 32 bytes, a 32-byte descriptor for each of the four fields, and one terminator
    // byte: 161. The record length below adds the deletion flag to the widths: 29.
    EXPECT_EQ(db_header_len(o.db), 32 + 4 * 32 + 1);
    EXPECT_EQ(db_record_len(o.db), 1 + 10 + 8 + 1 + 9);
    EXPECT_EQ(db_recno(o.db), 1);
    // Offsets count from the first field, not from the start of the record, so the deletion flag
    // is left out: 0, then 0 + 10, 10 + 8, 18 + 1. db_field_ptr has to add that one byte.
    const int offsets[] = {0, 10, 18, 19};
    for (int16_t f = 1; f <= 4; f++)
        EXPECT_EQ(db_field_desc(o.db, f)->offset, offsets[f - 1]);
    EXPECT_STREQ(db_field_desc(o.db, 4)->name, "PRICE");
    EXPECT_EQ(db_field_type(o.db, 2), 'D');
    EXPECT_EQ(db_field_len(o.db, 4), 9);
    EXPECT_EQ(db_field_dec(o.db, 4), 2);
    EXPECT_EQ(o.db->file_name, dir.file("t.dbf"));
    EXPECT_EQ(fcntl(fileno(o.db->stream), F_GETFL) & O_NONBLOCK, 0);   // opened without waiting, then blocking
    // Fields are numbered from 1. A number outside 1 to 4 gives null or 0 rather than a
    // neighbour's data.
    for (int16_t bad : {0, 5, -1}) {
        EXPECT_EQ(db_field_desc(o.db, bad), nullptr);
        EXPECT_EQ(db_field_type(o.db, bad), 0);
        EXPECT_EQ(db_field_len(o.db, bad), 0);
        EXPECT_EQ(db_field_dec(o.db, bad), 0);
    }
}

TEST_F(TableTest, FieldCountComesFromHeaderLength)
{
    struct Row { uint16_t header_len; int descriptors; uint16_t fields; };
    // Without a terminator the count is (header_len - 33) / 32, rounded down. 66 gives 33 / 32 =
    // 1, so a single spare byte makes no field; 200 gives 167 / 32 = 5, although only two
    // descriptors were written.
    const Row rows[] = {{33, 0, 0}, {65, 1, 1}, {66, 1, 1}, {97, 2, 2}, {200, 2, 5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.header_len);
        TableLayout t;
        for (int i = 0; i < r.descriptors; i++)
            t.fields.push_back({"F" + std::to_string(i), 'C', 1});
        t.header_len = r.header_len;
        t.record_len = 200;   // room for whatever the spare bytes describe
        t.after_descriptors = "";   // no terminator: every slot is a descriptor
        Open o(dir.put("t.dbf", t));
        ASSERT_NE(o.db, nullptr);
        EXPECT_EQ(db_field_count(o.db), r.fields);
    }
}

TEST_F(TableTest, FieldListEndsAtTheTerminator)
{
    const std::string container = "..\\..\\data\\sales.dbc";
    struct Row { const char *what; int descriptors; std::string after; std::optional<std::string> backlink;
                 uint16_t header_len; uint16_t fields; };
    // A carriage return ends the list only at the start of a slot. With header_len 200 there is
    // room for five slots: "\r" in the third leaves 2 fields, while "X\r" puts it one byte into
    // that slot and all 5 count. A header_len of 0 here means the layout's own default, and {}
    // sets no backlink at all, unlike the blank one in the first row.
    const Row rows[] = {
        {"FoxPro header, blank backlink", 3, "\r", "", 0, 3},
        {"FoxPro header, container path after the terminator", 3, "\r", container, 0, 3},
        {"terminator and a NUL", 2, std::string("\r\0", 2), {}, 32 + 2 * 32 + 2, 2},
        {"terminator in the first slot", 0, "\r", {}, 32 + 3 * 32 + 1, 0},
        {"terminator after two slots of five", 2, "\r", {}, 200, 2},
        {"terminator inside a slot, not at its start", 2, "X\r", {}, 200, 5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TableLayout t;
        for (int i = 0; i < r.descriptors; i++)
            t.fields.push_back({"F" + std::to_string(i), 'C', 4});
        t.after_descriptors = r.after;
        t.backlink = r.backlink;
        if (r.header_len)
            t.header_len = r.header_len;
        t.add({"AAAA", "BBBB", "CCCC"});
        std::string path = dir.put("t.dbf", t);
        Open o(path);
        ASSERT_NE(o.db, nullptr);
        EXPECT_EQ(db_field_count(o.db), r.fields);
        EXPECT_EQ(db_record_len(o.db), t.default_record_len());
        // Names are known only where every counted slot was written by this test, so the rows that
        // count spare slots, or none, are left out.
        if (r.fields == r.descriptors && r.fields > 0) {
            EXPECT_STREQ(db_field_desc(o.db, r.fields)->name, ("F" + std::to_string(r.fields - 1)).c_str());
            EXPECT_EQ(db_field_desc(o.db, r.fields + 1), nullptr);
        }
        unsigned char *rec = db_alloc_record(o.db);
        ASSERT_NE(rec, nullptr);
        // Records start at the header length, not behind the terminator. In the row with two slots
        // of five the list ends after 97 bytes, yet the first record must be read from byte 200.
        EXPECT_NE(db_read_next(o.db, rec), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(rec), t.default_record_len()), t.records[0]);
        db_free_record(rec);
    }
}

TEST_F(TableTest, ElevenByteNameIsCutToTen)
{
    // Eleven characters fill the descriptor's whole name slot and leave no NUL in it, so the
    // library has to end the string itself after ten.
    Open o(dir.put("t.dbf", table_of({{"ABCDEFGHIJK", 'C', 3}})));
    ASSERT_NE(o.db, nullptr);
    EXPECT_STREQ(db_field_desc(o.db, 1)->name, "ABCDEFGHIJ");
}

TEST_F(TableTest, DamagedOrShortFilesDoNotOpenAndAreNotTouched)
{
    struct Row { const char *what; TableLayout layout; };
    TableLayout base = people_table();
    std::vector<Row> rows;
    // Each variant changes a fresh copy of the same good table, so one row has one reason to be
    // refused.
    auto variant = [&](const char *what, auto change) {
        TableLayout t = base;
        change(t);
        rows.push_back({what, t});
    };
    variant("shorter than the header", [](TableLayout &t) { t.cut_at = 31; });
    variant("empty file", [](TableLayout &t) { t.cut_at = 0; });
    variant("ends inside the descriptors", [](TableLayout &t) { t.cut_at = 32 + 2 * 32 + 5; });
    variant("header length below 33", [](TableLayout &t) { t.header_len = 32; });
    variant("header length 0", [](TableLayout &t) { t.header_len = 0; });
    variant("record length 0", [](TableLayout &t) { t.record_len = 0; });
    // The people table needs 1 + 10 + 8 + 3 = 22 bytes a record, so 20 cannot hold its fields.
    variant("fields longer than the record", [](TableLayout &t) { t.record_len = 20; });
    // Field lengths must be taken as unsigned. 255 + 8 + 3 + 1 = 267 exceeds 100 and is refused;
    // read as a signed byte, 255 would be -1, the sum 11, and the table would seem to fit.
    variant("255-byte fields past the record", [](TableLayout &t) {
        t.fields[0].length = 255;
        t.record_len = 100;
    });
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = dir.put("bad.dbf", r.layout);
        std::string before = read_file(path);
        EXPECT_EQ(db_open(path.c_str()), nullptr);
        // A table is opened for writing too, so a refusal has to come before anything is stored in
        // the file.
        EXPECT_EQ(read_file(path), before);
    }
}

// The counterpart of the refusals above: another version byte, no terminator, a record length of
// 27 where the fields need 22, and no records at all must not keep a table from opening. A
// stricter check in db_open would show up here.
TEST_F(TableTest, OpensWhatItDoesNotTest)
{
    TableLayout t = people_table();
    t.version = 0x83;
    t.after_descriptors = "";
    t.record_len = static_cast<uint16_t>(t.default_record_len() + 5);   // spare bytes are allowed
    t.records.clear();
    Open o(dir.put("t.dbf", t));
    EXPECT_NE(o.db, nullptr);
}

TEST_F(TableTest, MissingOrReadOnlyFilesDoNotOpen)
{
    EXPECT_EQ(db_open(dir.file("missing.dbf").c_str()), nullptr);
    EXPECT_EQ(db_open(dir.path.c_str()), nullptr);
    // Root may write to a file whatever its mode says, so under root the 0444 file would open and
    // the check would mean nothing.
    if (geteuid() != 0) {
        std::string path = dir.put("ro.dbf", people_table());
        chmod(path.c_str(), 0444);
        EXPECT_EQ(db_open(path.c_str()), nullptr);
    }
    // Here the file itself is good and only the read fails, which must give null just the same.
    fault_arm(FAULT_READ_FD);
    EXPECT_EQ(db_open(dir.put("t.dbf", people_table()).c_str()), nullptr);
}

// The file looked up is opened anew through /proc; only where /proc is
// missing is the name opened a second time.
TEST_F(TableTest, TheNameIsOpenedAgainOnlyWithoutProc)
{
    std::string path = dir.put("t.dbf", people_table());
    struct Row { int error; bool opens; int opens_of_the_name; };
    // With error 0 nothing is armed and the reopen succeeds. ENOENT alone leads to a second open
    // of the name, hence 2 opens; EACCES and EMFILE end the attempt with the first, because a
    // failure of another kind does not show that /proc is missing.
    const Row rows[] = {{0, true, 1}, {ENOENT, true, 2}, {EACCES, false, 1}, {EMFILE, false, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.error);
        // Also starts the call counts again, which the rows below compare as absolute numbers.
        fault_reset();
        if (r.error)
            fault_arm_errno(FAULT_REOPEN, r.error);
        Open o(path);
        EXPECT_EQ(o.db != nullptr, r.opens);
        EXPECT_EQ(fault_calls(FAULT_OPEN), r.opens_of_the_name);
        EXPECT_EQ(fault_calls(FAULT_REOPEN), 1);
        if (o.db) {
            // Both routes must end in the same state: read and write access, and blocking.
            EXPECT_EQ(fcntl(fileno(o.db->stream), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR);
        }
    }
}

TEST_F(TableTest, OpenWithoutAStreamLeavesNoDescriptorOpen)
{
    std::string path = dir.put("t.dbf", people_table());
    // dup returns the lowest free descriptor number. Had db_open left a descriptor open after the
    // failed fdopen, it would occupy this number and the second dup would return a higher one.
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    fault_arm(FAULT_FDOPEN);
    EXPECT_EQ(db_open(path.c_str()), nullptr);
    int now_free = dup(0);
    EXPECT_EQ(now_free, lowest_free);
    close(now_free);
}

TEST_F(TableTest, CursorStartsAtOneOrEmpty)
{
    TableLayout empty = people_table();
    empty.records.clear();
    Open e(dir.put("e.dbf", empty));
    EXPECT_EQ(db_recno(e.db), DB_EMPTY);
    // With no records the table counts as at its end although the cursor is DB_EMPTY. Where there
    // are records, db_goto to 0 leaves the same cursor value and db_at_eof is 0, as the goto test
    // checks.
    EXPECT_EQ(db_at_eof(e.db), 1);
    EXPECT_EQ(db_is_empty(e.db), 1);

    TableLayout short_file = numbered(3);
    short_file.record_count = 5;
    Open s(dir.put("s.dbf", short_file));
    // The count says 5 and the file holds 3. Opening goes by the count and does not measure the
    // file, so the shortage shows only when a walk gets there.
    EXPECT_EQ(db_recno(s.db), 1);
    EXPECT_EQ(db_at_eof(s.db), 0);
}

TEST_F(TableTest, NegativeRecordCountHoldsNoRecord)
{
    // Found by the table fuzzer: the walk and db_count_if disagreed.
    TableLayout t = numbered(2);
    t.record_count = -5;
    Open o(dir.put("t.dbf", t));
    ASSERT_NE(o.db, nullptr);
    EXPECT_EQ(db_recno(o.db), DB_EMPTY);
    unsigned char rec[5];
    EXPECT_EQ(db_read_next(o.db, rec), 0);
    EXPECT_EQ(db_count_if(o.db, db_pred_not_deleted), 0);
    // Without a predicate the header's number is handed back as it stands, even below zero;
    // callers that need a number of records must not take it for one.
    EXPECT_EQ(db_count_if(o.db, nullptr), -5);
}

TEST_F(TableTest, WalkReadsEveryRecordThenStops)
{
    Open o(dir.put("t.dbf", numbered(3)));
    unsigned char rec[5];
    // db_read_next returns the cursor after the move, so reading record 1 gives 2 and reading the
    // last gives DB_EOF. DB_EOF is therefore not 0: 0 is kept for "nothing was read", and the
    // loops that test the result depend on the difference.
    const int32_t cursors[] = {2, 3, DB_EOF};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(db_read_next(o.db, rec), cursors[i]);
        EXPECT_EQ(id_of(o.db, rec), "R00" + std::to_string(i + 1));
    }
    EXPECT_EQ(db_read_next(o.db, rec), 0);
    EXPECT_EQ(db_at_eof(o.db), 1);
}

TEST_F(TableTest, WalkEndsAtTheLastWholeRecordOrAtTheCount)
{
    TableLayout fewer = numbered(3);
    fewer.record_count = 5;
    fewer.trailer = "R0";   // part of a fourth record
    Open f(dir.put("f.dbf", fewer));
    unsigned char rec[5];
    int read = 0;
    while (db_read_next(f.db, rec))
        read++;
    EXPECT_EQ(read, 3);
    // The count promises five records, so after three whole ones the cursor stays at 4, the record
    // that could not be read. DB_EOF is reached only by passing the count, as with the second
    // table, where 2 is the count and two more records lie unread behind it.
    EXPECT_EQ(db_recno(f.db), 4);

    TableLayout more = numbered(4);
    more.record_count = 2;
    Open m(dir.put("m.dbf", more));
    read = 0;
    while (db_read_next(m.db, rec))
        read++;
    EXPECT_EQ(read, 2);
    EXPECT_EQ(db_recno(m.db), DB_EOF);
}

TEST_F(TableTest, GotoAndSkipFollowTheCursorRules)
{
    Open o(dir.put("t.dbf", numbered(10)));
    struct Row { int32_t start; bool skip; int32_t arg; int32_t expect; };
    // A result below 1 becomes DB_EMPTY and one above the count of 10 becomes DB_EOF. A skip takes
    // DB_EMPTY as position 0 and DB_EOF as 11: from DB_EOF, -1 gives 10 and -10 gives 1; from
    // DB_EMPTY, 10 gives 10. 8 + 5 = 13 is past the end, 3 - 10 = -7 before the start. The last
    // two rows need care in the sum, as 5 + INT32_MAX does not fit 32 bits.
    const Row rows[] = {
        {1, false, 0, DB_EMPTY},       {1, false, -7, DB_EMPTY},   {1, false, 11, DB_EOF},
        {1, false, 10, 10},            {DB_EOF, false, 4, 4},      {DB_EOF, true, -1, 10},
        {DB_EMPTY, true, 1, 1},        {8, true, 5, DB_EOF},       {3, true, -10, DB_EMPTY},
        {3, true, 2, 5},               {DB_EMPTY, true, 10, 10},   {DB_EOF, true, -10, 1},
        {5, true, INT32_MAX, DB_EOF},  {5, true, INT32_MIN, DB_EMPTY},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.start << (r.skip ? " skip " : " goto ") << r.arg);
        // Set directly, so that a row starts from its exact cursor without relying on the
        // functions it tests.
        o.db->cursor = r.start;
        EXPECT_EQ(r.skip ? db_skip(o.db, r.arg) : db_goto(o.db, r.arg), r.expect);
        EXPECT_EQ(db_recno(o.db), r.expect);
    }
    unsigned char rec[5];
    db_goto(o.db, 0);
    EXPECT_EQ(db_read_next(o.db, rec), 0);
    EXPECT_EQ(db_at_eof(o.db), 0);
    db_goto(o.db, 11);
    EXPECT_EQ(db_read_next(o.db, rec), 0);
}

TEST_F(TableTest, SkipOnAnEmptyTable)
{
    TableLayout t = numbered(0);
    Open o(dir.put("t.dbf", t));
    // From DB_EMPTY, 0 + 1 = 1 is already above a count of 0, hence DB_EOF. The next call starts
    // from there, at 0 + 1, and one step back gives 0, hence DB_EMPTY.
    EXPECT_EQ(db_skip(o.db, 1), DB_EOF);
    EXPECT_EQ(db_skip(o.db, -1), DB_EMPTY);
}

TEST_F(TableTest, GotoMovesOnlyTheCursorAndSeekMovesBoth)
{
    Open o(dir.put("t.dbf", numbered(5)));
    unsigned char rec[5];
    // db_goto leaves the stream alone, so the next read returns a cursor of 5 but the bytes of
    // record 1. Code that wants record 4 itself has to call db_seek_record, as below.
    db_goto(o.db, 4);
    ASSERT_EQ(db_read_next(o.db, rec), 5);
    EXPECT_EQ(id_of(o.db, rec), "R001");   // the stream was still at record 1

    EXPECT_EQ(db_seek_record(o.db, 4), 4);
    ASSERT_EQ(db_read_next(o.db, rec), 5);
    EXPECT_EQ(id_of(o.db, rec), "R004");

    EXPECT_EQ(db_seek_record(o.db, DB_LAST), 5);
    ASSERT_EQ(db_read_next(o.db, rec), DB_EOF);
    EXPECT_EQ(id_of(o.db, rec), "R005");

    EXPECT_EQ(db_seek_record(o.db, 1), 1);
    ASSERT_EQ(db_read_next(o.db, rec), 2);
    EXPECT_EQ(id_of(o.db, rec), "R001");

    // Other than DB_LAST, numbers below 1 lead before the first record and are not counted back
    // from the end.
    for (int32_t n : {0, -1, -2, -4})
        EXPECT_EQ(db_seek_record(o.db, n), DB_EMPTY) << n;
    EXPECT_EQ(db_seek_record(o.db, 6), DB_EOF);
    // The cursor alone stops this read: the file still has records, but at DB_EOF none is taken.
    EXPECT_EQ(db_read_next(o.db, rec), 0);
}

TEST_F(TableTest, SeekOnAnEmptyTable)
{
    Open o(dir.put("t.dbf", numbered(0)));
    // Asking for the last record of none leads before the start, while record 1 lies past a count
    // of 0 and so leads to the end.
    EXPECT_EQ(db_seek_record(o.db, DB_LAST), DB_EMPTY);
    EXPECT_EQ(db_seek_record(o.db, 1), DB_EOF);
}

TEST_F(TableTest, PeekReadsWithoutMoving)
{
    Open o(dir.put("t.dbf", numbered(3)));
    unsigned char rec[5];
    db_read_next(o.db, rec);
    ASSERT_EQ(db_peek(o.db, rec), rec);
    EXPECT_EQ(id_of(o.db, rec), "R002");
    EXPECT_EQ(db_recno(o.db), 2);
    // Reading the same record again after the peek shows that the stream was put back too, not
    // just the cursor.
    ASSERT_EQ(db_read_next(o.db, rec), 3);
    EXPECT_EQ(id_of(o.db, rec), "R002");
    db_goto(o.db, DB_EOF);
    EXPECT_EQ(db_peek(o.db, rec), nullptr);
}

TEST_F(TableTest, WriteNeedsAPositionedStream)
{
    std::string path = dir.put("t.dbf", numbered(3));
    std::string before = read_file(path);
    {
        Open o(path);
        unsigned char rec[5];
        db_read_next(o.db, rec);
        db_read_next(o.db, rec);               // record 2 read, stream at record 3
        // Refused although the cursor names a real record, 3, because the last thing done to the
        // stream was a read. C asks for a positioning call between reading and writing on one
        // stream; the writes that succeed in the next test come after db_seek_record and db_peek.
        EXPECT_EQ(db_write(o.db, rec), nullptr);
        EXPECT_EQ(o.db->modified, 0);
        db_goto(o.db, DB_EOF);
        EXPECT_EQ(db_write(o.db, rec), nullptr);
        EXPECT_EQ(o.db->modified, 0);
    }
    // Read after the inner block, so the handle is closed by now. With modified still 0 the close
    // must not have stamped the date either.
    EXPECT_EQ(read_file(path), before);
}

TEST_F(TableTest, WriteReplacesTheRecordAndCloseStampsTheHeader)
{
    TableLayout t = numbered(3);
    t.trailer = "\x1a";
    std::string path = dir.put("t.dbf", t);
    std::string before = read_file(path);
    // A fixed date makes the stamped header bytes predictable; they are compared below as bytes 1
    // to 3.
    fault_set_today(124, 3, 5);
    {
        Open o(path);
        unsigned char rec[5];
        // The order matters: seek to the record, peek at it, change the copy, write. The peek
        // leaves the stream at record 2, so the write lands on the record that was read.
        db_seek_record(o.db, 2);
        ASSERT_EQ(db_peek(o.db, rec), rec);
        db_mark_deleted(rec);
        memcpy(db_field_ptr(o.db, rec, 1), "XXXX", 4);
        ASSERT_EQ(db_write(o.db, rec), rec);
        EXPECT_EQ(o.db->modified, 1);
        EXPECT_EQ(db_recno(o.db), 2);
        ASSERT_EQ(db_read_next(o.db, rec), 3);   // the stream stayed at record 2
        EXPECT_EQ(id_of(o.db, rec), "XXXX");
    }
    std::string after = read_file(path);
    // The expected file is the old one with the date and record 2 replaced. Record 2 starts one
    // 5-byte record after the header, and every other byte, the end-of-file byte included, must be
    // as before.
    std::string expect = before;
    expect[1] = 124, expect[2] = 3, expect[3] = 5;
    expect.replace(t.default_header_len() + 5, 5, "*XXXX");
    EXPECT_EQ(after, expect);
}

TEST_F(TableTest, CloseWithoutWriteKeepsEveryByte)
{
    TableLayout t = people_table();
    t.trailer = "\x1a";
    std::string path = dir.put("t.dbf", t);
    std::string before = read_file(path);
    {
        Open o(path);
        unsigned char *rec = db_alloc_record(o.db);
        while (db_read_next(o.db, rec))
            ;
        // Walking and counting are reads only, so closing afterwards has no date to stamp.
        db_count_if(o.db, db_pred_is_deleted);
        db_free_record(rec);
    }
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(db_close(nullptr), 0);
}

TEST_F(TableTest, FailedWriteDoesNotMarkTheTable)
{
    std::string path = dir.put("t.dbf", numbered(2));
    std::string before = read_file(path);
    {
        Open o(path);
        unsigned char rec[5];
        db_peek(o.db, rec);
        fault_arm(FAULT_FWRITE);
        EXPECT_EQ(db_write(o.db, rec), nullptr);
        EXPECT_EQ(o.db->modified, 0);
    }
    // Compares just the version byte and the three date bytes, which a close would have stamped
    // had the failed write set modified.
    EXPECT_EQ(read_file(path).substr(0, 4), before.substr(0, 4));
}

TEST_F(TableTest, FieldText)
{
    TableLayout t = table_of({{"A", 'C', 10}, {"N", 'N', 7, 2}, {"E", 'C', 3}});
    // Put together by hand so that the blanks are exact: flag, 10, 7 and 3 bytes, 21 in all.
    t.records.push_back(std::string(" ") + "  AB C    " + "  12.50" + "   ");
    Open o(dir.put("t.dbf", t));
    unsigned char rec[21];
    ASSERT_NE(db_read_next(o.db, rec), 0);
    char buf[256];
    EXPECT_STREQ(db_field_str(o.db, buf, rec, 1), "  AB C");
    EXPECT_STREQ(db_field_str(o.db, buf, rec, 2), "  12.50");
    EXPECT_STREQ(db_field_str(o.db, buf, rec, 3), "");
    // 12.50 loses its fraction as a long, and text that is no number, as in field 1, gives 0.
    EXPECT_EQ(db_field_long(o.db, rec, 2), 12);
    EXPECT_DOUBLE_EQ(db_field_double(o.db, rec, 2), 12.5);
    EXPECT_EQ(db_field_long(o.db, rec, 1), 0);
    // One byte for the flag and ten for field 1.
    EXPECT_EQ(db_field_ptr(o.db, rec, 2), rec + 11);
    // A field number out of range gives an empty string, not null, so the text can be used without
    // a test; only the pointer is null.
    for (int16_t bad : {0, 4}) {
        EXPECT_EQ(db_field_ptr(o.db, rec, bad), nullptr);
        EXPECT_STREQ(db_field_str(o.db, buf, rec, bad), "");
        EXPECT_EQ(db_field_long(o.db, rec, bad), 0);
        EXPECT_EQ(db_field_double(o.db, rec, bad), 0.0);
    }
}

// Measured in place, a field's value is as long as the text db_field_str
// gives: cut at a NUL, else without its trailing blanks; leading blanks stay.
TEST_F(TableTest, ValueLengthIsTheLengthOfTheFieldText)
{
    struct Case {
        std::string bytes;   // the field's 10 bytes
        size_t length;
    };
    // The NUL is looked for first. "AB", three blanks and a NUL measure 5, because the blanks
    // before the NUL are part of the text; only where there is no NUL are trailing blanks dropped.
    // The explicit length 10 keeps the NUL and what follows it in the string.
    const Case cases[] = {
        {"SMITH     ", 5},
        {"   42     ", 5},
        {"          ", 0},
        {"ABCDEFGHIJ", 10},
        {std::string("AB\0CD     ", 10), 2},
        {std::string("AB   \0    ", 10), 5},
        {std::string("\0         ", 10), 0},
    };
    TableLayout t = table_of({{"A", 'C', 10}});
    for (const Case &c : cases)
        t.records.push_back(" " + c.bytes);
    Open o(dir.put("t.dbf", t));
    unsigned char rec[11];
    char buf[256];
    for (const Case &c : cases) {
        ASSERT_NE(db_read_next(o.db, rec), 0);
        EXPECT_EQ(db_value_len(db_field_ptr(o.db, rec, 1), db_field_len(o.db, 1)), c.length) << c.bytes;
        EXPECT_EQ(strlen(db_field_str(o.db, buf, rec, 1)), c.length) << c.bytes;
    }
    EXPECT_EQ(db_value_len(rec + 1, 0), 0u);
}

TEST_F(TableTest, NumbersOutsideTheLongRangeAreClamped)
{
    TableLayout t = table_of({{"N", 'N', 12}});
    // Eleven digits are far outside the 32-bit range, whose top is 2147483647. The result stops at
    // the nearest limit instead of wrapping to an unrelated number.
    t.add({"99999999999"}).add({"-99999999999"});
    Open o(dir.put("t.dbf", t));
    unsigned char rec[13];
    db_read_next(o.db, rec);
    EXPECT_EQ(db_field_long(o.db, rec, 1), INT32_MAX);
    db_read_next(o.db, rec);
    EXPECT_EQ(db_field_long(o.db, rec, 1), INT32_MIN);
}

TEST_F(TableTest, DeletionFlag)
{
    Open o(dir.put("t.dbf", numbered(1)));
    unsigned char rec[5] = {'*', 'a', 'b', 'c', 'd'};
    struct Row { unsigned char flag; int deleted; };
    // Only an asterisk means deleted. Any other flag byte, even a NUL or one with the high bit
    // set, counts as not deleted.
    for (Row r : {Row{'*', 1}, Row{' ', 0}, Row{0, 0}, Row{'D', 0}, Row{0xAA, 0}}) {
        rec[0] = r.flag;
        EXPECT_EQ(db_is_deleted(rec), r.deleted);
        EXPECT_EQ(db_not_deleted(rec), !r.deleted);
        EXPECT_EQ(db_pred_is_deleted(o.db, rec), r.deleted);
        EXPECT_EQ(db_pred_not_deleted(o.db, rec), !r.deleted);
    }
    db_mark_deleted(rec);
    EXPECT_EQ(rec[0], '*');
    db_mark_undeleted(rec);
    EXPECT_EQ(rec[0], ' ');
    // Marked again first, to show that db_blank clears the flag along with the fields: a blanked
    // record is not a deleted one.
    rec[0] = '*';
    EXPECT_EQ(db_blank(o.db, rec), rec);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec), 5), "     ");
}

namespace {
int predicate_calls;
// rec[4] is the last digit of an id such as R003, behind the flag, the letter and two digits. It
// returns 2 rather than 1, since any result other than 0 must count a record once and not be added
// up.
int16_t odd_ids(DB *, const unsigned char *rec)
{
    predicate_calls++;
    return (rec[4] - '0') % 2 ? 2 : 0;
}
// A negative result counts as a match as well, so five records give 5, not -5.
int16_t minus_one(DB *, const unsigned char *) { return -1; }
} // namespace

TEST_F(TableTest, CountIfWalksFromTheFirstRecord)
{
    TableLayout t = numbered(5);
    // The vector starts at 0, so these are records 2 and 4.
    t.records[1][0] = '*';
    t.records[3][0] = '*';
    Open o(dir.put("t.dbf", t));
    unsigned char rec[5];
    // Two reads move cursor and stream away from the start, so a count that went on from here
    // would miss records.
    db_read_next(o.db, rec);
    db_read_next(o.db, rec);
    EXPECT_EQ(db_count_if(o.db, db_pred_not_deleted), 3);
    EXPECT_EQ(db_recno(o.db), DB_EOF);
    // Repeated with the cursor at DB_EOF, where the first count left it; each count goes back to
    // record 1 by itself.
    EXPECT_EQ(db_count_if(o.db, db_pred_not_deleted), 3);
    EXPECT_EQ(db_count_if(o.db, db_pred_is_deleted), 2);
    EXPECT_EQ(db_count_if(o.db, odd_ids), 3);
    EXPECT_EQ(db_count_if(o.db, minus_one), 5);
}

TEST_F(TableTest, CountIfWithoutPredicateIsTheHeaderCount)
{
    TableLayout t = numbered(3);
    t.record_count = 9;
    Open o(dir.put("t.dbf", t));
    unsigned char rec[5];
    db_read_next(o.db, rec);
    // The header says 9 while the file holds 3. No walk takes place, so cursor and stream stay put
    // and the next read still gives record 2.
    EXPECT_EQ(db_count_if(o.db, nullptr), 9);
    EXPECT_EQ(db_recno(o.db), 2);
    ASSERT_EQ(db_read_next(o.db, rec), 3);
    EXPECT_EQ(id_of(o.db, rec), "R002");
    EXPECT_EQ(db_count_if(o.db, db_pred_not_deleted), 3);   // the complete records only
    EXPECT_EQ(db_recno(o.db), 4);
}

TEST_F(TableTest, CountIfOnAnEmptyTableCallsNothing)
{
    Open o(dir.put("t.dbf", numbered(0)));
    predicate_calls = 0;
    EXPECT_EQ(db_count_if(o.db, odd_ids), 0);
    EXPECT_EQ(predicate_calls, 0);
    // Opening left DB_EMPTY; the count's return to record 1 turns it into DB_EOF, just as
    // db_seek_record does on an empty table.
    EXPECT_EQ(db_recno(o.db), DB_EOF);
}

TEST_F(TableTest, StreamReadsThroughTheCallersBuffer)
{
    Open o(dir.put("t.dbf", numbered(300)));
    // Static, because the stream uses the buffer until it is closed: a local array declared after
    // the handle would be gone before the handle's destructor runs.
    static char buffer[4096];
    // Has to come before the first read, as C requires of a stream's buffer; the last line of the
    // test checks the refusal afterwards.
    ASSERT_EQ(db_set_buffer(o.db, buffer, sizeof buffer), 0);
    unsigned char rec[5];
    ASSERT_NE(db_read_next(o.db, rec), 0);
    EXPECT_EQ(id_of(o.db, rec), "R001");
    // The first block of records, not the header, fills the buffer.
    EXPECT_EQ(std::string(buffer, 10), " R001 R002");
    EXPECT_NE(db_set_buffer(o.db, buffer, sizeof buffer), 0);   // too late once used
}

// Records are taken from the stream's buffer where they lie whole in it;
// the one that crosses the buffer's end is read through the seam, where a
// failure stops the walk at that record.
TEST_F(TableTest, WalkTakesRecordsFromTheBufferAndReadsAcrossItsEnd)
{
    constexpr int RECORDS = 999;
    constexpr int BUFFER_BYTES = 4096;
    // 4096 / 5 = 819 whole records take 4095 bytes. Record 820 therefore has one byte in the
    // buffer and four in the next block.
    constexpr int32_t CROSSING = BUFFER_BYTES / 5 + 1;   // 5-byte records from the buffer's start
    static char buffer[BUFFER_BYTES];
    const TableLayout t = numbered(RECORDS);
    auto id = [&](int32_t r) { return t.records[r - 1].substr(1); };
    unsigned char rec[5];

    Open failing(dir.put("f.dbf", t));
    ASSERT_EQ(db_set_buffer(failing.db, buffer, sizeof buffer), 0);
    fault_arm(FAULT_FREAD, 1);   // the first fill passes, the next read fails
    int32_t read = 0;
    // The id is compared inside the condition, so a wrong record ends the loop early and shows up
    // as a wrong number read.
    while (db_read_next(failing.db, rec) && id_of(failing.db, rec) == id(read + 1))
        read++;
    EXPECT_EQ(read, CROSSING - 1);
    // The cursor names the record that failed, so a caller can tell how far the walk came.
    EXPECT_EQ(db_recno(failing.db), CROSSING);
    EXPECT_EQ(db_read_error(failing.db), EIO);
#if defined(__GLIBC__)
    // Checked with glibc only: how many reads go through the seam depends on records being taken
    // straight from the stream's buffer.
    EXPECT_EQ(fault_calls(FAULT_FREAD), 2);   // the fill and the read across the end
#endif

    Open whole(dir.put("w.dbf", t));
    ASSERT_EQ(db_set_buffer(whole.db, buffer, sizeof buffer), 0);
    for (int32_t r = 1; r <= RECORDS; r++) {
        // Peeking at the crossing record loads the next block and then has to go back over the
        // buffer's end; the read that follows must still find the same record.
        if (r == CROSSING) {
            ASSERT_EQ(db_peek(whole.db, rec), rec);
            ASSERT_EQ(id_of(whole.db, rec), id(r));
        }
        ASSERT_NE(db_read_next(whole.db, rec), 0) << r;
        ASSERT_EQ(id_of(whole.db, rec), id(r));
    }
    EXPECT_EQ(db_read_next(whole.db, rec), 0);
    EXPECT_EQ(db_read_error(whole.db), 0);
}

// A read that fails is told from the end of the file, and of that read
// alone: the same handle walked again to a file that ends early ends there
// with no error.
TEST_F(TableTest, ReadErrorIsToldFromTheEndOfTheFile)
{
    TableLayout t = numbered(300);
    // Ten more than the file holds, so the end of the file comes before the end of the count.
    t.record_count = 310;
    Open o(dir.put("t.dbf", t));
    static char buffer[4096];
    ASSERT_EQ(db_set_buffer(o.db, buffer, sizeof buffer), 0);
    unsigned char rec[5];
    fault_arm(FAULT_FREAD);
    EXPECT_EQ(db_read_next(o.db, rec), 0);
    EXPECT_EQ(db_read_error(o.db), EIO);
    EXPECT_EQ(db_recno(o.db), 1);
    // The armed fault hits one read and is then spent. After going back to record 1 the same
    // handle reads on, and the earlier error must not linger once the walk ends by itself.
    db_seek_record(o.db, 1);
    int32_t read = 0;
    while (db_read_next(o.db, rec))
        read++;
    EXPECT_EQ(read, 300);
    EXPECT_EQ(db_read_error(o.db), 0);
    EXPECT_EQ(db_recno(o.db), 301);
    EXPECT_EQ(db_count_undeleted(o.db), 300);
    EXPECT_EQ(db_read_error(o.db), 0);
    fault_arm(FAULT_FREAD, 1);   // the read that would find the file's end fails
    // All 1500 bytes of records come in with the first fill. The count is still 300 when the
    // second read fails, so the result alone looks complete and only db_read_error tells
    // otherwise.
    EXPECT_EQ(db_count_if(o.db, db_pred_not_deleted), 300);
    EXPECT_EQ(db_read_error(o.db), EIO);
}

TEST_F(TableTest, PositionsPastFourGigabytes)
{
    // A sparse table of 60000 records of 65000 bytes: 3.9 GB, the last
    // record starts past 2^32 - 65000.
    TableLayout t = table_of({{"A", 'C', 250}});
    t.record_len = 65000;
    t.record_count = 70000;
    std::string path = dir.put("big.dbf", t);
    // The last record starts at 69999 * 65000 = 4549935000 bytes past the header, above 2^32 =
    // 4294967296, so an offset kept in 32 bits would wrap round. The factors are widened first
    // because the product does not fit an int.
    off_t last = off_t(t.default_header_len()) + off_t(69999) * 65000;
    {
        // Opened for update to keep the header already written. Writing beyond the end leaves a
        // hole, so the test needs little disk space where the file system supports sparse files.
        FILE *f = fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, last, SEEK_SET), 0);
        std::string rec(65000, ' ');
        rec.replace(1, 4, "LAST");
        fwrite(rec.data(), 1, rec.size(), f);
        fclose(f);
    }
    Open o(path);
    ASSERT_NE(o.db, nullptr);
    std::vector<unsigned char> rec(65000);
    EXPECT_EQ(db_seek_record(o.db, DB_LAST), 70000);
    ASSERT_EQ(db_read_next(o.db, rec.data()), DB_EOF);
    EXPECT_EQ(id_of(o.db, rec.data()), "LAST");
}

namespace {

// What a walk sees: each record's bytes with the cursor while it is handled,
// and the cursor after the walk.
struct Seen {
    std::string bytes;
    int32_t cursor;
    bool operator==(const Seen &) const = default;
};
// Compared as a whole: the same records and cursors, the same final cursor and the same error. A
// walk that sees everything but stops for another reason is not equal.
struct Walk {
    std::vector<Seen> seen;
    int32_t cursor_after;
    int read_error = 0;   // db_read_error after the walk
    bool operator==(const Walk &) const = default;
};

// Notes where a walk left the cursor, and why it stopped.
Walk ended(Walk w, const DB *db)
{
    w.cursor_after = db_recno(db);
    w.read_error = db_read_error(db);
    return w;
}

// Copies the bytes, since a run can lie in the stream's buffer, which a later read fills anew.
std::string bytes_of(const DB *db, const unsigned char *record)
{
    return std::string(reinterpret_cast<const char *>(record), db_record_len(db));
}

// The reference for the other walks. The cursor is noted after the read, so it is the number of
// the following record, or DB_EOF at the last.
Walk plain_walk(DB *db)
{
    Walk w;
    std::vector<unsigned char> rec(db_record_len(db));
    while (db_read_next(db, rec.data()))
        w.seen.push_back({bytes_of(db, rec.data()), db_recno(db)});
    return ended(w, db);
}

Walk run_walk(DB *db)
{
    Walk w;
    std::vector<unsigned char> rec(db_record_len(db));
    const unsigned char *run;
    for (int32_t n; (n = db_read_run(db, rec.data(), &run)) > 0;)
        for (int32_t i = 0; i < n; i++) {
            // db_read_run moves the cursor past the first record of the run only. The caller moves
            // it on for each further one, or the next run would start from the wrong cursor.
            if (i > 0)
                db_skip(db, 1);
            w.seen.push_back({bytes_of(db, run + size_t(i) * db_record_len(db)), db_recno(db)});
        }
    return ended(w, db);
}

// The walk of DB_WALK, stepped to every record.
Walk table_walk(DB *db)
{
    Walk w;
    std::vector<unsigned char> rec(db_record_len(db));
    DB_WALK walk;
    db_walk_begin(&walk, db, rec.data());
    for (int32_t n; (n = db_walk_next(&walk)) > 0;)
        for (int32_t i = 0; i < n; i++) {
            // Called for the first record of a run as well, unlike the skip in run_walk; i counts
            // within the run, not within the table.
            db_walk_step(&walk, i);
            w.seen.push_back({bytes_of(db, walk.run + size_t(i) * db_record_len(db)), db_recno(db)});
        }
    return ended(w, db);
}

// The walk of DB_WALK stepped only to every third record, as a caller that
// looks at some records of a run; the others are noted without a cursor.
constexpr int32_t NOT_STEPPED = 0;
Walk sparse_walk(DB *db)
{
    Walk w;
    std::vector<unsigned char> rec(db_record_len(db));
    DB_WALK walk;
    db_walk_begin(&walk, db, rec.data());
    for (int32_t n; (n = db_walk_next(&walk)) > 0;)
        for (int32_t i = 0; i < n; i++) {
            // Counts over the whole walk, not within a run, so records 3, 6, 9 are stepped
            // wherever the runs begin, matching sparse_as. When 998 records are seen the last one
            // is not stepped, and the final cursor must be right even so.
            const bool looked_at = w.seen.size() % 3 == 2;
            if (looked_at)
                db_walk_step(&walk, i);
            w.seen.push_back({bytes_of(db, walk.run + size_t(i) * db_record_len(db)),
                              looked_at ? db_recno(db) : NOT_STEPPED});
        }
    return ended(w, db);
}

// A plain walk as sparse_walk notes it.
Walk sparse_as(Walk w)
{
    for (size_t i = 0; i < w.seen.size(); i++)
        if (i % 3 != 2)
            w.seen[i].cursor = NOT_STEPPED;
    return w;
}

// db_count_if's walk as a plain one: a seek to record 1, then db_read_next.
Walk rewound_walk(DB *db)
{
    db_seek_record(db, 1);
    return plain_walk(db);
}

// A predicate gets no argument of the caller's own, so its notes go through this pointer.
// count_walk sets it before the count, and it is good only until that function returns.
Walk *counted;
int16_t note_record(DB *db, const unsigned char *record)
{
    counted->seen.push_back({bytes_of(db, record), db_recno(db)});
    // Every record matches, so the count must equal the number of notes.
    return 1;
}

Walk count_walk(DB *db)
{
    Walk w;
    counted = &w;
    int32_t n = db_count_if(db, note_record);
    EXPECT_EQ(n, static_cast<int32_t>(w.seen.size()));
    return ended(w, db);
}

// n records of `fields` fields of `width` bytes, each record's bytes its own,
// every third marked deleted.
TableLayout distinct_records(int fields, int width, int n)
{
    std::vector<FieldLayout> layout;
    for (int f = 0; f < fields; f++)
        layout.push_back({"F" + std::to_string(f), 'C', width});
    TableLayout t = table_of(layout);
    for (int r = 1; r <= n; r++) {
        std::vector<std::string> values;
        for (int f = 0; f < fields; f++)
            values.push_back(std::to_string(r * 31 + f).substr(0, size_t(width)));
        // Records 3, 6, 9 and so on are deleted: 333 of 999.
        t.add(values, r % 3 ? ' ' : '*');
    }
    return t;
}

// One table with the conditions of its walk. failing_read numbers the reads from 0, so it is also
// how many pass before the one that fails.
struct WalkCase {
    std::string name;
    TableLayout table;
    int buffer_size;    // 0: the stream's own buffer
    int failing_read;   // the read through the seam that comes up short, or -1
};

std::vector<WalkCase> walk_cases()
{
    constexpr int BUFFER = 4096;
    TableLayout fives = distinct_records(1, 4, 999);        // 5 bytes: no divisor of the buffer
    TableLayout eights = distinct_records(1, 7, 1500);      // 8 bytes: a divisor of the buffer
    TableLayout on_grid = eights;
    // A header of one full block makes the first record start on a block boundary; with the
    // default length records start partway into a block.
    on_grid.header_len = BUFFER;                             // records start on the grid
    // 1 + 20 * 250 = 5001 bytes, more than the 4096 of the buffer, so no record can lie whole in
    // it.
    TableLayout long_records = distinct_records(20, 250, 6); // records longer than the buffer
    TableLayout cut = fives;
    // bytes() is taken while cut_at is still unset and so gives the full length. Two bytes less
    // leave three of the last record's five.
    cut.cut_at = cut.bytes().size() - 2;                     // the last record cut short
    TableLayout counts_more = fives;
    counts_more.record_count = 1005;
    TableLayout counts_fewer = fives;
    counts_fewer.record_count = 900;                         // the buffer holds records past the count
    TableLayout negative = fives;
    negative.record_count = -4;
    TableLayout trailer = eights;
    trailer.trailer = "\x1a";
    return {
        {"records that cross the buffer's end", fives, BUFFER, -1},
        {"records that fit the buffer evenly", eights, BUFFER, -1},
        {"records from the grid on", on_grid, BUFFER, -1},
        {"records longer than the buffer", long_records, BUFFER, -1},
        {"last record cut short", cut, BUFFER, -1},
        {"count above the file's records", counts_more, BUFFER, -1},
        {"count below the file's records", counts_fewer, BUFFER, -1},
        {"negative count", negative, BUFFER, -1},
        {"end-of-file byte", trailer, BUFFER, -1},
        {"the stream's own buffer", fives, 0, -1},
        {"first read comes up short", fives, BUFFER, 0},
        {"a later read comes up short", fives, BUFFER, 2},
        {"a read of a long record comes up short", long_records, BUFFER, 3},
    };
}

} // namespace

// The walks that take records from the stream's buffer in place see what a
// walk with db_read_next sees: the same records, in order, each with the
// same cursor, ending at the same place, also where a read fails.
TEST_F(TableTest, RunWalksSeeWhatThePlainWalkSees)
{
    // Two buffers, because the two counting handles at the end of the loop are open at once and
    // streams must not share one. Static, so that they outlive the handles.
    static char buffers[2][4096];
    for (const WalkCase &c : walk_cases()) {
        SCOPED_TRACE(c.name);
        std::string path = dir.put("w.dbf", c.table);
        // Opens the table anew for each walk, so all start from the same stream and cursor. The
        // buffer is set before the seek, as it must be in place before the stream is used.
        auto walk_with = [&](Walk (*walk)(DB *), bool rewound) {
            Open o(path);
            EXPECT_NE(o.db, nullptr);
            if (!o.db)
                return Walk{};
            if (c.buffer_size) {
                EXPECT_EQ(db_set_buffer(o.db, buffers[rewound], static_cast<uint16_t>(c.buffer_size)), 0);
            }
            if (rewound)
                db_seek_record(o.db, 1);
            // Placed after the open and the seek, so that failing_read counts from the walk's own
            // first read.
            fault_reset();
            if (c.failing_read >= 0)
                fault_arm(FAULT_FREAD, c.failing_read);
            Walk w = walk(o.db);
            fault_reset();
            return w;
        };
        Walk plain = walk_with(plain_walk, false);
        // The other walks are held only against the plain one, so that one is checked here against
        // the layout itself, wherever the number of records is known.
        if (c.failing_read < 0 && !c.table.cut_at) {
            const int32_t held = static_cast<int32_t>(c.table.records.size());
            // The count is limited to what the file holds: 1005 gives 999, 900 stays 900 and -4
            // gives 0.
            const size_t expected = static_cast<size_t>(std::clamp(c.table.record_count.value_or(held), 0, held));
            ASSERT_EQ(plain.seen.size(), expected);
            for (size_t i = 0; i < plain.seen.size(); i++)
                ASSERT_EQ(plain.seen[i].bytes, c.table.records[i]) << i;
        }
        // A record cut short by the end of the file is no error; only a failed read is.
        EXPECT_EQ(plain.read_error, c.failing_read >= 0 ? EIO : 0);
        EXPECT_EQ(walk_with(run_walk, false), plain);
        EXPECT_EQ(walk_with(table_walk, false), plain);
        EXPECT_EQ(walk_with(sparse_walk, false), sparse_as(plain));
        // The counting walks start on a stream already moved to record 1, as
        // the plain walk they are held against does.
        Walk rewound = walk_with(rewound_walk, true);
        EXPECT_EQ(walk_with(count_walk, true), rewound);
        Open o(path);
        if (c.buffer_size) {
            EXPECT_EQ(db_set_buffer(o.db, buffers[0], static_cast<uint16_t>(c.buffer_size)), 0);
        }
        db_seek_record(o.db, 1);
        if (c.failing_read >= 0)
            fault_arm(FAULT_FREAD, c.failing_read);
        // Taken from what the rewound walk saw, so after a failing read it covers just the records
        // before the failure.
        auto undeleted = std::count_if(rewound.seen.begin(), rewound.seen.end(),
                                       [](const Seen &s) { return s.bytes[0] != '*'; });
        EXPECT_EQ(db_count_if(o.db, db_pred_not_deleted), undeleted);
        EXPECT_EQ(db_recno(o.db), rewound.cursor_after);
        EXPECT_EQ(db_read_error(o.db), rewound.read_error);
        Open u(path);
        if (c.buffer_size) {
            EXPECT_EQ(db_set_buffer(u.db, buffers[1], static_cast<uint16_t>(c.buffer_size)), 0);
        }
        db_seek_record(u.db, 1);
        // Clears whatever the count before left armed, so that the fault is counted afresh for
        // this handle.
        fault_reset();
        if (c.failing_read >= 0)
            fault_arm(FAULT_FREAD, c.failing_read);
        // The count without a predicate call must agree with the one above in result, final cursor
        // and error.
        EXPECT_EQ(db_count_undeleted(u.db), undeleted);
        EXPECT_EQ(db_recno(u.db), rewound.cursor_after);
        EXPECT_EQ(db_read_error(u.db), rewound.read_error);
    }
}

// From the second block on, a record that crosses the buffer's end takes its
// rest from the next block: the walks get the records before it whole and
// stop at it where that refill fails or the file ends inside the record
// (inside the first record too, where no block has been read yet).
TEST_F(TableTest, ReadAcrossALaterBlockStopsWhereTheRefillFails)
{
    constexpr int GRID = 4096;
    constexpr int ODD = 1001;   // a buffer that is no power of two
    constexpr int RECORDS = 3000;
    const TableLayout t = distinct_records(1, 4, RECORDS);
    const int header = t.default_header_len();
    const int record_len = static_cast<int>(t.records[0].size());
    // The record that contains the byte at a file offset. The header is 65 bytes, so for 2 * 4096
    // it gives (8192 - 65) / 5 + 1 = 1626: that record starts at 8190 and has two bytes before the
    // block's end and three after.
    auto holding = [&](int offset) { return (offset - header) / record_len + 1; };
    struct Case {
        std::string name;
        int buffer_size;
        int failing_read;   // the read through the seam that fails, or -1
        int cut_at;         // the file's length, or 0 for the whole file
        int32_t stop;       // the record the walk stops at
    };
    // For the odd buffer the offsets count from the first record, where its first fill starts:
    // 1001 / 5 + 1 = 201, a record with one byte in that fill. The file of 8193 bytes ends three
    // bytes into record 1626, which stops the walk there without an error.
    const Case cases[] = {
        {"the refill of the first block on the grid fails", GRID, 3, 0, holding(2 * GRID)},
        {"a later refill fails", GRID, 4, 0, holding(3 * GRID)},
        {"the file ends one byte into a block", GRID, -1, 2 * GRID + 1, holding(2 * GRID)},
        {"the file ends on the grid inside a record", GRID, -1, 2 * GRID, holding(2 * GRID)},
        {"the file ends inside the first record", GRID, -1, header + 2, 1},
        {"a buffer that is no power of two", ODD, -1, 0, DB_EOF},
        {"its first refill fails", ODD, 1, 0, holding(header + ODD)},
        {"its second refill fails", ODD, 2, 0, holding(header + 2 * ODD)},
    };
    static char buffer[GRID];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TableLayout table = t;
        // Set only when not 0, since a cut at 0 would mean an empty file.
        if (c.cut_at)
            table.cut_at = static_cast<size_t>(c.cut_at);
        const std::string path = dir.put("w.dbf", table);
        const int32_t whole = c.stop == DB_EOF ? RECORDS : c.stop - 1;
        // Built from the layout, not from a walk, so plain_walk is tested here like the others.
        // After record r the cursor is r + 1, and after the 3000th it is DB_EOF.
        Walk expected;
        for (int32_t r = 1; r <= whole; r++)
            expected.seen.push_back({t.records[size_t(r - 1)], r < RECORDS ? r + 1 : DB_EOF});
        expected.cursor_after = c.stop;
        expected.read_error = c.failing_read >= 0 ? EIO : 0;
        for (Walk (*walk)(DB *) : {plain_walk, run_walk, table_walk}) {
            Open o(path);
            ASSERT_NE(o.db, nullptr);
            ASSERT_EQ(db_set_buffer(o.db, buffer, static_cast<uint16_t>(c.buffer_size)), 0);
            // Forgets the reads made while opening, so that the numbers in failing_read count from
            // the walk's first read.
            fault_reset();
            if (c.failing_read >= 0)
                fault_arm(FAULT_FREAD, c.failing_read);
            EXPECT_EQ(walk(o.db), expected);
        }
    }
}
