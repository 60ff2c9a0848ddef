// dbregex's shortcuts: the prefilter only ever skips fields in which the
// library finds no match. Every record is tested both ways, with the
// shortcuts and with every field copied out and searched by the library;
// the prefilter's tests run on every path of the literal scan the
// processor has (the deciders' are in decide_test.cpp).
#include "regex_support.h"
#include "run.h"
#include "rx_reference.h"
#include "scan_support.h"
#include "search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct RecordCase {
    const char *name;
    std::string pattern;
    bool ignore_case;
    std::vector<int> widths;
    std::vector<std::string> fields;   // each field's bytes, blank-filled to its width
    int expected;
    bool exact = true;                 // false: the library departs from the dialect here
};

const std::string NUL(1, '\0');

const RecordCase record_cases[] = {
    // Anchors: the first byte of a value, and a byte after a newline in it.
    {"^ at a value's start", "^A", false, {4, 4}, {"xA", "Ab"}, 1},
    {"^ nowhere else", "^A", false, {4, 4}, {"xA", "bA"}, 0},
    {"^ after a newline", "^A", false, {6}, {"x\nAb"}, 1},
    {"^ not after a blank", "^A", false, {6}, {"x Ab"}, 0},
    {"^ with \\b after a newline", "^\\bA", false, {6}, {"x\nAb"}, 1},
    {"^ on a field of blanks", "^ ", false, {3}, {"   "}, 0},
    {"\\` after a newline", "\\`A", false, {6}, {"x\nAb"}, 0},
    {"^ in each branch", "^A\\|^B", false, {3, 3}, {"xA", "By"}, 1},
    {"$ at the value's end", "A$", false, {4, 4}, {"xA", "Ab"}, 1},
    {"$ before a newline", "A$", false, {6}, {"xA\nb"}, 1},
    // \b and \B at the ends of the value and of the literal.
    {"\\b around a literal", "\\bSMITH\\b", false, {8}, {"SMITH"}, 1},
    {"\\b fails inside a word", "\\bSMITH\\b", false, {8}, {"XSMITH"}, 0},
    {"\\b before an underscore", "\\bSMITH\\b", false, {8}, {"SMITH_"}, 1},
    {"\\B at the value's end", "SMITH\\B", false, {8}, {"SMITH"}, 0},
    // The empty pattern, and patterns that match the empty value.
    {"empty pattern, empty value", "", false, {3}, {""}, 1},
    {"empty pattern, no fields", "", false, {}, {}, 0},
    {"^$ on a field of blanks", "^$", false, {3, 3}, {"ab", ""}, 1},
    {"x* on anything", "x*", false, {3}, {"abc"}, 1},
    // Case folding of literals, and the bytes it leaves.
    {"-i literal", "smith", true, {8}, {"Smith"}, 1},
    {"-i upper pattern", "SMITH", true, {8}, {"smItH"}, 1},
    {"no -i", "smith", false, {8}, {"Smith"}, 0},
    {"-i underscore", "a_b", true, {4}, {"A_B"}, 1},
    {"-i high byte folds not", "\xe9", true, {4}, {"\xc9"}, 0},
    {"high byte", "caf\xe9", false, {6}, {"caf\xe9"}, 1},
    {"-i \\W", "a\\Wb", true, {4}, {"A-B"}, 1},
    // The value: trailing blanks go, a NUL ends it.
    {"a literal in trailing blanks", "AB ", false, {6}, {"AB"}, 0},
    {"a literal before trailing blanks", "AB C", false, {6}, {"AB C"}, 1},
    {"blanks before a NUL stay", "AB $", false, {6}, {"AB " + NUL + "x"}, 1},
    {"a literal after a NUL", "cd", false, {6}, {"ab" + NUL + "cd"}, 0},
    {"$ at a NUL", "^ab$", false, {6}, {"ab" + NUL + "cd"}, 1},
    {"a literal holding a newline", "a\nb", false, {4}, {"a\nb"}, 1},
    {". and a newline", "a.b", false, {4}, {"a\nb"}, 0},
    // Literals at field edges.
    {"a literal across two fields", "SMITH", false, {3, 4}, {"SMI", "TH"}, 0},
    {"a literal filling its field", "SMITH", false, {2, 5, 2}, {"ab", "SMITH", "cd"}, 1},
    {"a literal in the last field", "xy", false, {2, 2}, {"ab", "xy"}, 1},
    {"a literal in the bytes past the fields", "xy", false, {2}, {"ab"}, 0},
    {"one literal per branch", "SMITH\\|JONES", false, {5, 5}, {"BROWN", "JONES"}, 1},
    {"a branch without a literal", "SMITH\\|[0-9]", false, {5}, {"a7"}, 1},
    {"a literal inside a group", "\\(SM\\)ITH", false, {6}, {"SMITH"}, 1},
    {"a group of branches holds no literal", "\\(SM\\|x\\)ITH", false, {6}, {"xITH"}, 1},
    {"a literal repeated once or more", "X\\(SM\\)+", false, {6}, {"XSMSM"}, 1},
    {"an optional literal is not required", "ab?c", false, {4}, {"ac"}, 1},
    {"a back-reference ends a literal", "a\\(b\\)\\1c", false, {6}, {"abbc"}, 1},
    {"a set needs a byte", "[0-9]", false, {3, 3}, {"ab", ""}, 0},
    {"one literal of a required set", "\\(Main\\|Elm\\)\\1", false, {4, 6}, {"x", "ElmElm"}, 1},
    {"a required set's literal across two fields", "\\(Main\\|Elm\\)\\1", false, {4, 4}, {"ElmE", "lm"}, 0},
    {"-i, a required set", "\\(main\\|elm\\)\\1", true, {6}, {"eLMELm"}, 1},
    {"_ meets _ only", "_", false, {3, 3}, {"a-b", "a_b"}, 1},
    // The library's own answers where it departs from the dialect.
    {"a reference to the last repetition's group", "\\(\\b\\(a\\|-\\)\\)*\\2", false, {4}, {"a--"}, 1, false},
    {"... and not to an earlier one", "\\(\\b\\(a\\|-\\)\\)*\\2", false, {4}, {"a-a"}, 0, false},
    {"an empty group taken as met", "\\(\\(\\)s\\)?\\2x", false, {3}, {"x"}, 1, false},
    {"\\B left to the library", "\\(a*\\)\\B\\1", false, {3}, {""}, 1, false},
};

