// dbregex's deciders: the rules that find a pattern's matches in a run of
// records without the library, each rule by a table of cases and all of
// them against the library over random runs, on every path of the literal
// scan the processor has.
#include "regex_support.h"
#include "rx_reference.h"
#include "scan_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string NUL(1, '\0');

// The rules that decide records without the library, on the patterns of
// the benchmark and on some that look like them but get no shape.
class Deciders : public ScanPathTest {};
INSTANTIATE_TEST_SUITE_P(EveryPath, Deciders, ::testing::ValuesIn(EVERY_SCAN_PATH), scan_path_name);

TEST_P(Deciders, ChooseTheirRules)
{
    struct Rule {
        const char *pattern;
        bool ignore_case;
        RX_DECIDE_RULE rule;
    };
    const Rule rules[] = {
        {"SMITH", false, RX_DECIDE_LITERAL},
        {"smith", true, RX_DECIDE_LITERAL},
        {"SMITH\\|JONES", false, RX_DECIDE_LITERAL},
        {"[0-9][0-9]*\\.5", false, RX_DECIDE_LITERAL},
        {"a*b+c?", false, RX_DECIDE_LITERAL},
        {"^A", false, RX_DECIDE_ANCHORED},
        {"\\`[ab]\\|^x", true, RX_DECIDE_ANCHORED},
        {"^AB*", false, RX_DECIDE_ANCHORED},
        {"^A+", false, RX_DECIDE_ANCHORED},
        {"\\b^A", false, RX_DECIDE_CLEAR},
        {"^A.*B", false, RX_DECIDE_CLEAR},
        {"^AB", false, RX_DECIDE_CLEAR},
        {"a[0-9]*b", false, RX_DECIDE_CLEAR},
        {"aa+b", false, RX_DECIDE_CLEAR},
        {"\\bSMITH", false, RX_DECIDE_CLEAR},
        {"\\(SM\\)ITH", false, RX_DECIDE_CLEAR},
        {"\\<\\(Main\\|Elm\\|Oak\\)\\>", false, RX_DECIDE_CLEAR},
        {"\\(ab\\|cd\\)[0-9]", true, RX_DECIDE_CLEAR},
        {"SMITHx+x", false, RX_DECIDE_CLEAR},
        {"^a*b", false, RX_DECIDE_CLEAR},
        {"\\bA", false, RX_DECIDE_CLEAR},
        {"a\\`", false, RX_DECIDE_CLEAR},
        {"^\\BA", false, RX_DECIDE_CLEAR},
        {"^\\(ab\\)", false, RX_DECIDE_CLEAR},
        {"SMITH\\|[0-9]", false, RX_DECIDE_CLEAR_CLASSES},
        {"\\(a\\|b\\|c\\|d\\|e\\)[0-9]", false, RX_DECIDE_CLEAR_CLASSES},
        {"[AEIOU][AEIOU][AEIOU]", false, RX_DECIDE_CLEAR_CLASSES},
        {"[aeiou][aeiou][aeiou]", true, RX_DECIDE_CLEAR_CLASSES},
        {"\\([AEIOU]\\)[0-9]\\1", false, RX_DECIDE_CLEAR_CLASSES},
        {"x*", false, RX_DECIDE_NONE},
        {"\\(ab\\|\\)c*", false, RX_DECIDE_NONE},
        {"^$", false, RX_DECIDE_NONE},
        {"[0-9]\\|[a-z]\\|x", false, RX_DECIDE_NONE},
        {"\\W[^a]", false, RX_DECIDE_NONE},
    };
    for (const Rule &r : rules) {
        Matcher m(r.pattern, r.ignore_case);
        EXPECT_EQ(m.m.decider.rule, r.rule) << r.pattern;
    }
}

// A run of records by hand, and how a decider leaves each of them.
struct SiftCase {
    const char *name;
    std::string pattern;
    bool ignore_case;
    std::vector<int> widths;
    std::vector<std::vector<std::string>> records;   // each record's fields
    std::string sifted;   // per record: M matching for certain, T for the record test, - cleared
    std::string flags = "";   // each record's flag byte, blanks where not given
    int extra = 0;            // bytes after the last field
    std::string tail = "";    // what they hold in every record, blanks where not given
};

