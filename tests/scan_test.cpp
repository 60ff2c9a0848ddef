// The literal scan and the byte tables it compares through; each search of
// the scan runs on every path the processor has.
#include "scan.h"
#include "scan_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

class LiteralScan : public ScanPathTest {};
INSTANTIATE_TEST_SUITE_P(EveryPath, LiteralScan, ::testing::ValuesIn(EVERY_SCAN_PATH), scan_path_name);

// The path a scan takes unless a test chose another is the widest the
// processor has, as the processor itself reports it; the words run on every
// processor.
TEST(ScanPath, TakenIsTheWidestTheProcessorHas)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool wide = __builtin_cpu_supports("avx2") != 0;
    EXPECT_EQ(scan_path_runs(SCAN_PATH_WIDE), wide);
    EXPECT_TRUE(scan_path_runs(SCAN_PATH_BLOCKS16));
    const SCAN_PATH widest = wide ? SCAN_PATH_WIDE : SCAN_PATH_BLOCKS16;
#elif defined(__SSE2__)
    EXPECT_FALSE(scan_path_runs(SCAN_PATH_WIDE));
    EXPECT_TRUE(scan_path_runs(SCAN_PATH_BLOCKS16));
    const SCAN_PATH widest = SCAN_PATH_BLOCKS16;
#else
    EXPECT_FALSE(scan_path_runs(SCAN_PATH_WIDE));
    EXPECT_FALSE(scan_path_runs(SCAN_PATH_BLOCKS16));
    const SCAN_PATH widest = SCAN_PATH_WORDS;
#endif
    EXPECT_TRUE(scan_path_runs(SCAN_PATH_WORDS));
    EXPECT_EQ(scan_offered_path(), widest);
    LITERAL_SCAN scan;
    scan_prepare(&scan, {"AB"}, false);
    EXPECT_EQ(scan.path, widest);
}