class Prefilter : public ScanPathTest {};
INSTANTIATE_TEST_SUITE_P(EveryPath, Prefilter, ::testing::ValuesIn(EVERY_SCAN_PATH), scan_path_name);

TEST_P(Prefilter, DecidingCases)
{
    for (const RecordCase &c : record_cases) {
        Layout t(c.widths);
        std::string record = t.record(c.fields);
        Matcher m(c.pattern, c.ignore_case);
        EXPECT_EQ(m.m.program.exact, c.exact) << c.name;
        EXPECT_EQ(m.without(t, record), c.expected) << c.name;
        EXPECT_EQ(m.with_shortcuts(t, record), c.expected)
            << c.name << ": pattern " << shown(c.pattern) << " record " << shown(record);
    }
}

// The rules the benchmark's patterns get.
TEST_P(Prefilter, ChoosesItsRules)
{
    struct Rule {
        const char *pattern;
        bool ignore_case;
        std::vector<std::string> literals;
        RX_START_RULE start;
    };
    // Where the DFA decides, no library is compiled and so no fastmap
    // rule is taken; a back-reference keeps the library, and its fastmap.
    const Rule rules[] = {
        {"SMITH", false, {"SMITH"}, RX_START_ANYWHERE},
        {"smith", true, {"SMITH"}, RX_START_ANYWHERE},
        {"^A", false, {"A"}, RX_START_ANCHORED},
        {"[0-9][0-9]*\\.5", false, {".5"}, RX_START_ANYWHERE},
        {"SMITH\\|JONES", false, {"SMITH", "JONES"}, RX_START_ANYWHERE},
        {"a\\(bc\\)d*ef\\(gh\\)+", false, {"abc"}, RX_START_ANYWHERE},
        {"x*", false, {}, RX_START_ANYWHERE},
        {"", false, {}, RX_START_ANYWHERE},
        {"\\(a\\)\\1", false, {"a"}, RX_START_FASTMAP},
        {"\\(a*\\)\\1", false, {}, RX_START_ANYWHERE},
        {"smith\\(x\\)\\1", true, {"SMITHX"}, RX_START_FASTMAP},
        {"[0-9][0-9]*\\.5\\(x\\)\\1", false, {".5x"}, RX_START_FASTMAP},
        // Anchored starts: a ^ among the operators before an ordinary
        // character or a set; a repetition first is not one.
        {"\\b^A.*B", false, {"A"}, RX_START_ANCHORED},
        {"^A+", false, {"A"}, RX_START_ANYWHERE},
        {"^A+\\(x\\)\\1", false, {"A"}, RX_START_FASTMAP},
        // The required set where no branch has a literal of its own, or
        // where its shortest literal is longer than theirs.
        {"\\<\\(Main\\|Elm\\|Oak\\)\\>", false, {"Main", "Elm", "Oak"}, RX_START_ANYWHERE},
        {"\\(ab\\|cd\\)\\1", false, {"ab", "cd"}, RX_START_ANYWHERE},
        {"ER\\(LIN\\|MAN\\)", false, {"LIN", "MAN"}, RX_START_ANYWHERE},
        {"\\(ab\\|cd\\)x\\|efg", true, {"AB", "CD", "EFG"}, RX_START_ANYWHERE},
        {"ab\\(cd\\|ef\\)", false, {"ab"}, RX_START_ANYWHERE},
        {"\\(ab\\|cd\\|ef\\|gh\\|ij\\)x\\|yz", false, {"x", "yz"}, RX_START_ANYWHERE},
    };
    for (const Rule &r : rules) {
        Matcher m(r.pattern, r.ignore_case);
        std::vector<std::string> literals;
        for (const SCAN_LITERAL &k : m.m.prefilter.scan.literals)
            literals.push_back(k.bytes);
        EXPECT_EQ(literals, r.literals) << r.pattern;
        EXPECT_EQ(m.m.prefilter.by_literal, !r.literals.empty()) << r.pattern;
        EXPECT_EQ(m.m.prefilter.start_rule, r.start) << r.pattern;
    }
}

