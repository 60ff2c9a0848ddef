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
