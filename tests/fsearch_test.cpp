// The fixed-string matcher; each test that runs the literal scan runs on
// every path of the scan the processor has.
#include "fixture.h"
#include "fsearch.h"
#include "scan_support.h"
#include "search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// A character as an index into a table of byte values.
static unsigned char uchar(char c) { return static_cast<unsigned char>(c); }

TEST(FsPrepare, ShiftCountsFromTheRightmostOccurrence)
{
    FS_PATTERN fs;
    fs_prepare(&fs, "abcab", 5, false);
    EXPECT_EQ(fs.translate, identity_table.data());
    EXPECT_EQ(fs.length, 5u);
    EXPECT_EQ(fs.shift[uchar('a')], 1u);
    EXPECT_EQ(fs.shift[uchar('b')], 0u);
    EXPECT_EQ(fs.shift[uchar('c')], 2u);
    EXPECT_EQ(fs.shift[uchar('A')], 5u);
    EXPECT_EQ(fs.shift[255], 5u);

    fs_prepare(&fs, "aBa", 3, true);
    EXPECT_EQ(fs.translate, case_fold_table.data());
    EXPECT_EQ(fs.shift[uchar('A')], 0u);
    EXPECT_EQ(fs.shift[uchar('B')], 1u);
    EXPECT_EQ(fs.shift[uchar('a')], 3u);  // folded text never holds a
}

static long found_at(const std::string &pattern, const std::string &text, bool fold = false)
{
    FS_PATTERN fs;
    fs_prepare(&fs, pattern.data(), pattern.size(), fold);
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *hit = fs_search(&fs, t, text.size());
    return hit ? hit - t : -1;
}