// A test can choose each path the processor has, and no other; the scans
// prepared after the choice take the path chosen.
TEST(ScanPath, ATestChoosesAmongThePathsThatRun)
{
    SCAN_PATH taken = scan_offered_path();
    for (SCAN_PATH path : EVERY_SCAN_PATH) {
        EXPECT_EQ(scan_set_path(path), scan_path_runs(path)) << int(path);
        if (scan_path_runs(path))
            taken = path;
        LITERAL_SCAN scan;
        scan_prepare(&scan, {"AB"}, false);
        EXPECT_EQ(scan.path, taken) << int(path);
    }
    scan_set_path(scan_offered_path());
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
TEST_P(LiteralScan, ServesOnlyWhereEveryLiteralCan)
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
std::string scan_bytes(std::mt19937 &random, size_t count)
{
    static const std::string alphabet{"aAzZ@[`_ \n\0\xE1\xC1", 13};
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string bytes;
    for (; count > 0; count--)
        bytes += alphabet[pick(random)];
    return bytes;
}

// One to five literals of one to `longest` bytes.
std::vector<std::string> scan_literals(std::mt19937 &random, size_t longest)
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
// and short, with and without folding, each literal looked for by the two
// places a sample chose or by its first and last bytes, the bytes chosen around
// the letters' edges with their 128-255 twins, NULs, newlines and blanks.
TEST_P(LiteralScan, FirstOfSeveralIsTheFirstOfAny)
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
            // Each literal looked for by the two places a sample chose.
            const std::string sample = scan_bytes(random, 1100);
            ASSERT_TRUE(scan_offer_sample(&scan, reinterpret_cast<const unsigned char *>(sample.data()), sample.size()));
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
// two places the scan looks for chosen on a sample (the bytes themselves, or
// others) or left as prepared, for literals of up to 4 bytes and, in a fifth
// of the cases, of up to 40 (longer than a wide block), planted or not.
TEST_P(LiteralScan, PlacesAreEveryPlaceOfAnyOnce)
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
            scan_offer_sample(&scan, exact.data(), exact.size());
        if (sample == 2) {
            const std::string other = scan_bytes(random, random() % 600);
            scan_offer_sample(&scan, reinterpret_cast<const unsigned char *>(other.data()), other.size());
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
// hold its first 32 bytes and differ only after them, where the two places
// it is looked for by fit, hold it nowhere.
TEST_P(LiteralScan, LongLiteralIsComparedToItsEnd)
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

// A literal found at each start place of texts whose lengths lie around
// the edges of the words, the 16-byte blocks and the wide blocks and their
// pairs: in the first block, across two, in the last one drawn back, and in
// the places looked at one at a time; alone or among others of its bytes'
// first and last.
TEST_P(LiteralScan, PlacesAtEveryBlockEdge)
{
    const size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 47, 63, 64, 65, 66, 95, 96, 97, 127, 129, 200};
    for (const std::string literal : {"Q", "QZ", "Q-Z", "QRSTUVWXYZ"}) {
        for (size_t length : lengths) {
            if (length < literal.size())
                continue;
            for (size_t at = 0; at + literal.size() <= length; at++) {
                // The literal's first and last bytes stand elsewhere too.
                std::string text(length, '.');
                for (size_t k = 0; k < length; k++)
                    text[k] = k % 3 == 1 ? literal.back() : k % 3 == 2 ? literal.front() : '.';
                text.replace(at, literal.size(), literal);
                std::vector<size_t> expected;
                for (size_t p = 0; p + literal.size() <= length; p++)
                    if (text.compare(p, literal.size(), literal) == 0)
                        expected.push_back(p);
                LITERAL_SCAN scan;
                ASSERT_TRUE(scan_prepare(&scan, {literal}, false));
                std::vector<unsigned char> exact(text.begin(), text.end());
                ASSERT_EQ(scan_first(scan, exact.data(), exact.size()), expected.front())
                    << literal << " at " << at << " of " << length;
                std::vector<size_t> places(length + 1);
                places.resize(scan_places(scan, exact.data(), exact.size(), 0, places.data(), places.size()));
                ASSERT_EQ(places, expected) << literal << " at " << at << " of " << length;
            }
        }
    }
}

// Literals longer than the places the choice looks among (their first 16
// and their last): found everywhere they lie once a long sample has chosen
// their two places, planted at the start, in the middle and at the end.
TEST_P(LiteralScan, LongLiteralsFoundWithThePlacesALongSampleChose)
{
    for (size_t size : {17, 20, 40})
        for (bool fold : {false, true}) {
            std::string literal;
            for (size_t k = 0; k < size; k++)
                literal += static_cast<char>('A' + k % 26);
            std::string text;
            while (text.size() < 2000)
                text += "R" + std::to_string(text.size()) + " ";
            const std::vector<size_t> planted = {0, 999, text.size() - size};
            for (size_t at : planted)
                text.replace(at, size, literal);
            if (fold)
                for (size_t at : planted)
                    for (size_t k = 0; k < size; k += 2)
                        text[at + k] = static_cast<char>(text[at + k] - 'A' + 'a');
            LITERAL_SCAN scan;
            ASSERT_TRUE(scan_prepare(&scan, {literal}, fold));
            std::vector<unsigned char> exact(text.begin(), text.end());
            ASSERT_TRUE(scan_offer_sample(&scan, exact.data(), exact.size())) << size;
            std::vector<size_t> places(8);
            places.resize(scan_places(scan, exact.data(), exact.size(), 0, places.data(), places.size()));
            EXPECT_EQ(places, planted) << size << (fold ? " -i" : "");
            EXPECT_EQ(scan_first(scan, exact.data(), exact.size()), 0u) << size << (fold ? " -i" : "");
            EXPECT_EQ(scan_first(scan, exact.data() + 1, exact.size() - 1), 998u) << size << (fold ? " -i" : "");
        }
}

// The two places are chosen only on a sample of 1024 start places or more
// (a table's first run may hold a single record); a scan with no places to
// choose needs no sample.
TEST(ScanChoice, TwoPlacesAreChosenOnASampleLongEnough)
{
    struct Row {
        std::vector<std::string> literals;
        size_t sample_bytes;   // "SxxxH" over and over
        bool chosen;
        size_t low, high;      // the first literal's two places after the choice
    } rows[] = {
        {{"SMITH"}, 1028, true, 0, 1},   // S and H fit at every fifth place, S and M nowhere
        {{"SMITH"}, 1027, false, 0, 4},
        {{"SMITH"}, 0, false, 0, 4},
        {{"S"}, 0, true, 0, 0},
        {{"SMITH", "JONES"}, 2000, true, 0, 1},   // each literal's places are chosen
        {{"S", "JONES"}, 1027, false, 0, 0},      // too short for the longer literal
    };
    for (const Row &r : rows) {
        std::string sample;
        while (sample.size() < r.sample_bytes)
            sample += "SxxxH";
        sample.resize(r.sample_bytes);
        LITERAL_SCAN scan;
        ASSERT_TRUE(scan_prepare(&scan, r.literals, false));
        EXPECT_EQ(scan_offer_sample(&scan, reinterpret_cast<const unsigned char *>(sample.data()), sample.size()), r.chosen)
            << r.literals[0] << " on " << r.sample_bytes;
        EXPECT_EQ(scan.literals[0].low_place, r.low) << r.literals[0] << " on " << r.sample_bytes;
        EXPECT_EQ(scan.literals[0].high_place, r.high) << r.literals[0] << " on " << r.sample_bytes;
    }
}

// A scan chooses its places once a table, on the first sample long enough:
// later samples change nothing, and a new table chooses anew, keeping the
// places chosen before until a sample is long enough.
TEST(ScanChoice, OncePerTableOnTheFirstSampleLongEnough)
{
    auto repeated = [](const std::string &piece, std::size_t bytes) {
        std::string sample;
        while (sample.size() < bytes)
            sample += piece;
        sample.resize(bytes);
        return sample;
    };
    const std::string short_run = repeated("SxxxH", 1027);
    const std::string s_then_h = repeated("SxxxH", 2000);   // S and M fit together nowhere: 0 and 1
    const std::string s_then_m = repeated("SMxxx", 2000);   // S and H fit together nowhere: 0 and 4
    struct Step {
        bool new_table;
        const std::string *sample;
        bool chosen;
        size_t low, high;   // SMITH's two places after the step
    } steps[] = {
        {false, &short_run, false, 0, 4}, {false, &s_then_h, true, 0, 1}, {false, &s_then_m, true, 0, 1},
        {true, &short_run, false, 0, 1},  {true, &s_then_m, true, 0, 4},  {false, &s_then_h, true, 0, 4},
    };
    LITERAL_SCAN scan;
    ASSERT_TRUE(scan_prepare(&scan, {"SMITH"}, false));
    int k = 0;
    for (const Step &s : steps) {
        if (s.new_table)
            scan_begin_table(&scan);
        const auto *bytes = reinterpret_cast<const unsigned char *>(s.sample->data());
        EXPECT_EQ(scan_offer_sample(&scan, bytes, s.sample->size()), s.chosen) << "step " << k;
        EXPECT_EQ(scan.literals[0].low_place, s.low) << "step " << k;
        EXPECT_EQ(scan.literals[0].high_place, s.high) << "step " << k;
        k++;
    }
}

} // namespace