// The analysis of a pattern that rewrites; false where it does not.
bool analysed(const std::string &pattern, bool ignore_case, RX_ANALYSIS *analysis)
{
    const unsigned char *fold = ignore_case ? case_fold_table.data() : nullptr;
    RX_PROGRAM program;
    if (rx_rewrite(pattern.data(), pattern.size(), fold, &program) != nullptr)
        return false;
    rx_analyse(analysis, program, fold);
    return true;
}

// The required set read off the tree: the literals one of which every match
// holds. Neither the scan's path nor the library matters here.
TEST(Analysis, RequiredSets)
{
    struct Row {
        std::string pattern;
        bool ignore_case;
        std::vector<std::string> required;
    };
    const Row rows[] = {
        // A run of ordinary characters, through single-branch groups and operators.
        {"SMITH", false, {"SMITH"}},
        {"\\(\\(Ma\\)in\\)\\bSt", false, {"MainSt"}},
        {"a\\nb", false, {"anb"}},
        // A group of several branches gives the union of their sets.
        {"\\<\\(Main\\|Elm\\|Oak\\)\\>", false, {"Main", "Elm", "Oak"}},
        {"\\(Street\\|Road\\|Avenue\\)$", false, {"Street", "Road", "Avenue"}},
        {"\\(AB\\|CD\\)[0-9]", false, {"AB", "CD"}},
        {"ER\\(LIN\\|MAN\\)", false, {"LIN", "MAN"}},
        {"\\(main\\|Elm\\)", true, {"MAIN", "ELM"}},
        {"\\(ab\\|AB\\|\xe9\\)", true, {"AB", "\xe9"}},
        // Nested groups: each branch's best set.
        {"\\(a\\(bc\\|de\\)\\|fgh\\)", false, {"bc", "de", "fgh"}},
        {"\\(\\(a\\|b\\)c\\|d\\)", false, {"c", "d"}},
        {"\\(\\(ab\\|cd\\)\\|\\(ef\\|gh\\)\\)", false, {"ab", "cd", "ef", "gh"}},
        // In a sequence, the set whose shortest literal is longest; then fewer literals; then the first.
        {"x\\(abc\\|de\\)+y", false, {"abc", "de"}},
        {"\\(SM\\|x\\)ITH", false, {"ITH"}},
        {"ab\\(cd\\|ef\\)", false, {"ab"}},
        {"\\(Main\\|Elm\\)[0-9]\\(Oak\\|Pine\\)", false, {"Main", "Elm"}},
        // Top-level branches: the union of theirs.
        {"SMITH\\|JONES", false, {"SMITH", "JONES"}},
        {"\\(ab\\|cd\\)x\\|efg", false, {"ab", "cd", "efg"}},
        {"SMITH\\|[0-9]", false, {}},
        {"ab\\|", false, {}},
        // A literal twice, or one holding another, is kept once, as the shorter.
        {"\\(abc\\|abc\\)", false, {"abc"}},
        {"ab\\|\\(xaby\\|cd\\)", false, {"ab", "cd"}},
        // A `+` body is read through; `*`, `?` and back-references give nothing.
        {"\\(ab\\|cd\\)+", false, {"ab", "cd"}},
        {"\\(ab\\|cd\\)*", false, {}},
        {"\\(ab\\|cd\\)?x", false, {"x"}},
        {"\\(ab\\|cd\\)\\1", false, {"ab", "cd"}},
        {"\\(ab\\)\\|\\1", false, {}},
        // More than four literals, or a branch without a set, give nothing.
        {"\\(a\\|b\\|c\\|d\\|e\\)", false, {}},
        {"\\(ab\\|cd\\|ef\\|gh\\|ij\\)x", false, {"x"}},
        {"\\(ab\\|cd\\)\\|\\(ef\\|gh\\)\\|ij", false, {}},
        {"\\(ab\\|\\)", false, {}},
        {"\\(ab\\|\\b\\)x", false, {"x"}},
        {"\\(ab\\|[0-9]\\)", false, {}},
        // A branch that never matches drops out of its group.
        {"\\(ab\\|x" + NUL + "\\)", false, {"ab"}},
        {"a" + NUL, false, {}},
    };
    for (const Row &row : rows) {
        RX_ANALYSIS analysis;
        ASSERT_TRUE(analysed(row.pattern, row.ignore_case, &analysis)) << shown(row.pattern);
        EXPECT_EQ(analysis.required, row.required) << shown(row.pattern) << (row.ignore_case ? " -i" : "");
    }
}