TEST(FsSearch, FindsTheLeftmostOccurrence)
{
    struct Row {
        std::string pattern, text;
        bool fold;
        long at;
    } rows[] = {
        {"abab", "xxabababab", false, 2},
        {"SMITH ", "SMITH     ", false, 0},
        {"x", "abcx", false, 3},
        {"abc", "ab", false, -1},
        {"", "", false, 0},
        {"", "abc", false, 0},
        {"abc", "", false, -1},
        {"smith", "Mr SMITH", false, -1},
        {"smith", "Mr SMITH", true, 3},
        {"SmItH", "mr smith", true, 3},
        {"\xe9t\xe9", "l'\xe9t\xe9", false, 2},
        {"\xe9", "\xc9", true, -1},
        {"\xff\x80", "a\x80\xff\x80", true, 2},
        {std::string("a\0b", 3), std::string("xa\0b", 4), false, 1},
        {"ba", "aaaaaaab", false, -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(found_at(r.pattern, r.text, r.fold), r.at) << r.pattern << " in " << r.text;
}

// Against a plain search on many small texts of a three-letter alphabet,
// where partial matches and repeated bytes exercise every shift.
TEST(FsSearch, AgreesWithAPlainSearch)
{
    std::mt19937 random(20240);
    std::uniform_int_distribution<int> letter(0, 2), size(0, 12);
    const char alphabet[] = "abA";
    for (int n = 0; n < 20000; n++) {
        std::string pattern, text;
        for (int k = size(random) % 5; k > 0; k--)
            pattern += alphabet[letter(random)];
        for (int k = size(random); k > 0; k--)
            text += alphabet[letter(random)];
        bool fold = n % 2 == 1;
        std::string p = pattern, t = text;
        if (fold)
            for (std::string *s : {&p, &t})
                for (char &c : *s)
                    c = static_cast<char>(case_fold_table[static_cast<unsigned char>(c)]);
        size_t plain = t.find(p);
        long expected = plain == std::string::npos ? -1 : static_cast<long>(plain);
        ASSERT_EQ(found_at(pattern, text, fold), expected) << pattern << " in " << text << " fold " << fold;
    }
}

class FsRecord : public ScanPathTest {
protected:
    TempDir dir;
    DB *db = nullptr;
    unsigned char *record = nullptr;

    // Opens a one-record table of the given fields and values.
    void open(std::vector<FieldLayout> fields, const std::vector<std::string> &values, char flag = ' ')
    {
        db = db_open(dir.put("t.dbf", table_of(std::move(fields)).add(values, flag)).c_str());
        ASSERT_NE(db, nullptr);
        record = db_alloc_record(db);
        ASSERT_NE(db_read_next(db, record), 0);
    }
    int matches(const std::string &pattern, bool fold = false)
    {
        FS_PATTERN fs;
        fs_prepare(&fs, pattern.data(), pattern.size(), fold);
        return fs_record_matches(db, record, &fs);
    }
    void TearDown() override
    {
        db_free_record(record);
        db_close(db);
        ScanPathTest::TearDown();
    }
};
INSTANTIATE_TEST_SUITE_P(EveryPath, FsRecord, ::testing::ValuesIn(EVERY_SCAN_PATH), scan_path_name);

TEST_P(FsRecord, SearchesEachFieldAtFullWidthAndNoMore)
{
    open({{"NAME", 'C', 10}, {"CITY", 'C', 8}, {"AGE", 'N', 5}, {"BORN", 'D', 8}}, {"SMITH", "LEEDS", "42", "19820114"},
         '*');
    EXPECT_EQ(matches("SMITH     "), 1);   // trailing blanks are part of the field
    EXPECT_EQ(matches("SMITH      "), 0);  // one more blank would be the next field's
    EXPECT_EQ(matches("   42"), 1);        // leading blanks of a numeric field
    EXPECT_EQ(matches("H     L"), 0);      // no occurrence across two fields
    EXPECT_EQ(matches("S   "), 1);
    EXPECT_EQ(matches("1982"), 1);
    EXPECT_EQ(matches("*"), 0);            // the deletion flag is no field
    EXPECT_EQ(matches("leeds", true), 1);
    EXPECT_EQ(matches("leeds"), 0);
    EXPECT_EQ(matches(""), 1);
    EXPECT_EQ(matches(std::string(300, ' ')), 0);
}

TEST_P(FsRecord, NoFieldNoMatch)
{
    open({}, {});
    EXPECT_EQ(matches(""), 0);
}

// A record layout drawn at random: fewer than most_fields fields of fewer
// than `longest` bytes each, one after another, and up to two bytes after
// the last.
static DB random_layout(std::mt19937 &random, int most_fields, int longest)
{
    TableLayout t;
    for (int f = static_cast<int>(random() % unsigned(most_fields)); f > 0; f--)
        t.fields.push_back({"", 'C', static_cast<int>(random() % unsigned(longest))});
    t.record_len = static_cast<uint16_t>(t.default_record_len() + random() % 3);
    return memory_handle(t);
}

// The whole-record check before the field searches must never hide a field
// that matches: random records of random fields, against a plain search of
// each field, with and without folding. The bytes are chosen around the
// letters' edges (@ [ ` {), with their 128-255 twins and blanks.
class FsRecordCheck : public ScanPathTest {};
INSTANTIATE_TEST_SUITE_P(EveryPath, FsRecordCheck, ::testing::ValuesIn(EVERY_SCAN_PATH), scan_path_name);

TEST_P(FsRecordCheck, AgreesWithAPlainSearchOfEachField)
{
    std::mt19937 random(7);
    const std::string alphabet = "aAzZ@[`{ \xE1\xC1\xFA\xDA";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int n = 0; n < 20000; n++) {
        DB db = random_layout(random, 4, 12);
        std::string record(db.record_len, ' ');
        for (char &c : record)
            c = alphabet[pick(random)];
        std::string pattern;
        for (int k = static_cast<int>(random() % 5); k > 0; k--)
            pattern += alphabet[pick(random)];
        bool fold = n % 2 == 1;
        int expected = 0;
        for (const DB_FIELD &f : db.fields)
            if (folded(record.substr(1 + f.offset, f.length), fold).find(folded(pattern, fold)) != std::string::npos)
                expected = 1;
        FS_PATTERN fs;
        fs_prepare(&fs, pattern.data(), pattern.size(), fold);
        const auto *bytes = reinterpret_cast<const unsigned char *>(record.data());
        ASSERT_EQ(fs_record_matches(&db, bytes, &fs), expected) << "pattern " << pattern << " record " << record;
    }
}

// The records a run-wide scan clears end where the first occurrence in the
// run's bytes starts, flags and record seams included: random runs long
// enough for every block loop, against a plain search of the whole run.
class FsRecordsClear : public ScanPathTest {};
INSTANTIATE_TEST_SUITE_P(EveryPath, FsRecordsClear, ::testing::ValuesIn(EVERY_SCAN_PATH), scan_path_name);

TEST_P(FsRecordsClear, EndAtTheRecordOfTheFirstOccurrence)
{
    std::mt19937 random(11);
    const std::string alphabet = "aAzZ@[` \xE1\xC1";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int n = 0; n < 5000; n++) {
        DB db = memory_handle(table_of({{"", 'C', static_cast<int>(random() % 40)}}));
        const int32_t count = static_cast<int32_t>(1 + random() % 80);
        std::string run(size_t(count) * db.record_len, ' ');
        for (char &c : run)
            c = alphabet[pick(random)];
        std::string pattern;
        for (int k = static_cast<int>(random() % 5); k > 0; k--)
            pattern += alphabet[pick(random)];
        const bool fold = n % 2 == 1;
        int32_t expected = 0;
        if (!pattern.empty())
            expected = static_cast<int32_t>(std::min(folded(run, fold).find(folded(pattern, fold)), run.size()) / db.record_len);
        FS_PATTERN fs;
        fs_prepare(&fs, pattern.data(), pattern.size(), fold);
        const auto *bytes = reinterpret_cast<const unsigned char *>(run.data());
        ASSERT_EQ(fs_records_clear(&db, bytes, count, &fs), expected) << "pattern " << pattern << " run " << run;
    }
}