namespace {

class ClassScan : public ScanPathTest {};
INSTANTIATE_TEST_SUITE_P(EveryPath, ClassScan, ::testing::ValuesIn(EVERY_SCAN_PATH), scan_path_name);

// A set of the bytes given.
SCAN_BYTE_SET byte_set(const std::string &bytes)
{
    SCAN_BYTE_SET set{};
    for (unsigned char c : bytes)
        set[c] = true;
    return set;
}

// The bytes from `from` to `to`, both in.
std::string byte_range(int from, int to)
{
    std::string bytes;
    for (int b = from; b <= to; b++)
        bytes += static_cast<char>(b);
    return bytes;
}

typedef std::vector<std::vector<std::string>> CLASS_SEQUENCES;   // each item's bytes

std::vector<std::vector<SCAN_BYTE_SET>> sets_of(const CLASS_SEQUENCES &sequences)
{
    std::vector<std::vector<SCAN_BYTE_SET>> sets;
    for (const std::vector<std::string> &items : sequences) {
        sets.emplace_back();
        for (const std::string &item : items)
            sets.back().push_back(byte_set(item));
    }
    return sets;
}

// The first place where a sequence's items meet the bytes in turn, by a
// plain search.
size_t first_by_hand(const CLASS_SEQUENCES &sequences, const std::string &bytes)
{
    for (size_t p = 0; p < bytes.size(); p++)
        for (const std::vector<std::string> &items : sequences) {
            bool fits = p + items.size() <= bytes.size();
            for (size_t k = 0; k < items.size() && fits; k++)
                fits = items[k].find(bytes[p + k]) != std::string::npos;
            if (fits)
                return p;
        }
    return bytes.size();
}

// The sets that fit the blocks: the most patterns of low nibbles, the most
// bytes; and the sequences the scan takes.
TEST(ClassScanSets, FitTheBlocksOrAreRefused)
{
    const std::string eight = "\x01\x12#4EVgx";   // eight high nibbles, each with its own low nibble
    EXPECT_TRUE(scan_set_fits(byte_set(eight)));
    EXPECT_FALSE(scan_set_fits(byte_set(eight + "\x89")));
    EXPECT_TRUE(scan_set_fits(byte_set(byte_range(0, 255))));
    EXPECT_TRUE(scan_set_fits(byte_set("")));
    CLASS_SCAN scan;
    EXPECT_TRUE(class_scan_prepare(&scan, sets_of({{"a", "b", "c", "d"}, {"e"}})));
    EXPECT_EQ(scan.longest, 4u);
    EXPECT_FALSE(class_scan_prepare(&scan, sets_of({{"a", "b", "c", "d", "e"}})));
    EXPECT_FALSE(class_scan_prepare(&scan, sets_of({{"a"}, {"b"}, {"c"}})));
    EXPECT_FALSE(class_scan_prepare(&scan, sets_of({{"a"}, {}})));
    EXPECT_FALSE(class_scan_prepare(&scan, sets_of({})));
    EXPECT_FALSE(class_scan_prepare(&scan, sets_of({{"a", eight + "\x89"}})));
}

// The first place that starts a sequence, against a plain search, in bytes
// of every length around the blocks' edges and longer, drawn from the sets'
// bytes and a few others, with sequences planted now and then (at the end
// too): sets of a few letters, folded pairs, digits, bytes 128-255 and NUL,
// a set using all eight buckets, one of 64 bytes, and two sequences of
// different lengths.
TEST_P(ClassScan, FirstPlaceIsThePlainSearchs)
{
    const std::string vowels = "AEIOU", folded_vowels = "AEIOUaeiou", digits = byte_range('0', '9');
    const std::string eight = "\x01\x12#4EVgx";
    struct Row {
        CLASS_SEQUENCES sequences;
        std::string others;   // bytes besides the sets'
    };
    const Row rows[] = {
        {{{vowels, vowels, vowels}}, "BXZ \n"},
        {{{folded_vowels, folded_vowels, folded_vowels}}, "bxAZ"},
        {{{digits}}, "abc ./:"},
        {{{"x"}, {digits, digits, digits, digits}}, "yX/:"},
        {{{"a", "b", "c", "d"}, {"e"}}, "xyz"},
        {{{"\x80\xff\xe9", std::string("\x00\x01", 2) + "A"}}, "\x7f\xfe\x02" "B"},
        {{{eight, "z"}}, "\x02\x13\x24\x35\x46\x57\x68\x79\x89y"},
        {{{byte_range(0x40, 0x7f), " "}}, "\x3f\x80!"},
        {{{"[", "]"}, {"]", "["}}, "\\^"},
    };
    std::mt19937 random(23);
    for (const Row &row : rows) {
        std::string alphabet = row.others;
        for (const std::vector<std::string> &items : row.sequences)
            for (const std::string &item : items)
                alphabet += item;
        CLASS_SCAN scan;
        ASSERT_TRUE(class_scan_prepare(&scan, sets_of(row.sequences)));
        EXPECT_EQ(scan.path, GetParam());
        for (int n = 0; n < 3000; n++) {
            const size_t length = n % 10 == 0 ? random() % 2000 : random() % 100;
            std::string bytes;
            // Mostly the others, so that places are few and the blocks go on.
            for (size_t k = 0; k < length; k++)
                bytes += random() % 4 ? row.others[random() % row.others.size()] : alphabet[random() % alphabet.size()];
            const std::vector<std::string> &items = row.sequences[random() % row.sequences.size()];
            if (random() % 3 == 0 && length >= items.size()) {
                const size_t at = random() % 2 ? length - items.size() : random() % (length - items.size() + 1);
                for (size_t k = 0; k < items.size(); k++)
                    bytes[at + k] = items[k][random() % items[k].size()];
            }
            // In a buffer of exactly the bytes' length, so that the sanitizer sees a read past it.
            std::vector<unsigned char> exact(bytes.begin(), bytes.end());
            ASSERT_EQ(class_scan_first(scan, exact.data(), exact.size()), first_by_hand(row.sequences, bytes))
                << "row " << (&row - rows) << ", length " << length;
        }
    }
}

} // namespace