// Every run of ordinary characters that each match of a one-branch
// pattern holds, longest first, none held by another.
TEST(Analysis, EveryRunOfOneBranch)
{
    struct Row {
        std::string pattern;
        bool ignore_case;
        std::vector<std::string> every;
    };
    const Row rows[] = {
        {"S.*H", false, {"S", "H"}},
        {"A.*B.*C", false, {"A", "B", "C"}},
        {"SMITH", false, {"SMITH"}},
        {"ab.*abc", false, {"abc"}},
        {"ab.*ab", false, {"ab"}},
        {"s.*h", true, {"S", "H"}},
        {"x\\(ab\\)+y[0-9]zz", false, {"ab", "zz", "x", "y"}},
        {"a*b?c.*d", false, {"c", "d"}},
        {"\\(ab\\|cd\\)e.*f", false, {"e", "f"}},
        {"\\(a\\)\\1.*b", false, {"a", "b"}},
        {"a.b.c.d.e.f", false, {"a", "b", "c", "d"}},
        // More than one top-level branch: none.
        {"S.*H\\|JO", false, {}},
    };
    for (const Row &row : rows) {
        RX_ANALYSIS analysis;
        ASSERT_TRUE(analysed(row.pattern, row.ignore_case, &analysis)) << shown(row.pattern);
        EXPECT_EQ(analysis.every_run, row.every) << shown(row.pattern) << (row.ignore_case ? " -i" : "");
    }
}