// Runs each case's records through the decider as one run, in a buffer of
// exactly its length (so that the sanitizer sees a read past it); the
// library must agree on every record the decider answers for.
void expect_sifted(RX_DECIDE_RULE rule, const std::vector<SiftCase> &cases)
{
    for (const SiftCase &c : cases) {
        SCOPED_TRACE(c.name);
        Layout t(c.widths, c.extra);
        Matcher m(c.pattern, c.ignore_case);
        ASSERT_EQ(m.m.decider.rule, rule) << shown(c.pattern);
        std::string run;
        for (std::size_t r = 0; r < c.records.size(); r++) {
            std::string record = t.record(c.records[r]);
            if (r < c.flags.size())
                record[0] = c.flags[r];
            record.replace(record.size() - std::size_t(c.extra), c.tail.size(), c.tail);
            const int library = m.without(t, record);
            if (r < c.sifted.size() && c.sifted[r] != 'T') {
                EXPECT_EQ(library, c.sifted[r] == 'M') << "the library on record " << r << ": " << shown(record);
            }
            run += record;
        }
        std::vector<unsigned char> buffer(run.begin(), run.end());
        const int32_t count = static_cast<int32_t>(c.records.size());
        rx_matcher_table(&t.db, &m.m);
        std::vector<SEARCH_MARK> marks(std::size_t(count), SEARCH_MARK{-1, false});
        const int32_t marked = rx_records_sift(&t.db, buffer.data(), count, &m.m, marks.data());
        std::string sifted(std::size_t(count), '-');
        for (int32_t k = 0; k < marked; k++) {
            ASSERT_TRUE(marks[k].index >= 0 && marks[k].index < count && (k == 0 || marks[k].index > marks[k - 1].index))
                << "mark " << k << " out of order";
            sifted[std::size_t(marks[k].index)] = marks[k].matches ? 'M' : 'T';
        }
        EXPECT_EQ(sifted, c.sifted) << shown(c.pattern) << " on " << shown(run);
    }
}

// The literal rule: a literal whose items fit the bytes around it, inside
// one field's value, decides a record; any other occurrence decides nothing.
TEST_P(Deciders, LiteralRuleCases)
{
    const std::string NUL_BYTE(1, '\0');
    expect_sifted(RX_DECIDE_LITERAL, {
        {"a literal in a field", "SMITH", false, {5, 5}, {{"x", "SMITH"}, {"SMITH", "x"}, {"JONES", "x"}}, "MM-"},
        {"a literal across two fields", "SMITH", false, {3, 2}, {{"SMI", "TH"}}, "-"},
        {"a literal in each field's last byte", "Q", false, {3, 2}, {{"abQ", "cd"}, {"ab", "cQ"}, {"ab", "cd"}}, "MM-"},
        {"a literal filling the last field, at the record's end", "SMITH", false, {2, 5}, {{"ab", "SMITH"}}, "M"},
        {"a literal in the bytes past the fields", "SMITH", false, {2}, {{"ab"}, {"ab"}}, "--", "", 5, "SMITH"},
        {"a literal over the flag byte", "\\*AB", false, {4}, {{"ABx"}, {"AB"}}, "--", "**"},
        {"-i", "smith", true, {6}, {{"SmItH"}, {"SMYTH"}}, "M-"},
        {"an item before the literal", "[0-9]SMITH", false, {6}, {{"1SMITH"}, {"xSMITH"}, {"SMITH"}}, "M--"},
        {"an item before the literal lies in its field", "[0-9]SMITH", false, {1, 5}, {{"1", "SMITH"}}, "-"},
        {"an item after the literal", "SMITH[0-9]", false, {6}, {{"SMITH7"}, {"SMITHx"}, {"xSMITH"}}, "M--"},
        {"an item after the literal lies in its field", "SMITH[0-9]", false, {5, 1}, {{"SMITH", "7"}}, "-"},
        {"each branch's literal with its own items", "[0-9]SMITH\\|JONES[0-9]", false, {8},
         {{"7JONESx"}, {"xSMITH7"}, {"7SMITH"}, {"JONES5"}}, "--MM"},
        {"a literal after a NUL", "SMITH", false, {8}, {{"ab" + NUL_BYTE + "SMITH"}}, "-"},
        {"a literal ending in blanks the value keeps", "AB ", false, {6}, {{"AB " + NUL_BYTE + "x"}, {"AB"}}, "M-"},
        {"a last item repeated once or more", "SMITHx+", false, {8}, {{"SMITH"}, {"SMITHxx"}}, "-M"},
    });
}

