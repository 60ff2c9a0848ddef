// The readings of the field descriptors: level 7 descriptors and long
// character fields where the header's record length speaks for them, the
// dBase III reading everywhere else.
#include "dbtable.h"
#include "fault_io.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// One row of a field table, from the library or worked out by the test. Offsets count from the
// first field's own byte, not from the delete flag that starts the record, so the first field is
// at 0.
struct Field {
    std::string name;
    char type;
    int length;
    int decimals;
    int offset;
    // Compares all five members, so one comparison of two vectors checks names, types, lengths,
    // decimals, offsets, field count and order together.
    bool operator==(const Field &) const = default;
};

// Lets a failed comparison print each field readably, such as "NOTE C 300 0 @10", instead of raw
// bytes.
std::ostream &operator<<(std::ostream &os, const Field &f)
{
    return os << f.name << ' ' << f.type << ' ' << f.length << ' ' << f.decimals << " @" << f.offset;
}

// Owns one opened table for a scope, so a failed ASSERT still closes it. The handle may be null
// after a refused open, and db_close is then called with null.
struct Open {
    DB *db = nullptr;
    explicit Open(const std::string &path) : db(db_open(path.c_str())) {}
    ~Open() { db_close(db); }
};

// The field table as the accessors give it.
std::vector<Field> fields_of(const DB *db)
{
    std::vector<Field> fields;
    // Field numbers given to the accessors start at 1, so the last valid one equals the count.
    for (int16_t f = 1; f <= db_field_count(db); f++)
        fields.push_back({db_field_desc(db, f)->name, db_field_type(db, f), db_field_len(db, f),
                          db_field_dec(db, f), db_field_desc(db, f)->offset});
    return fields;
}

// The fields a layout describes, names cut to `name_max`, offsets summed.
std::vector<Field> described(const TableLayout &t, size_t name_max)
{
    std::vector<Field> fields;
    int offset = 0;
    for (const FieldLayout &f : t.fields) {
        fields.push_back({f.name.substr(0, name_max), f.type, f.length, f.decimals, offset});
        offset += f.length;
    }
    return fields;
}

// Every record's fields, each as db_field_str gives it.
std::vector<std::vector<std::string>> values_of(DB *db)
{
    std::vector<std::vector<std::string>> records;
    unsigned char *record = db_alloc_record(db);
    // One byte longer than the longest field, for the closing NUL. Each call overwrites it, so the
    // text is copied into a std::string before the next field is read.
    static char text[DB_MAX_FIELD_LEN + 1];
    // Reads on from the cursor to the end, so this gives all the records only on a table that has
    // just been opened.
    while (db_read_next(db, record)) {
        records.emplace_back();
        for (int16_t f = 1; f <= db_field_count(db); f++)
            records.back().push_back(db_field_str(db, text, record, f));
    }
    db_free_record(record);
    return records;
}

// Works out from the layout's raw records what db_field_str should return, without calling the
// library, so that values_of has something independent to be compared with.
std::vector<std::vector<std::string>> stored_values(const TableLayout &t)
{
    std::vector<std::vector<std::string>> records;
    for (const std::string &r : t.records) {
        records.emplace_back();
        // Byte 0 of a record is the delete flag; the first field starts at byte 1.
        size_t at = 1;
        for (const FieldLayout &f : t.fields) {
            std::string v = r.substr(at, size_t(f.length));
            // Blanks are trimmed before the cut at the NUL, and the order shows: "A", blank, NUL,
            // blank, blank loses its last two blanks, then is cut to "A" and one blank. In an
            // all-blank field the search gives npos, and npos + 1 is 0, so everything is erased.
            v.erase(v.find_last_not_of(' ') + 1);
            records.back().push_back(v.substr(0, v.find('\0')));
            at += size_t(f.length);
        }
    }
    return records;
}

// A level 7 name has a 32-byte slot whose last byte is not taken as part of the name.
constexpr size_t DB7_NAME_MAX = 31;

