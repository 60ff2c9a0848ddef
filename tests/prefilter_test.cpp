// dbregex's shortcuts: the prefilter only ever skips fields in which the
// library finds no match. Every record is tested both ways, with the
// shortcuts and with every field copied out and searched by the library;
// the prefilter's and the deciders' tests run on every path of the literal
// scan the processor has.
#include "fixture.h"
#include "matcher.h"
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

std::string shown(const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c < ' ' || c >= 0x7f)
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            out += static_cast<char>(c);
    }
    return out;
}

// A field value of width bytes built at random from whole pieces, runs of 1
// to max_blanks blanks and single value bytes.
static std::string random_value(std::mt19937 &random, int width, const std::vector<std::string> &pieces,
                         const std::string &value_bytes, int max_blanks)
{
    std::string f;
    while (static_cast<int>(f.size()) < width) {
        int pick = static_cast<int>(random() % 10);
        if (pick < 2)
            f += pieces[random() % pieces.size()];
        else if (pick < 4)
            f += std::string(1 + random() % max_blanks, ' ');
        else
            f += value_bytes[random() % value_bytes.size()];
    }
    f.resize(width);
    return f;
}

// A table of the given field widths in memory, and records of it.
struct Layout {
    DB db{};

    explicit Layout(const std::vector<int> &widths, int extra = 0)
    {
        TableLayout t;
        for (int w : widths)
            t.fields.push_back({"", 'C', w});
        t.record_len = static_cast<uint16_t>(t.default_record_len() + extra);
        db = memory_handle(t);
    }
    // The flag byte, each field's bytes as given (cut or blank-filled to
    // its width), then blanks up to the record length.
    std::string record(const std::vector<std::string> &fields) const
    {
        std::string r(1, ' ');
        for (std::size_t k = 0; k < db.fields.size(); k++) {
            std::string f = k < fields.size() ? fields[k] : "";
            f.resize(db.fields[k].length, ' ');
            r += f;
        }
        r.resize(db.record_len, ' ');
        return r;
    }
};

// A pattern compiled as dbregex compiles it.
struct Matcher {
    // Holds the longest field value and its NUL.
    static constexpr std::size_t VALUE_SIZE = 512;

    RX_MATCHER m{};
    Matcher(const std::string &pattern, bool ignore_case)
    {
        rx_prepare_matcher(&m, pattern.data(), pattern.size(), ignore_case);
    }
    ~Matcher() { rx_release_matcher(&m); }
    // In a buffer of exactly the record's length, as the driver's, so that
    // the sanitizer sees a read past it.
    int with_shortcuts(const Layout &t, const std::string &record)
    {
        std::vector<unsigned char> buffer(record.begin(), record.end());
        return rx_record_matches(&t.db, buffer.data(), &m);
    }
    // The oracle: every field copied out as db_field_str gives it and searched by the library.
    int without(const Layout &t, const std::string &record)
    {
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(record.data());
        char value[VALUE_SIZE];
        for (int k = 1; k <= db_field_count(&t.db); k++) {
            db_field_str(&t.db, value, bytes, static_cast<int16_t>(k));
            if (rx_matches(&m.compiled, value, strlen(value)))
                return 1;
        }
        return 0;
    }
};