// The anchored rule: a value's first byte, or for ^ a byte after a newline
// in the value, that fits the item decides a record.
TEST_P(Deciders, AnchoredRuleCases)
{
    expect_sifted(RX_DECIDE_ANCHORED, {
        {"^ at a value's start", "^A", false, {4, 4}, {{"xA", "Ab"}, {"xA", "bA"}, {"x Ab", ""}}, "M--"},
        {"^ after a newline", "^A", false, {6}, {{"x\nAb"}, {"\nA"}, {"x\n"}}, "MM-"},
        {"\\` not after a newline", "\\`A", false, {6}, {{"x\nA"}, {"Ax"}}, "-M"},
        {"a value starting with a blank", "^.", false, {3}, {{" x"}, {""}}, "M-"},
        {"an empty value beside a newline", "^ ", false, {3, 3}, {{"", "x\ny"}}, "-"},
        {"-i", "^a", true, {3}, {{"Ab"}, {"bA"}}, "M-"},
        // A field of no bytes at the record's end starts where the next
        // record's flag byte lies.
        {"a field of no bytes last, ^[*]", "^[*]", false, {3, 0}, {{"ab", ""}, {"ab", ""}}, "--", " *"},
        {"a field of no bytes last, ^.", "^.", false, {3, 0}, {{"", ""}, {"", ""}}, "--", " *"},
        {"a field of no bytes first", "^[*]", false, {0, 3}, {{"", "*"}, {"", "x"}}, "M-", "**"},
    });
}

// The clearing rule: only a record in whose bytes a literal starts goes to
// the record test, once.
TEST_P(Deciders, ClearingRuleCases)
{
    expect_sifted(RX_DECIDE_CLEAR, {
        {"a literal in a record", "\\bSMITH", false, {6, 6}, {{"xSMITH", ""}, {"JONES", ""}}, "T-"},
        {"a literal across two fields", "\\bSMITH", false, {3, 2}, {{"SMI", "TH"}, {"SM", "x"}}, "T-"},
        {"a literal twice in a record", "\\bSMITH", false, {6, 6}, {{"SMITH", "SMITH"}, {"SMITH", "x"}}, "TT"},
        {"no literal at all", "a[0-9]*b", false, {4}, {{"xyz"}, {"a12b"}, {"zz"}}, "-T-"},
        {"a required set's literals", "\\(Main\\|Elm\\)[0-9]", false, {3, 2},
         {{"Elm", ""}, {"Mai", "n"}, {"Oak", "x"}, {"xEl", "m"}, {"El", "x"}}, "TT-T-"},
        {"-i, a required set", "\\(main\\|elm\\)[0-9]", true, {4}, {{"eLm"}, {"MAIN"}, {"OAK"}}, "TT-"},
        // Every run a match holds, each in the record's own bytes.
        {"each run of one branch", "SM.*TH.*J", false, {4, 4}, {{"SMTH", "J"}, {"SM", "J"}, {"TH", "J"}, {"SMTH", ""},
                                                                 {"SMx", "THJ"}}, "T---T"},
        {"a run only across records", "AB.*CD", false, {3}, {{"xAB"}, {"CDx"}}, "--"},
        {"-i, each run", "sm.*th", true, {4}, {{"SmTh"}, {"sM"}, {"tH"}}, "T--"},
        {"two branches: the runs of one are not required", "SM.*TH\\|JO", false, {4}, {{"SMxx"}, {"JOxx"}, {"xxTH"}},
         "TT-"},
    });
}