class HeaderReadings : public ::testing::Test {
protected:
    // Fault settings outlive a test that stops early, so each test starts by clearing them.
    void SetUp() override { fault_reset(); }
    TempDir dir;
};

} // namespace

TEST_F(HeaderReadings, Level7DescriptorsWhereTheirLengthsMakeTheRecord)
{
    struct Row {
        const char *what;
        std::function<void(TableLayout &)> change;
    };
    const Row rows[] = {
        {"version 0x04", [](TableLayout &) {}},
        {"version 0x8C, with a memo file", [](TableLayout &t) { t.version = 0x8C; }},
        {"no properties block", [](TableLayout &t) { t.properties.clear(); }},
        {"a NUL after the terminator, counted by the header length",
         [](TableLayout &t) { t.after_descriptors = std::string("\r\0", 2); t.header_len = t.default_header_len() + 1; }},
        {"names of 31 characters, and of 32 cut to 31",
         [](TableLayout &t) {
             // 31 characters fill the name completely; the 32nd of the next field must be dropped,
             // not run into the type byte that follows it.
             t.fields[1].name = std::string(31, 'S');
             t.fields[2].name = std::string(32, 'A');
         }},
        {"no fields", [](TableLayout &t) {
             // With no fields a record is its delete flag alone, so the stored records are cut to
             // one byte to match a record length of 1.
             t.fields.clear();
             for (std::string &r : t.records)
                 r.resize(1);
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TableLayout t = level7_table();
        r.change(t);
        Open o(dir.put("t.dbf", t));
        ASSERT_NE(o.db, nullptr);
        EXPECT_EQ(fields_of(o.db), described(t, DB7_NAME_MAX));
        EXPECT_EQ(db_header_len(o.db), t.header_len.value_or(t.default_header_len()));
        EXPECT_EQ(db_record_len(o.db), t.default_record_len());
        EXPECT_EQ(values_of(o.db), stored_values(t));
    }
    // These expectations are written out by hand, so a mistake shared by the layout code and
    // described() would still show.
    Open o(dir.put("t.dbf", level7_table()));
    ASSERT_NE(o.db, nullptr);
    EXPECT_STREQ(db_field_desc(o.db, 2)->name, "CUSTOMER_SIGNATURE");
    EXPECT_EQ(db_field_type(o.db, 1), '+');
    EXPECT_EQ(db_field_dec(o.db, 3), 2);
}

// Where the level 7 reading does not apply, the table reads exactly as the
// same bytes do under a dBase III version byte, whatever that gives.
TEST_F(HeaderReadings, Level7DescriptorsThatDoNotAgreeReadAsDbase3)
{
    struct Row {
        const char *what;
        std::function<void(TableLayout &)> change;
    };
    const Row rows[] = {
        {"dBase III version byte", [](TableLayout &t) { t.version = 0x03; }},
        {"dBase IV version byte with a memo", [](TableLayout &t) { t.version = 0x8B; }},
        {"record length one more than the fields", [](TableLayout &t) { t.record_len = t.default_record_len() + 1; }},
        {"record length one less than the fields", [](TableLayout &t) { t.record_len = t.default_record_len() - 1; }},
        {"no terminator: NULs up to the header length",
         [](TableLayout &t) {
             t.properties.clear();
             t.after_descriptors = "";
             t.header_len = t.default_header_len() + 40;
         }},
        {"the header ends before the terminator",
         [](TableLayout &t) { t.header_len = static_cast<uint16_t>(68 + 48 * t.fields.size()); }},
        {"the header ends inside the last descriptor",
         [](TableLayout &t) { t.header_len = static_cast<uint16_t>(68 + 48 * t.fields.size() - 20); }},
        {"the file ends inside the descriptors, the 32-byte slots within it",
         [](TableLayout &t) {
             t.properties.clear();
             // Leaves exactly the bytes the dBase III reading needs. A 213-byte header with three
             // level 7 descriptors gives (213 - 33) / 32 = 5 slots and a cut at 192, inside the
             // third descriptor, which runs from 164 to 212.
             t.cut_at = 32 + 32 * ((t.default_header_len() - 33) / 32);
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TableLayout t = level7_table();
        r.change(t);
        // Differs from the table under test in the version byte alone, so any difference in the
        // result comes from the level 7 reading.
        TableLayout as_dbase3 = t;
        as_dbase3.version = 0x03;
        Open o(dir.put("t.dbf", t));
        Open oracle(dir.put("oracle.dbf", as_dbase3));
        // Some rows may be refused under both version bytes; only agreement is required, and a
        // refused pair has no fields to compare.
        ASSERT_EQ(o.db != nullptr, oracle.db != nullptr);
        if (!o.db)
            continue;
        EXPECT_EQ(fields_of(o.db), fields_of(oracle.db));
        // Shows that the row can tell the readings apart: if both gave the same fields, the match
        // above would prove nothing.
        EXPECT_NE(fields_of(o.db), described(t, DB7_NAME_MAX));
    }
}

TEST_F(HeaderReadings, LongCharacterFieldsWhereTheirLengthsMakeTheRecord)
{
    struct Row {
        const char *what;
        TableLayout layout;
        // Empty keeps the layout's own record length; a value replaces it in the header.
        std::optional<uint16_t> record_len;
        std::vector<Field> fields;
    };
    // A long length is stored as its low byte, with the high byte in the decimals: 300 is 44 and
    // 1, 1000 is 232 and 3, 256 is 0 and 1.
    TableLayout two = table_of({{"A", 'C', 300}, {"PRICE", 'N', 7, 2}, {"B", 'C', 1000}, {"C", 'C', 256}});
    TableLayout longest = table_of({{"ALL", 'C', DB_MAX_FIELD_LEN}});
    // Taking every C field with decimals as long gives 1 + 300 + 261 = 562, and the short lengths
    // give 1 + 44 + 5 = 50. The row's record length of 306 matches neither, since fields are not
    // chosen one by one.
    TableLayout short_and_long = table_of({{"NOTE", 'C', 300}, {"CODE", 'C', 5, 1}});
    TableLayout numeric = table_of({{"NAME", 'C', 10}, {"NOTE", 'N', 300}, {"AGE", 'N', 3}});
    TableLayout lower_case = table_of({{"NAME", 'C', 10}, {"NOTE", 'c', 300}, {"AGE", 'N', 3}});
    // The level 7 reading is tried first for this version byte and does not make the record
    // length, so the 32-byte slots must still get their long reading.
    TableLayout level7_byte = long_field_table();
    level7_byte.version = 0x04;
    const Row rows[] = {
        {"Clipper's table", long_field_table(), {},
         {{"NAME", 'C', 10, 0, 0}, {"NOTE", 'C', 300, 0, 10}, {"AGE", 'N', 3, 0, 310}, {"CITY", 'C', 8, 0, 313}}},
        {"several long fields, a numeric field's decimals kept", two, {},
         {{"A", 'C', 300, 0, 0}, {"PRICE", 'N', 7, 2, 300}, {"B", 'C', 1000, 0, 307}, {"C", 'C', 256, 0, 1307}}},
        {"the longest field", longest, {}, {{"ALL", 'C', DB_MAX_FIELD_LEN, 0, 0}}},
        {"a level 7 version byte over 32-byte descriptors", level7_byte, {},
         {{"NAME", 'C', 10, 0, 0}, {"NOTE", 'C', 300, 0, 10}, {"AGE", 'N', 3, 0, 310}, {"CITY", 'C', 8, 0, 313}}},
        // The refusals: the dBase III reading, the decimal counts as stored.
        {"the short lengths make the record", long_field_table(), 1 + 10 + 44 + 3 + 8,
         {{"NAME", 'C', 10, 0, 0}, {"NOTE", 'C', 44, 1, 10}, {"AGE", 'N', 3, 0, 54}, {"CITY", 'C', 8, 0, 57}}},
        {"neither reading makes the record", long_field_table(), 1 + 10 + 300 + 3 + 8 + 1,
         {{"NAME", 'C', 10, 0, 0}, {"NOTE", 'C', 44, 1, 10}, {"AGE", 'N', 3, 0, 54}, {"CITY", 'C', 8, 0, 57}}},
        {"a second C field's decimals would make it long too", short_and_long, 1 + 300 + 5,
         {{"NOTE", 'C', 44, 1, 0}, {"CODE", 'C', 5, 1, 44}}},
        {"only C fields are read long", numeric, {},
         {{"NAME", 'C', 10, 0, 0}, {"NOTE", 'N', 44, 1, 10}, {"AGE", 'N', 3, 0, 54}}},
        {"nor a lower-case c", lower_case, {},
         {{"NAME", 'C', 10, 0, 0}, {"NOTE", 'c', 44, 1, 10}, {"AGE", 'N', 3, 0, 54}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TableLayout t = r.layout;
        t.record_len = r.record_len;
        Open o(dir.put("t.dbf", t));
        ASSERT_NE(o.db, nullptr);
        EXPECT_EQ(fields_of(o.db), r.fields);
    }
}

TEST_F(HeaderReadings, LongFieldValuesAreWholeInEveryReading)
{
    TableLayout t = long_field_table();
    Open o(dir.put("t.dbf", t));
    ASSERT_NE(o.db, nullptr);
    EXPECT_EQ(values_of(o.db), stored_values(t));

    // A C field of 400 bytes holding a number at its end: its whole width is read.
    TableLayout text = table_of({{"BIG", 'C', 400}, {"TINY", 'C', 1}});
    // The number starts at byte 380. A field read by its low length byte alone would be 144 bytes
    // of blanks and give 0.
    text.add({std::string(380, ' ') + "123456.5"});
    Open c(dir.put("c.dbf", text));
    ASSERT_NE(c.db, nullptr);
    ASSERT_EQ(db_field_len(c.db, 1), 400);
    unsigned char *record = db_alloc_record(c.db);
    ASSERT_NE(db_read_next(c.db, record), 0);
    // The integer reading stops at the decimal point, without rounding.
    EXPECT_EQ(db_field_long(c.db, record, 1), 123456);
    EXPECT_EQ(db_field_double(c.db, record, 1), 123456.5);
    db_free_record(record);

    TableLayout longest = table_of({{"ALL", 'C', DB_MAX_FIELD_LEN}});
    // The differing last character exposes a value that is cut short or shifted by a byte.
    longest.add({std::string(DB_MAX_FIELD_LEN - 1, 'x') + "y"});
    Open l(dir.put("l.dbf", longest));
    ASSERT_NE(l.db, nullptr);
    EXPECT_EQ(values_of(l.db), stored_values(longest));
}

TEST_F(HeaderReadings, ADescriptorReadThatFailsOpensNothing)
{
    // A level 7 table, one with long fields and a plain one, so that each kind of descriptor
    // reading meets the failure.
    for (const TableLayout &t : {level7_table(), long_field_table(), people_table()}) {
        std::string path = dir.put("t.dbf", t);
        fault_arm(FAULT_READ_FD, 1);   // the header's first 32 bytes are read, the rest is not
        EXPECT_EQ(db_open(path.c_str()), nullptr);
        // The second call is the one that fails; a count of 2 also shows that it is not retried.
        EXPECT_EQ(fault_calls(FAULT_READ_FD), 2);
        // Disarmed before the file is read back and before the next table, whose first read has to
        // succeed.
        fault_reset();
        EXPECT_EQ(read_file(path), t.bytes());
    }
}