// An item's bytes, lowest first, as the table below writes them.
std::string item_bytes(const RX_ITEM &item)
{
    std::string bytes;
    for (int b = 0; b < RX_BYTE_VALUES; b++)
        if (item[b])
            bytes += static_cast<char>(b);
    return bytes;
}

// The class sequence read off the tree for each top-level branch: one to
// four one-byte items every match consumes in a row, each meeting few
// bytes, the rarest run chosen. Neither the scan's path nor the library
// matters here.
TEST(Analysis, ClassSequences)
{
    const std::string DIGITS = "0123456789";
    const std::string LOWER = "abcdefghijklmnopqrstuvwxyz";
    typedef std::vector<std::vector<std::string>> Sequences;   // per branch, each item's bytes
    struct Row {
        std::string pattern;
        bool ignore_case;
        Sequences classes;
    };
    const Row rows[] = {
        // Sets in a row; under -i each item holds the value bytes it meets.
        {"[AEIOU][AEIOU][AEIOU]", false, {{"AEIOU", "AEIOU", "AEIOU"}}},
        {"[aeiou][aeiou][aeiou]", true, {{"AEIOUaeiou", "AEIOUaeiou", "AEIOUaeiou"}}},
        {"x[0-9]", true, {{"Xx", DIGITS}}},
        {"s\\(mi\\)th", true, {{"Ss", "Mm", "Ii", "Tt"}}},
        // The rarest run of up to four, the first of equals; a longer run of sets before a lone character.
        {"199[0-9]0[1-6]", false, {{"1", "9", "9", DIGITS}}},
        {"[a-z][a-z][a-z]x[0-9]", false, {{LOWER, LOWER, "x", DIGITS}}},
        {"[ab][cd][ef][gh][ij]", false, {{"ab", "cd", "ef", "gh"}}},
        {"[0-9]+\\.9[0-9]$", false, {{".", "9", DIGITS}}},
        {"A.*B.*C", false, {{"A"}}},
        {"S.*H", false, {{"S"}}},
        // Empty-string operators are read through; `*`, `?`, groups of branches and back-references end a run.
        {"[ab]\\b[cd]", false, {{"ab", "cd"}}},
        {"^[ab]\\>[-+]$", false, {{"ab", "+-"}}},
        {"[ab]*[cd]", false, {{"cd"}}},
        {"[ab][cd]?[ef]", false, {{"ab"}}},
        {"\\([ab]\\|[cd]\\)[ef]", false, {{"ef"}}},
        {"[ab]\\([cd]\\|x\\)[ef]", false, {{"ab"}}},
        {"\\([ab]\\)\\1[cd][ef]", false, {{"cd", "ef"}}},
        // A `+` body's first pass is read alone, a single-branch group read through.
        {"\\([ab][cd]\\)+x", false, {{"ab", "cd"}}},
        {"q\\([ab][cd]\\)+", false, {{"ab", "cd"}}},
        {"\\(\\([ab]\\)[cd]\\)[ef]", false, {{"ab", "cd", "ef"}}},
        // Sets of many bytes break a run and never serve.
        {"a.b", false, {{"a"}}},
        {"[ab]\\W[cd]", false, {{"ab"}}},
        {".", false, {}},
        {"\\W\\W", false, {}},
        {"[^a]", false, {}},
        // A set the blocks cannot look up serves not.
        {"[\x01\x12#4EVgx\x89]", false, {}},
        {"[\x01\x12#4EVgx\x89]z", false, {{"z"}}},
        // Top-level branches: one sequence each, at most two, every branch with one.
        {"x\\|[0-9][0-9]", false, {{"x"}, {DIGITS, DIGITS}}},
        {"a\\|b\\|c", false, {}},
        {"[ab]\\|x*", false, {}},
        {"x*", false, {}},
        {"", false, {}},
    };
    for (const Row &row : rows) {
        RX_ANALYSIS analysis;
        ASSERT_TRUE(analysed(row.pattern, row.ignore_case, &analysis)) << shown(row.pattern);
        Sequences got;
        for (const std::vector<RX_ITEM> &sequence : analysis.classes) {
            got.emplace_back();
            for (const RX_ITEM &item : sequence)
                got.back().push_back(item_bytes(item));
        }
        EXPECT_EQ(got, row.classes) << shown(row.pattern) << (row.ignore_case ? " -i" : "");
    }
}