// The clearing by class sequences: only a record in whose bytes a place
// starts some branch's sequence goes to the record test, once; a place
// whose sequence runs on into the next record marks the earlier one.
TEST_P(Deciders, ClearingByClassesCases)
{
    const std::string vowels3 = "[AEIOU][AEIOU][AEIOU]";
    expect_sifted(RX_DECIDE_CLEAR_CLASSES, {
        {"a sequence in a record", vowels3, false, {6, 6}, {{"xAEI", ""}, {"AEx", "Ix"}, {"", "OUA"}}, "T-T"},
        {"a sequence across two fields", vowels3, false, {3, 3}, {{"xAE", "Ix"}, {"AB", "C"}}, "T-"},
        {"a sequence across two records", vowels3, false, {3}, {{"xAE"}, {"xxx"}, {"xxx"}}, "T--", " I "},
        {"a sequence past the run's end", vowels3, false, {3}, {{"xxx"}, {"xAE"}}, "--"},
        {"a sequence in the bytes after the fields", vowels3, false, {2}, {{"xx"}, {"xx"}}, "TT", "", 3, "EIO"},
        {"-i", "[aeiou][aeiou][aeiou]", true, {4}, {{"aEi"}, {"aBc"}, {"OuA"}}, "T-T"},
        {"a branch's sequence each", "x\\|[0-9][0-9]", false, {3}, {{"a1b"}, {"12"}, {"axb"}}, "-TT"},
        {"where the library decides", "\\([AEIOU]\\)[0-9]\\1", false, {3}, {{"A5A"}, {"A5E"}, {"55A"}}, "TT-"},
    });
}

// What the runs of the agreement test below saw.
struct RunTally {
    int rules[RX_DECIDE_ANCHORED + 1] = {};
    int selected = 0;
    int cleared = 0;
    int compared = 0;
};

const std::string RUN_VALUE_BYTES = std::string("abAB_- \n\xe9\xc9x5.MS") + NUL;
const std::vector<std::string> RUN_PIECES = {"SM", "ab", "a5.5", "\nA", "_a", "\xe9" "b", "  "};

// One run of random records of a random layout, walked as the driver walks
// them: the records the pattern's decider clears hold no match, one it says
// matches does, the literal and anchored rules decide every record, and
// each answer is the library's on every field (and, where the library keeps
// to the dialect, the reference matcher's). The values are made of
// RUN_VALUE_BYTES and of `pieces`.
void expect_run_agrees(const std::string &pattern, bool ignore_case, const std::vector<std::string> &pieces,
                       std::mt19937 &random, RunTally *tally)
{
    Matcher m(pattern, ignore_case);
    const RX_DECIDE_RULE rule = m.m.decider.rule;
    tally->rules[rule]++;
    const bool decides = rule == RX_DECIDE_LITERAL || rule == RX_DECIDE_ANCHORED;
    const unsigned char *fold = ignore_case ? case_fold_table.data() : nullptr;
    RefNode reference;
    const bool with_reference = m.m.program.exact && ref_parse(pattern, fold, &reference) == nullptr;

    std::vector<int> widths;
    for (int k = static_cast<int>(random() % 4); k >= 0; k--)
        widths.push_back(static_cast<int>(random() % 12));
    Layout t(widths, static_cast<int>(random() % 3));
    const int32_t count = static_cast<int32_t>(1 + random() % 30);
    std::string run;
    std::vector<int> expected;
    for (int32_t r = 0; r < count; r++) {
        std::vector<std::string> fields;
        for (int width : widths)
            fields.push_back(random_value(random, width, pieces, RUN_VALUE_BYTES, 3));
        std::string record = t.record(fields);
        record[0] = random() % 4 ? ' ' : '*';
        run += record;
        expected.push_back(m.without(t, record));
        if (with_reference) {
            int ref = 0;
            char value[Matcher::VALUE_SIZE];
            const auto *bytes = reinterpret_cast<const unsigned char *>(record.data());
            for (int k = 1; k <= db_field_count(&t.db); k++) {
                db_field_str(&t.db, value, bytes, static_cast<int16_t>(k));
                ref = ref || ref_search(reference, value, fold) == 1;
            }
            ASSERT_EQ(ref, expected.back()) << "pattern " << shown(pattern) << " record " << shown(record);
        }
    }
    // In a buffer of exactly the run's length, so that the sanitizer sees a read past it.
    std::vector<unsigned char> buffer(run.begin(), run.end());
    const std::size_t record_len = t.db.record_len;
    rx_matcher_table(&t.db, &m.m);
    std::vector<SEARCH_MARK> marks(std::size_t(count), SEARCH_MARK{-1, false});
    marks.resize(std::size_t(rx_records_sift(&t.db, buffer.data(), count, &m.m, marks.data())));
    std::size_t k = 0;
    for (int32_t i = 0; i < count; i++) {
        const bool marked = k < marks.size() && marks[k].index == i;
        const unsigned char *record = buffer.data() + std::size_t(i) * record_len;
        int got = 0;
        if (marked) {
            ASSERT_TRUE(marks[k].matches || !decides) << shown(pattern);
            got = marks[k].matches ? 1 : rx_record_matches(&t.db, record, &m.m);
            k++;
        }
        ASSERT_EQ(got, expected[std::size_t(i)]) << "pattern " << shown(pattern) << (ignore_case ? " -i" : "")
                                                 << " record " << i << (marked ? " (marked)" : "") << " of "
                                                 << shown(run);
    }
    ASSERT_EQ(k, marks.size()) << "marks out of order for " << shown(pattern);
    tally->cleared += count - static_cast<int32_t>(marks.size());
    tally->compared += count;
    tally->selected += static_cast<int>(std::count(expected.begin(), expected.end(), 1));
}

