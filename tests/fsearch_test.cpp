// The fixed-string matcher, and the byte tables and literal scan it shares
// with dbregex.
#include "fixture.h"
#include "fsearch.h"
#include "search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// The bytes as the matcher compares them: case-folded under fold.
static std::string folded(std::string s, bool fold)
{
    if (fold)
        for (char &c : s)
            c = static_cast<char>(case_fold_table[static_cast<unsigned char>(c)]);
    return s;
}

TEST(CaseFoldTable, FoldsOnlyTheLettersAToZ)
{
    for (int b = 0; b < BYTE_VALUES; b++) {
        int expected = b >= 'a' && b <= 'z' ? b - 32 : b;
        EXPECT_EQ(case_fold_table[b], expected) << "byte " << b;
        EXPECT_EQ(identity_table[b], b);
    }
}

// A scan that cannot serve keeps no literal, not even those it was given
// before the one it refuses, and so finds nothing.
TEST(LiteralScan, ServesOnlyWhereEveryLiteralCan)
{
    struct Row {
        std::vector<std::string> literals;   // folded under ignore_case
        bool ignore_case;
        bool served;
        bool holds;
    } rows[] = {
        {{"AB"}, false, true, false},
        {{"AB"}, true, true, true},
        {{"AB", "CD"}, false, true, true},
        {{}, false, false, false},
        {{"CD", ""}, false, false, false},
        {std::vector<std::string>(SCAN_MAX_LITERALS, "CD"), false, true, true},
        {std::vector<std::string>(SCAN_MAX_LITERALS + 1, "CD"), false, false, false},
    };
    const std::string text = "-- a block and more -- ab -- CD --";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (const Row &r : rows) {
        LITERAL_SCAN scan;
        scan_prepare(&scan, {"CD"}, false);   // served before
        EXPECT_EQ(scan_prepare(&scan, r.literals, r.ignore_case), r.served) << r.literals.size();
        EXPECT_EQ(scan.literals.size(), r.served ? r.literals.size() : 0u);
        EXPECT_EQ(scan_holds(scan, bytes, text.size()), r.holds) << r.literals.size();
    }
}

// Bytes for the scan's tests, drawn from around the letters' edges with
// their 128-255 twins, NULs, newlines and blanks.
static std::string scan_bytes(std::mt19937 &random, size_t count)
{
    static const std::string alphabet{"aAzZ@[`_ \n\0\xE1\xC1", 13};
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string bytes;
    for (; count > 0; count--)
        bytes += alphabet[pick(random)];
    return bytes;
}

// One to five literals of one to `longest` bytes.
static std::vector<std::string> scan_literals(std::mt19937 &random, size_t longest)
{
    std::vector<std::string> literals(1 + random() % 5);
    for (std::string &l : literals)
        l = scan_bytes(random, 1 + random() % longest);
    return literals;
}

// The first place where any of several literals lies, against a plain
// search for each: one to five literals of one to six bytes (the one pass
// takes two to four, each in a block of places where all fit, then the
// places where only the shorter ones fit), planted or not, in bytes long
// and short, with and without folding, each literal looked for by the pair
// a sample chose or by its first and last bytes, the bytes chosen around
// the letters' edges with their 128-255 twins, NULs, newlines and blanks.
TEST(LiteralScan, FirstOfSeveralIsTheFirstOfAny)
{
    std::mt19937 random(17);
    for (int n = 0; n < 20000; n++) {
        const bool fold = n % 2 == 1;
        std::vector<std::string> literals = scan_literals(random, 6);
        std::string bytes = scan_bytes(random, random() % 200);
        for (const std::string &l : literals)
            if (random() % 3 == 0 && bytes.size() >= l.size())
                bytes.replace(random() % (bytes.size() - l.size() + 1), l.size(), l);
        size_t expected = bytes.size();
        for (std::string &l : literals) {
            l = folded(l, fold);
            expected = std::min(expected, folded(bytes, fold).find(l));
        }
        LITERAL_SCAN scan;
        ASSERT_TRUE(scan_prepare(&scan, literals, fold));
        if (n % 3 == 1) {
            // Each literal looked for by the pair a sample chose.
            const std::string sample = scan_bytes(random, 1100);
            ASSERT_TRUE(scan_choose_pair(&scan, reinterpret_cast<const unsigned char *>(sample.data()), sample.size()));
        }
        // In a buffer of exactly the bytes' length, so that the sanitizer sees a read past it.
        std::vector<unsigned char> exact(bytes.begin(), bytes.end());
        ASSERT_EQ(scan_first(scan, exact.data(), exact.size()), expected) << literals.size() << " literals";
    }
}