// The literal scan against a plain search, on short and long byte strings.
TEST_P(Prefilter, FindsEveryPlantedLiteral)
{
    std::mt19937 random(11);
    const std::string alphabet = "SMITHsmithJONES_- \n\xe9\xc9";
    for (int round = 0; round < 3000; round++) {
        bool ignore_case = random() % 2 == 0;
        std::string literal;
        int size = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < size; i++)
            literal += alphabet[random() % alphabet.size()];
        std::string pattern;
        for (char c : literal)
            pattern += std::string(".[*+?^$\\").find(c) != std::string::npos ? std::string("\\") + c : std::string(1, c);
        Matcher m(pattern, ignore_case);
        ASSERT_TRUE(m.m.prefilter.by_literal) << shown(pattern);
        std::string bytes;
        int length = static_cast<int>(random() % 80);
        for (int i = 0; i < length; i++)
            bytes += alphabet[random() % alphabet.size()];
        if (random() % 2 && length >= size)
            bytes.replace(random() % (length - size + 1), size, literal);
        auto fold = [&](std::string s) {
            if (ignore_case)
                for (char &c : s)
                    c = static_cast<char>(case_fold_table[static_cast<unsigned char>(c)]);
            return s;
        };
        bool expected = fold(bytes).find(fold(literal)) != std::string::npos;
        std::vector<unsigned char> exact(bytes.begin(), bytes.end());
        RX_RECORD_NOTE note;
        EXPECT_EQ(rx_may_record_match(m.m.prefilter, exact.data(), exact.size(), &note), expected)
            << shown(literal) << " in " << shown(bytes) << (ignore_case ? " -i" : "");
    }
}

// Random patterns and records: the shortcuts never change an answer.
TEST_P(Prefilter, AgreesWithTheLibraryOnEveryField)
{
    const std::vector<std::string> tokens = {
        "a", "b", "A", "ab", "SM", "ITH", "_", "-", " ", "\n", ".", "*", "+", "?", "^", "$", "\\(", "\\)",
        "\\|", "\\|", "\\b", "\\B", "\\<", "\\>", "\\w", "\\W", "\\1", "\\`", "\\'", "[ab]", "[^a]", "[_x]",
        "\xe9", "x", "\\n", "[0-9]", "5", "\\.", "SMITH", "a b"};
    const std::string value_bytes = std::string("abAB_- \n\xe9\xc9x5.MST") + NUL;
    const std::vector<std::string> pieces = {"SMITH", "SM", "ITH", "smith", "a b", "ab", "\nA", "x5.5"};
    constexpr int PATTERNS = 3000;
    constexpr int RECORDS_PER_PATTERN = 40;
    const std::string BACKREF = "\\(\\)\\1";
    std::mt19937 random(2025);
    int by_literal = 0;
    int anchored = 0;
    int by_fastmap = 0;
    int selected = 0;
    int compared = 0;
    for (int round = 0; round < PATTERNS; round++) {
        std::string pattern;
        int length = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < length; i++)
            pattern += tokens[random() % tokens.size()];
        // Half of them with a back-reference, for which the library
        // decides with its fastmap.
        if (round % 2)
            pattern += BACKREF;
        bool ignore_case = random() % 3 == 0;
        if (!compiles(pattern, ignore_case))
            continue;
        Matcher m(pattern, ignore_case);
        by_literal += m.m.prefilter.by_literal;
        anchored += m.m.prefilter.start_rule == RX_START_ANCHORED;
        by_fastmap += !m.m.by_dfa && m.m.prefilter.start_rule == RX_START_FASTMAP;
        for (int r = 0; r < RECORDS_PER_PATTERN; r++) {
            std::vector<int> widths;
            std::vector<std::string> fields;
            int field_count = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < field_count; k++) {
                int width = static_cast<int>(random() % 40);
                widths.push_back(width);
                fields.push_back(random_value(random, width, pieces, value_bytes, 4));
            }
            Layout t(widths, static_cast<int>(random() % 3));
            std::string record = t.record(fields);
            int expected = m.without(t, record);
            selected += expected;
            compared++;
            ASSERT_EQ(m.with_shortcuts(t, record), expected)
                << "pattern " << shown(pattern) << (ignore_case ? " -i" : "") << " record " << shown(record)
                << " sent as " << shown(m.m.program.pattern);
        }
    }
    // The shortcuts are taken often, and the records match often enough.
    EXPECT_GT(by_literal, PATTERNS / 5);
    EXPECT_GT(anchored, PATTERNS / 50);
    EXPECT_GT(by_fastmap, PATTERNS / 5);
    EXPECT_GT(selected, compared / 10);
    EXPECT_LT(selected, compared - compared / 10);
}