// Sifting at the occurrences must mark exactly the records with the pattern
// in a field, each as matching: random runs of records of random fields
// (none, empty ones, bytes after the last), long enough for every block
// loop, with occurrences across flags, seams and record ends, against a
// plain search of each field of each record, with and without folding.
class FsRecordsSift : public ScanPathTest {};
INSTANTIATE_TEST_SUITE_P(EveryPath, FsRecordsSift, ::testing::ValuesIn(EVERY_SCAN_PATH), scan_path_name);

TEST_P(FsRecordsSift, MarksEachRecordWithTheStringInAField)
{
    std::mt19937 random(13);
    const std::string alphabet{"aAzZ@[`_ \n\0\xE1\xC1*", 14};
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int n = 0; n < 5000; n++) {
        DB db = random_layout(random, 5, 9);
        const int32_t count = static_cast<int32_t>(1 + random() % 60);
        std::string run(size_t(count) * db.record_len, ' ');
        for (char &c : run)
            c = alphabet[pick(random)];
        std::string pattern;
        for (int k = static_cast<int>(random() % 4); k > 0; k--)
            pattern += alphabet[pick(random)];
        const bool fold = n % 2 == 1;
        std::vector<SEARCH_MARK> expected;
        for (int32_t r = 0; r < count; r++) {
            for (const DB_FIELD &f : db.fields) {
                const std::string value = run.substr(size_t(r) * db.record_len + 1 + size_t(f.offset), f.length);
                if (folded(value, fold).find(folded(pattern, fold)) != std::string::npos) {
                    expected.push_back(SEARCH_MARK{r, true});
                    break;
                }
            }
        }
        FS_PATTERN fs;
        fs_prepare(&fs, pattern.data(), pattern.size(), fold);
        fs_begin_table(&db, &fs);
        const auto *bytes = reinterpret_cast<const unsigned char *>(run.data());
        std::vector<SEARCH_MARK> marks(size_t(count), SEARCH_MARK{-1, false});
        marks.resize(size_t(fs_records_sift(&db, bytes, count, &fs, marks.data())));
        if (pattern.empty()) {
            // No whole-record check: every record goes to the record test.
            ASSERT_EQ(marks.size(), size_t(count));
            for (int32_t r = 0; r < count; r++)
                ASSERT_TRUE(marks[size_t(r)].index == r && !marks[size_t(r)].matches);
            continue;
        }
        ASSERT_EQ(marks.size(), expected.size()) << "pattern " << pattern << " run " << run;
        for (size_t k = 0; k < marks.size(); k++)
            ASSERT_TRUE(marks[k].index == expected[k].index && marks[k].matches)
                << "pattern " << pattern << " run " << run << " mark " << k;
    }
}