// Every place, not only the first: the places where any literal starts,
// from a random place on, taken a few at a time (the scan goes on from the
// last place it gave plus one), in runs long enough for the wide blocks, the
// drawn-back last block and the places where only the shorter literals fit,
// and in one case of 25 in runs of several stretches of 4 KiB; with the
// pair the scan looks for chosen on a sample (the bytes themselves, or
// others) or left as prepared, for literals of up to 4 bytes and, in a fifth
// of the cases, of up to 40 (longer than a wide block), planted or not.
TEST(LiteralScan, PlacesAreEveryPlaceOfAnyOnce)
{
    std::mt19937 random(19);
    for (int n = 0; n < 30000; n++) {
        const bool fold = n % 2 == 1;
        std::vector<std::string> literals = scan_literals(random, n % 5 == 0 ? 40 : 4);
        std::string bytes = scan_bytes(random, random() % (n % 25 == 3 ? 9000 : 300));
        for (const std::string &l : literals)
            if (random() % 3 == 0 && bytes.size() >= l.size())
                bytes.replace(random() % (bytes.size() - l.size() + 1), l.size(), l);
        const size_t from = bytes.empty() || random() % 2 ? 0 : random() % bytes.size();
        std::vector<size_t> expected;
        const std::string seen = folded(bytes, fold);
        for (std::string &l : literals)
            l = folded(l, fold);
        for (size_t at = from; at < seen.size(); at++)
            if (std::any_of(literals.begin(), literals.end(), [&](const std::string &l) { return seen.compare(at, l.size(), l) == 0; }))
                expected.push_back(at);
        LITERAL_SCAN scan;
        ASSERT_TRUE(scan_prepare(&scan, literals, fold));
        std::vector<unsigned char> exact(bytes.begin(), bytes.end());
        const int sample = static_cast<int>(random() % 3);
        if (sample == 1)
            scan_choose_pair(&scan, exact.data(), exact.size());
        if (sample == 2) {
            const std::string other = scan_bytes(random, random() % 600);
            scan_choose_pair(&scan, reinterpret_cast<const unsigned char *>(other.data()), other.size());
        }
        const size_t room = 1 + random() % 8;
        std::vector<size_t> got;
        for (size_t next = from;;) {
            std::vector<size_t> places(room);
            const size_t found = scan_places(scan, exact.data(), exact.size(), next, places.data(), room);
            ASSERT_LE(found, room);
            got.insert(got.end(), places.begin(), places.begin() + std::ptrdiff_t(found));
            if (found < room)
                break;
            next = places[found - 1] + 1;
        }
        ASSERT_EQ(got, expected) << literals.size() << " literals, from " << from << ", room " << room << ", sample "
                                 << sample;
    }
}

// A literal longer than a wide block is compared to its end: texts that
// hold its first 32 bytes and differ only after them, where the pair it is
// looked for by fits, hold it nowhere.
TEST(LiteralScan, LongLiteralIsComparedToItsEnd)
{
    const std::string literal = std::string(32, 'A') + "BCDEFGH";
    struct Row {
        std::string text;
        bool fold;
        std::vector<size_t> places;
    } rows[] = {
        {std::string(70, '-') + std::string(32, 'A') + "BCDXFGH" + std::string(70, '-'), false, {}},
        {std::string(70, '-') + std::string(32, 'A') + "BCDEFGH" + std::string(70, '-'), false, {70}},
        {std::string(70, '-') + std::string(32, 'a') + "bcdefgh" + std::string(70, '-'), true, {70}},
        {std::string(70, '-') + std::string(32, 'a') + "bcdxfgh" + std::string(70, '-'), true, {}},
        {std::string(33, 'A') + "BCDEFGH" + std::string(100, 'A'), false, {1}},
    };
    for (const Row &r : rows) {
        LITERAL_SCAN scan;
        ASSERT_TRUE(scan_prepare(&scan, {literal}, r.fold));
        std::vector<unsigned char> exact(r.text.begin(), r.text.end());
        std::vector<size_t> places(8);
        places.resize(scan_places(scan, exact.data(), exact.size(), 0, places.data(), places.size()));
        EXPECT_EQ(places, r.places) << r.text;
    }
}