// The program around the shortcuts: -v, -c and -l select exactly what the
// library decides.
class DbregexShortcuts : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        dir.put("people.dbf", people_table());
        dir.put("edge.dbf", table_of({{"A", 'C', 3}, {"B", 'C', 6}})
                                .add({"SMI", "TH"})
                                .add({"x", "SMITH"})
                                .add({"ab", std::string("c\0SMIT", 6)})
                                .add({"y", "\nAbc"}));
        // A field of no bytes last: it starts where the next record's flag
        // lies (the first record is read alone, the others in one run).
        dir.put("zero.dbf", table_of({{"A", 'C', 3}, {"Z", 'C', 0}})
                                .add({"", ""})
                                .add({"", ""})
                                .add_deleted({"", ""})
                                .add({"ab", ""}));
    }
};

TEST_F(DbregexShortcuts, SelectionAndOutput)
{
    const std::vector<ProgramCase> cases = {
        {"a literal found", {"SMITH", "people.dbf"}, "people.dbf(1)= SMITH:LEEDS: 42\n", "", 0},
        {"-v lists the others", {"-v", "SMITH", "people.dbf"},
         "people.dbf(2)= JONES:YORK:  7\npeople.dbf(3)= BROWN:HULL:100\n", "", 0},
        {"-v of a literal found nowhere", {"-vc", "XYZZY", "people.dbf"}, "people.dbf: 3\n", "", 0},
        {"a literal found nowhere", {"-c", "XYZZY", "people.dbf"}, "people.dbf: 0\n", "", 2},
        {"across fields, and past a NUL", {"-c", "SMIT", "edge.dbf"}, "edge.dbf: 1\n", "", 0},
        {"-v across fields", {"-v", "-F|", "SMITH", "edge.dbf"},
         "edge.dbf(1)= SMI|TH\nedge.dbf(3)= ab|c\nedge.dbf(4)= y|\nAbc\n", "", 0},
        {"anchored after a newline", {"-l", "^A", "edge.dbf", "people.dbf"}, "edge.dbf\n", "", 0},
        {"-i anchored", {"-ic", "^[b-c]", "people.dbf"}, "people.dbf: 1\n", "", 0},
        {"anchored, a field of no bytes last", {"-c", "^[*]", "zero.dbf"}, "zero.dbf: 0\n", "", 2},
        {"anchored on any byte, a field of no bytes last", {"-c", "^.", "zero.dbf"}, "zero.dbf: 1\n", "", 0},
        {"alternation of literals", {"-c", "JONES\\|BROWN", "people.dbf"}, "people.dbf: 2\n", "", 0},
    };
    for (const ProgramCase &c : cases)
        expect_case("dbregex", c, dir.path);
}

} // namespace