// Whether the pattern compiles (a pattern that does not would end the test).
bool compiles(const std::string &pattern, bool ignore_case)
{
    RX_PROGRAM program;
    re_pattern_buffer buffer{};
    char fastmap[RX_FASTMAP_SIZE];
    const char *error = rx_compile(pattern.data(), pattern.size(), ignore_case ? case_fold_table.data() : nullptr,
                                   fastmap, &buffer, &program);
    rx_release(&buffer);
    return error == nullptr;
}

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
    const Rule rules[] = {
        {"SMITH", false, {"SMITH"}, RX_START_FASTMAP},
        {"smith", true, {"SMITH"}, RX_START_FASTMAP},
        {"^A", false, {"A"}, RX_START_ANCHORED},
        {"[0-9][0-9]*\\.5", false, {".5"}, RX_START_FASTMAP},
        {"SMITH\\|JONES", false, {"SMITH", "JONES"}, RX_START_FASTMAP},
        {"a\\(bc\\)d*ef\\(gh\\)+", false, {"abc"}, RX_START_FASTMAP},
        {"x*", false, {}, RX_START_ANYWHERE},
        {"", false, {}, RX_START_ANYWHERE},
        {"\\(a\\)\\1", false, {"a"}, RX_START_FASTMAP},
        {"\\(a*\\)\\1", false, {}, RX_START_ANYWHERE},
        // Anchored starts: a ^ among the operators before an ordinary
        // character or a set; a repetition first is not one.
        {"\\b^A.*B", false, {"A"}, RX_START_ANCHORED},
        {"^A+", false, {"A"}, RX_START_FASTMAP},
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
        bool ignore_case = random() % 3 == 0;
        if (!compiles(pattern, ignore_case))
            continue;
        Matcher m(pattern, ignore_case);
        by_literal += m.m.prefilter.by_literal;
        anchored += m.m.prefilter.start_rule == RX_START_ANCHORED;
        by_fastmap += m.m.prefilter.start_rule == RX_START_FASTMAP;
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
        {"SMITHx+x", false, RX_DECIDE_CLEAR},
        {"^a*b", false, RX_DECIDE_CLEAR},
        {"\\bA", false, RX_DECIDE_CLEAR},
        {"a\\`", false, RX_DECIDE_CLEAR},
        {"^\\BA", false, RX_DECIDE_CLEAR},
        {"^\\(ab\\)", false, RX_DECIDE_CLEAR},
        {"SMITH\\|[0-9]", false, RX_DECIDE_NONE},
        {"x*", false, RX_DECIDE_NONE},
        {"^$", false, RX_DECIDE_NONE},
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
    });
}

// Random patterns near the deciders' shapes, over runs of records walked as
// the driver walks them: the records a decider clears hold no match, one it
// says matches does, the literal and anchored rules decide every record,
// and each answer is the library's on every field (and, where the library
// keeps to the dialect, the reference matcher's).
TEST_P(Deciders, AgreeWithTheLibraryOverRuns)
{
    const std::vector<std::string> bytes_items = {"a", "b", "A", "S", "M", "_", " ", "\n", "\xe9", "5", "\\.",
                                                   "[ab]", "[^a]", "[_x]", ".", "\\w", "\\W", "[0-9]", "\n"};
    const std::vector<std::string> repeats = {"*", "+", "?"};
    const std::string value_bytes = std::string("abAB_- \n\xe9\xc9x5.MS") + NUL;
    const std::vector<std::string> pieces = {"SM", "ab", "a5.5", "\nA", "_a", "\xe9" "b", "  "};
    constexpr int PATTERNS = 2000;
    std::mt19937 random(4242);
    int rules[4] = {};
    int selected = 0;
    int compared = 0;
    for (int round = 0; round < PATTERNS; round++) {
        std::string pattern;
        for (int b = static_cast<int>(1 + random() % 3); b > 0; b--) {
            if (!pattern.empty())
                pattern += "\\|";
            const bool anchored = random() % 4 == 0;
            if (anchored)
                pattern += random() % 2 ? "^" : "\\`";
            for (int k = static_cast<int>(1 + random() % (anchored ? 2 : 5)); k > 0; k--) {
                pattern += bytes_items[random() % bytes_items.size()];
                if (random() % 4 == 0)
                    pattern += repeats[random() % repeats.size()];
            }
        }
        const bool ignore_case = round % 2 == 1;
        if (!compiles(pattern, ignore_case))
            continue;
        Matcher m(pattern, ignore_case);
        const RX_DECIDE_RULE rule = m.m.decider.rule;
        rules[rule]++;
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
                fields.push_back(random_value(random, width, pieces, value_bytes, 3));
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
        compared += count;
        selected += static_cast<int>(std::count(expected.begin(), expected.end(), 1));
    }
    // Every rule is taken often, and records match often enough.
    EXPECT_GT(rules[RX_DECIDE_LITERAL], PATTERNS / 5);
    EXPECT_GT(rules[RX_DECIDE_ANCHORED], PATTERNS / 50);
    EXPECT_GT(rules[RX_DECIDE_CLEAR], PATTERNS / 10);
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