// The pair is chosen only on a sample of 1024 start places or more (a
// table's first run may hold a single record); a scan with no pair to
// choose needs no sample.
TEST(LiteralScan, PairIsChosenOnASampleLongEnough)
{
    struct Row {
        std::vector<std::string> literals;
        size_t sample_bytes;   // "SxxxH" over and over
        bool chosen;
        size_t low, high;      // the first literal's pair after the choice
    } rows[] = {
        {{"SMITH"}, 1028, true, 0, 1},   // S and H fit at every fifth place, S and M nowhere
        {{"SMITH"}, 1027, false, 0, 4},
        {{"SMITH"}, 0, false, 0, 4},
        {{"S"}, 0, true, 0, 0},
        {{"SMITH", "JONES"}, 2000, true, 0, 1},   // each literal's pair is chosen
        {{"S", "JONES"}, 1027, false, 0, 0},      // too short for the longer literal
    };
    for (const Row &r : rows) {
        std::string sample;
        while (sample.size() < r.sample_bytes)
            sample += "SxxxH";
        sample.resize(r.sample_bytes);
        LITERAL_SCAN scan;
        ASSERT_TRUE(scan_prepare(&scan, r.literals, false));
        EXPECT_EQ(scan_choose_pair(&scan, reinterpret_cast<const unsigned char *>(sample.data()), sample.size()), r.chosen)
            << r.literals[0] << " on " << r.sample_bytes;
        EXPECT_EQ(scan.literals[0].pair_low, r.low) << r.literals[0] << " on " << r.sample_bytes;
        EXPECT_EQ(scan.literals[0].pair_high, r.high) << r.literals[0] << " on " << r.sample_bytes;
    }
}

TEST(FsPrepare, ShiftCountsFromTheRightmostOccurrence)
{
    FS_PATTERN fs;
    fs_prepare(&fs, "abcab", 5, false);
    EXPECT_EQ(fs.translate, identity_table.data());
    EXPECT_EQ(fs.length, 5u);
    EXPECT_EQ(fs.shift['a'], 1u);
    EXPECT_EQ(fs.shift['b'], 0u);
    EXPECT_EQ(fs.shift['c'], 2u);
    EXPECT_EQ(fs.shift['A'], 5u);
    EXPECT_EQ(fs.shift[255], 5u);

    fs_prepare(&fs, "aBa", 3, true);
    EXPECT_EQ(fs.translate, case_fold_table.data());
    EXPECT_EQ(fs.shift['A'], 0u);
    EXPECT_EQ(fs.shift['B'], 1u);
    EXPECT_EQ(fs.shift['a'], 3u);  // folded text never holds a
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

class FsRecord : public ::testing::Test {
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
    }
};

TEST_F(FsRecord, SearchesEachFieldAtFullWidthAndNoMore)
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

TEST_F(FsRecord, NoFieldNoMatch)
{
    open({}, {});
    EXPECT_EQ(matches(""), 0);
}

// A record layout drawn at random: fewer than most_fields fields of fewer
// than `longest` bytes each, one after another, and up to two bytes after
// the last.
static DB random_layout(std::mt19937 &random, int most_fields, int longest)
{
    DB db{};
    int offset = 0;
    for (int f = static_cast<int>(random() % unsigned(most_fields)); f > 0; f--) {
        DB_FIELD field{};
        field.length = static_cast<uint8_t>(random() % unsigned(longest));
        field.offset = offset;
        offset += field.length;
        db.fields.push_back(field);
    }
    db.field_count = static_cast<uint16_t>(db.fields.size());
    db.record_len = static_cast<uint16_t>(1 + offset + random() % 3);
    return db;
}

// The whole-record check before the field searches must never hide a field
// that matches: random records of random fields, against a plain search of
// each field, with and without folding. The bytes are chosen around the
// letters' edges (@ [ ` {), with their 128-255 twins and blanks.
TEST(FsRecordCheck, AgreesWithAPlainSearchOfEachField)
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
TEST(FsRecordsClear, EndAtTheRecordOfTheFirstOccurrence)
{
    std::mt19937 random(11);
    const std::string alphabet = "aAzZ@[` \xE1\xC1";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int n = 0; n < 5000; n++) {
        DB db{};
        DB_FIELD field{};
        field.length = static_cast<uint8_t>(random() % 40);
        db.fields.push_back(field);
        db.field_count = 1;
        db.record_len = static_cast<uint16_t>(1 + field.length);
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
TEST(FsRecordsSift, MarksEachRecordWithTheStringInAField)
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