// Patterns cleared by a required set of a few literals, with and without
// -i, many runs each; then random patterns near the deciders' shapes, a run
// each.
TEST_P(Deciders, AgreeWithTheLibraryOverRuns)
{
    struct SetRow {
        const char *pattern;
        std::vector<std::string> pieces;   // besides RUN_PIECES
    };
    const SetRow set_rows[] = {
        {"\\<\\(Main\\|Elm\\|Oak\\)\\>", {"Main", "Elm", "Oak", "xOak", "Ma", "El"}},
        {"\\(Street\\|Road\\|Avenue\\)$", {"Street", "Road", "Avenue", "Roa", "Road\n"}},
        {"\\(AB\\|CD\\)[0-9]", {"AB", "CD", "AB5", "cd5", "C"}},
        {"x\\(abc\\|de\\)+y", {"xabcy", "xdey", "abc", "de", "xdeabcy", "x", "y"}},
        {"ER\\(LIN\\|MAN\\)", {"ER", "LIN", "MAN", "ERLIN", "erman", "ERMA"}},
        {"\\b\\(ab\\|SM\\)\\b\\|a5", {"ab", "SM", "a5", "_SM_"}},
        {"\\(a\\(bc\\|de\\)\\|fgh\\)\\W", {"abc", "ade", "fgh", "bc ", "fg"}},
        {"\\(Main\\|Elm\\)[0-9]*\\(Oak\\|Pine\\)", {"Main", "Elm", "Oak", "Pine", "Main5Oak", "ElmPine"}},
        {"\\(xab\\|ab\\)+\\|\\(ab\\|cd\\)_", {"xab", "ab", "cd_", "CD_", "c"}},
        {"\\(ab\\|cd\\)\\1", {"abab", "cdCD", "ab", "cd"}},
        // Every run of one branch, each of them.
        {"SM.*ab.*_a", {"SMab_a", "SM", "ab", "_a", "SMx_a"}},
        {"ab[0-9]*SM\\(x5\\)+", {"abSMx5", "ab5SMx5x5", "SMx5", "ab"}},
        {"\\(ab\\)\\1.*SM", {"ababSM", "abSM", "SM"}},
    };
    // Patterns cleared by their class sequences.
    const SetRow class_rows[] = {
        {"[AEIOU][AEIOU][AEIOU]", {"AEI", "OUA", "AE", "aei", "IO"}},
        {"[aeiou][ab5]", {"ab", "e5", "Ea"}},
        {"[ab][AB5]\\b[.-]", {"aB.", "b5-", "a5"}},
        {"\\([ab][AB]\\)+[5.]", {"aBbA5", "bA.", "aA"}},
        {"x\\|[0-9][0-9]", {"55", "x5", "5 5"}},
        {"[\xe9\xc9][ab]", {"\xe9" "a", "\xc9" "B"}},
        {"[ab][\n.][AB]", {"a\nB", "b.", "\nA"}},
        {"\\([AEIOU]\\)[0-9]\\1", {"A5A", "E5e", "I5"}},
    };
    constexpr int RUNS_PER_ROW = 40;
    std::mt19937 row_random(77);
    // Each row's runs: the clearing rule takes each, clears records and leaves some that match.
    const auto rows_agree = [&](const SetRow *rows, std::size_t count, RX_DECIDE_RULE rule) {
        for (std::size_t k = 0; k < count; k++) {
            const SetRow &row = rows[k];
            std::vector<std::string> pieces = RUN_PIECES;
            pieces.insert(pieces.end(), row.pieces.begin(), row.pieces.end());
            for (bool ignore_case : {false, true}) {
                RunTally row_tally;
                for (int r = 0; r < RUNS_PER_ROW; r++)
                    ASSERT_NO_FATAL_FAILURE(expect_run_agrees(row.pattern, ignore_case, pieces, row_random, &row_tally));
                EXPECT_EQ(row_tally.rules[rule], RUNS_PER_ROW) << shown(row.pattern);
                EXPECT_GT(row_tally.cleared, 0) << shown(row.pattern);
                EXPECT_GT(row_tally.selected, 0) << shown(row.pattern);
            }
        }
    };
    ASSERT_NO_FATAL_FAILURE(rows_agree(set_rows, std::size(set_rows), RX_DECIDE_CLEAR));
    ASSERT_NO_FATAL_FAILURE(rows_agree(class_rows, std::size(class_rows), RX_DECIDE_CLEAR_CLASSES));

    const std::vector<std::string> bytes_items = {"a", "b", "A", "S", "M", "_", " ", "\n", "\xe9", "5", "\\.",
                                                   "[ab]", "[^a]", "[_x]", ".", "\\w", "\\W", "[0-9]", "\n"};
    // Now and then a group of branches, whose literals make a required set.
    const std::vector<std::string> groups = {"\\(SM\\|a5\\)", "\\(ab\\|_a\\|\nA\\)"};
    constexpr unsigned GROUP_ONE_IN = 24;
    const std::vector<std::string> repeats = {"*", "+", "?"};
    constexpr int PATTERNS = 2000;
    std::mt19937 random(4242);
    RunTally tally;
    for (int round = 0; round < PATTERNS; round++) {
        std::string pattern;
        for (int b = static_cast<int>(1 + random() % 3); b > 0; b--) {
            if (!pattern.empty())
                pattern += "\\|";
            const bool anchored = random() % 4 == 0;
            if (anchored)
                pattern += random() % 2 ? "^" : "\\`";
            for (int k = static_cast<int>(1 + random() % (anchored ? 2 : 5)); k > 0; k--) {
                if (random() % GROUP_ONE_IN == 0)
                    pattern += groups[random() % groups.size()];
                else
                    pattern += bytes_items[random() % bytes_items.size()];
                if (random() % 4 == 0)
                    pattern += repeats[random() % repeats.size()];
            }
        }
        const bool ignore_case = round % 2 == 1;
        if (!compiles(pattern, ignore_case))
            continue;
        ASSERT_NO_FATAL_FAILURE(expect_run_agrees(pattern, ignore_case, RUN_PIECES, random, &tally));
    }
    // Every rule is taken often, and records match often enough.
    EXPECT_GT(tally.rules[RX_DECIDE_LITERAL], PATTERNS / 5);
    EXPECT_GT(tally.rules[RX_DECIDE_ANCHORED], PATTERNS / 50);
    EXPECT_GT(tally.rules[RX_DECIDE_CLEAR], PATTERNS / 10);
    EXPECT_GT(tally.rules[RX_DECIDE_CLEAR_CLASSES], PATTERNS / 50);
    EXPECT_GT(tally.selected, tally.compared / 10);
    EXPECT_LT(tally.selected, tally.compared - tally.compared / 10);
}

} // namespace
