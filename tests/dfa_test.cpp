// The DFA and its simulation against the reference matcher, and against
// the library where the library is exact: patterns drawn from the dialect's
// grammar, values drawn from every byte but NUL, with and without -i; a
// table of the empty-string operators at a value's ends and at newlines; the
// cache's flushes and the hand-over to the simulation.
//
// The library departs from the dialect where an empty-string operator opens
// the body of a repeated group: it tests the operator on the first pass
// only (`a\(\b.\)+b` selects `a  b`). Only the reference is held against
// such patterns.
#include "dbregex_private.h"
#include "dfa.h"
#include "library_faults.h"
#include "matcher.h"
#include "regex_support.h"
#include "rx_reference.h"
#include "search.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const unsigned char *fold_for(bool ignore_case)
{
    return ignore_case ? case_fold_table.data() : nullptr;
}

// A pattern made into the DFA as dbregex makes it, with the reference beside it.
struct Built {
    RX_PROGRAM program;
    RX_DFA dfa;
    RefNode ref;
    const char *error = nullptr;
    bool built = false;

    Built(const std::string &pattern, bool ignore_case, std::size_t budget = RX_DFA_CACHE_BYTES)
    {
        error = rx_rewrite(pattern.data(), pattern.size(), fold_for(ignore_case), &program);
        if (!error)
            built = rx_dfa_build(&dfa, program, budget);
        ref_parse(pattern, fold_for(ignore_case), &ref);
    }
    int dfa_says(const std::string &v)
    {
        return rx_dfa_matches(&dfa, reinterpret_cast<const unsigned char *>(v.data()), v.size());
    }
    int simulation_says(const std::string &v)
    {
        return rx_nfa_matches(dfa.nfa, dfa.work, reinterpret_cast<const unsigned char *>(v.data()), v.size());
    }
};

// The library's compile of the same pattern.
struct Library {
    RX_PROGRAM program;
    re_pattern_buffer buffer{};
    char fastmap[RX_BYTE_VALUES];
    const char *error;
    Library(const std::string &pattern, bool ignore_case)
    {
        error = rx_compile(pattern.data(), pattern.size(), fold_for(ignore_case), fastmap, &buffer, &program);
    }
    ~Library() { rx_release(&buffer); }
    int says(const std::string &v) { return rx_matches(&buffer, v.data(), v.size()); }
};

// Patterns from the dialect's grammar: alternations of branches of items,
// each item perhaps repeated by a run of operators, with anchors and the
// empty-string operators anywhere, and now and then a byte that is an
// operator only in some places.
struct Grammar {
    std::mt19937 &random;

    int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    std::string character()
    {
        static const std::vector<std::string> plain = {
            "a", "b", "A", "x", "-", "_", " ", "\n", "\xe9", "\x80", "\xff", "\\.", "\\*", "\\[", "\\^",
            "\\$", "\\\\", "(", ")", "|", "{", "}", "\\s", "\\n", "\\+", "\\?", "1", "Z", "z", "9"};
        return plain[static_cast<std::size_t>(pick(static_cast<int>(plain.size())))];
    }
    std::string bracket()
    {
        static const std::string members = "ab-AZaz09_]^[.=:\\\n \x7f\x80\xe9\xff";
        std::string s = "[";
        if (pick(3) == 0)
            s += '^';
        if (pick(5) == 0)
            s += ']';
        int count = 1 + pick(4);
        for (int i = 0; i < count; i++) {
            char c = members[static_cast<std::size_t>(pick(static_cast<int>(members.size())))];
            if (c == ']')
                c = 'q';
            s += c;
            if (pick(4) == 0) {
                s += '-';
                s += "aAz9\xe9"[pick(5)];
            }
        }
        return s + "]";
    }
    std::string empty_operator()
    {
        static const char *ops[] = {"^", "$", "\\<", "\\>", "\\b", "\\B", "\\`", "\\'"};
        return ops[pick(8)];
    }
    std::string repeat()
    {
        static const char *runs[] = {"*", "+", "?", "**", "+?", "?+", "++", "??", "*+"};
        return runs[pick(9)];
    }
    std::string item(int depth)
    {
        switch (pick(depth > 0 ? 9 : 7)) {
        case 0:
        case 1: return character();
        case 2: return ".";
        case 3: return bracket();
        case 4: return pick(2) ? "\\w" : "\\W";
        case 5:
        case 6: return empty_operator();
        default: return "\\(" + alternation(depth - 1) + "\\)";
        }
    }
    std::string branch(int depth)
    {
        std::string s;
        int items = pick(5);
        for (int i = 0; i < items; i++) {
            s += item(depth);
            if (pick(3) == 0)
                s += repeat();
        }
        return s;
    }
    std::string alternation(int depth)
    {
        std::string s = branch(depth);
        while (pick(3) == 0)
            s += "\\|" + branch(depth);
        return s;
    }
};

// Values from every byte but NUL, most of them bytes the patterns name.
std::string random_value(std::mt19937 &random)
{
    static const std::string common = "abAxX-_ \n\xe9\x80\xff.*[^$\\(|{1Zz9";
    std::string v;
    // Most values short, some long enough for the word-at-a-time searches.
    constexpr int SHORT = 9;
    constexpr int LONG = 40;
    int length = static_cast<int>(random() % 4 == 0 ? SHORT + random() % (LONG - SHORT) : random() % SHORT);
    for (int i = 0; i < length; i++) {
        if (random() % 4 == 0)
            v += static_cast<char>(1 + random() % (RX_BYTE_VALUES - 1));
        else
            v += common[random() % common.size()];
    }
    return v;
}

TEST(Dfa, AgreesWithTheReferenceAndTheLibrary)
{
    constexpr int PATTERNS = 5000;
    constexpr int VALUES_PER_PATTERN = 16;
    constexpr long REFERENCE_STEPS = 200000;
    std::mt19937 random(21);
    Grammar grammar{random};
    long compared = 0, against_library = 0, library_faults = 0;
    int not_built = 0;
    for (int round = 0; round < PATTERNS; round++) {
        const std::string pattern = grammar.alternation(2);
        const bool ignore_case = random() % 3 == 0;
        Built b(pattern, ignore_case);
        if (b.error)
            continue;
        if (!b.built) {
            not_built++;
            continue;
        }
        Library lib(pattern, ignore_case);
        const bool library_exact = !lib.error && lib.program.exact
                                   && !library_fault_shape(b.program.tree, b.program.root);
        for (int v = 0; v < VALUES_PER_PATTERN; v++) {
            const std::string value = random_value(random);
            const int expected = ref_search(b.ref, value, fold_for(ignore_case), REFERENCE_STEPS);
            if (expected < 0)
                continue;
            const std::string where = "pattern " + shown(pattern) + " value " + shown(value) + (ignore_case ? " -i" : "");
            ASSERT_EQ(b.dfa_says(value), expected) << where;
            ASSERT_EQ(b.simulation_says(value), expected) << where;
            compared++;
            if (library_exact) {
                ASSERT_EQ(lib.says(value), expected) << where << " sent as " << shown(lib.program.pattern);
                against_library++;
            } else {
                library_faults += lib.says(value) != expected;
            }
        }
    }
    EXPECT_GT(compared, PATTERNS * VALUES_PER_PATTERN / 2);
    EXPECT_GT(against_library, compared * 3 / 4);
    EXPECT_LT(not_built, PATTERNS / 100);
    RecordProperty("pairs", std::to_string(compared));
    RecordProperty("library_faults_met", std::to_string(library_faults));
}

struct EdgeCase {
    const char *pattern;
    const char *value;
    bool ignore_case;
    int expected;
};

// Each empty-string operator at a value's start and end, beside a newline
// inside it, and next to each kind of byte.
const EdgeCase edge_cases[] = {
    {"^", "", false, 1},
    {"$", "", false, 1},
    {"^$", "", false, 1},
    {"^$", "\n", false, 1},
    {"^$", "a\n", false, 1},
    {"^$", "a", false, 0},
    {"^a", "b\na", false, 1},
    {"^a", "ba", false, 0},
    {"a$", "a\nb", false, 1},
    {"a$", "ab", false, 0},
    {"\n^a", "\na", false, 1},
    {"a$\n", "a\n", false, 1},
    {"^\n", "\n", false, 1},
    {"\n$", "\n", false, 1},
    {"\\`a", "a", false, 1},
    {"\\`a", "\na", false, 0},
    {"a\\'", "a", false, 1},
    {"a\\'", "a\n", false, 0},
    {"\\`", "", false, 1},
    {"\\'", "", false, 1},
    {"\\`\\'", "", false, 1},
    {"\\`\\'", "a", false, 0},
    {"x\\`", "x", false, 0},
    {"\\'x", "x", false, 0},
    {"\\<", "", false, 0},
    {"\\<", "a", false, 1},
    {"\\<", "-", false, 0},
    {"\\<a", "_a", false, 1},
    {"\\<a", "\na", false, 1},
    {"\\<a", "\xe9" "a", false, 1},
    {"\\<a", "ba", false, 0},
    {"\\>", "", false, 0},
    {"\\>", "a", false, 1},
    {"a\\>", "a_", false, 1},
    {"a\\>", "a\n", false, 1},
    {"a\\>", "a9", false, 0},
    {"\\>a", "a", false, 0},
    {"\\b", "", false, 1},
    {"\\b-", "-", false, 1},
    {"-\\b", "-", false, 1},
    {"\\b-", "a-", false, 1},
    {"\\b-", "_-", false, 0},
    {"\\b-", "\n-", false, 0},
    {"-\\b", "-\n", false, 0},
    {"a\\b", "a\n", false, 1},
    {"\\B", "", false, 0},
    {"\\B", "a", false, 0},
    {"\\B", "-", false, 0},
    {"\\B-", "-", false, 0},
    {"\\B-", "_-", false, 1},
    {"\\B-", "\n-", false, 1},
    {"-\\B", "-\n", false, 1},
    {"-\\B", "-", false, 0},
    {"a\\Bb", "ab", false, 1},
    {"a\\B", "a", false, 0},
    {"\\Ba", "a", false, 0},
    {"_\\B_", "__", false, 1},
    {"\xe9\\B\xe9", "\xe9\xe9", false, 1},
    {"a\\B\xe9", "a\xe9", false, 0},
    // Under -i the letters are still word characters, `_` still none.
    {"\\bx\\b", "X", true, 1},
    {"a\\Bb", "AB", true, 1},
    {"\\<_", "_", true, 0},
    {"_", "_", true, 1},
    {"[_]", "_", true, 1},
    {"\\w", "_", true, 0},
    {"[a-z]", "\xe9", true, 0},
    {"\xc9", "\xe9", true, 0},
    // Operators inside repeated groups hold on every pass.
    {"a\\(\\b.\\)+b", "a  b", false, 0},
    {"a\\(\\b.\\)+b", "a -b", false, 0},
    {"a\\(\\b.\\)+b", "a-b", false, 1},
    {"\\(\\`.\\)+a", "XX a", false, 0},
    {"\\(\\`.\\)+a", "Xa", false, 1},
    {"X\\(^^\\W\\|\\.\\)+b", "X. b", false, 0},
    {"X\\(^^\\W\\|\\.\\)+b", "X.b", false, 1},
    {"\\(^a\\)*b", "aab", false, 1},
    {"\\(\\n^a\\)*$", "\na", false, 1},
    {"\\(\\>\\|a\\)*$", "aa", false, 1},
    // Empty branches and groups, patterns that match the empty value.
    {"\\(\\)", "", false, 1},
    {"a\\|", "", false, 1},
    {"\\(\\|a\\)b", "b", false, 1},
    {"\\(a*\\)*", "", false, 1},
    {"^\\(a*\\)*$", "aab", false, 0},
    {"^[0-9]*$", "", false, 1},
    {"^[0-9]*$", "12\nx", false, 1},
    {"^[0-9]*$", "1x", false, 0},
    // Newlines and high bytes in sets.
    {".", "\n", false, 0},
    {"[^a]", "\n", false, 1},
    {"[\n]", "\n", false, 1},
    {"[\x80-\xff]", "\xc0", false, 1},
    {"[^\x80-\xff]", "\xc0", false, 0},
    {"\\W", "\xff", false, 1},
};

TEST(Dfa, EmptyStringOperatorsAtEdgesAndNewlines)
{
    for (const EdgeCase &c : edge_cases) {
        Built b(c.pattern, c.ignore_case);
        ASSERT_EQ(b.error, nullptr) << shown(c.pattern);
        ASSERT_TRUE(b.built) << shown(c.pattern);
        const std::string where = "pattern " + shown(c.pattern) + " value " + shown(c.value) + (c.ignore_case ? " -i" : "");
        EXPECT_EQ(ref_search(b.ref, c.value, fold_for(c.ignore_case)), c.expected) << where << " (reference)";
        EXPECT_EQ(b.dfa_says(c.value), c.expected) << where;
        EXPECT_EQ(b.simulation_says(c.value), c.expected) << where << " (simulation)";
    }
}

TEST(Dfa, LeavesBackReferencesToTheLibrary)
{
    for (const char *pattern : {"\\(a\\)\\1", "\\(.\\)\\1", "x\\|\\(b*\\)c\\1"}) {
        Built b(pattern, false);
        ASSERT_EQ(b.error, nullptr);
        EXPECT_FALSE(b.built) << pattern;
    }
    Built digit("x\\1", false);
    ASSERT_TRUE(digit.built);
    EXPECT_EQ(digit.dfa_says("x1"), 1);
}

// The classes are as few as the pattern tells apart, and each byte of a
// class is met by the same sets.
TEST(Dfa, ByteClassesAreThoseThePatternTellsApart)
{
    Built literal("SMITH", false);
    ASSERT_TRUE(literal.built);
    // S, M, I, T, H, the newline, the other word bytes, all else.
    EXPECT_EQ(literal.dfa.nfa.classes, 8);
    Built folded("smith", true);
    ASSERT_TRUE(folded.built);
    EXPECT_EQ(folded.dfa.nfa.classes, 8);
    EXPECT_EQ(folded.dfa.nfa.byte_class[static_cast<unsigned char>('s')], folded.dfa.nfa.byte_class[static_cast<unsigned char>('S')]);
    Built dot(".", false);
    ASSERT_TRUE(dot.built);
    EXPECT_EQ(dot.dfa.nfa.classes, 3);
}

// A state that leaves itself on one, two or three bytes looks for them a
// word at a time: each of them found at every place of values of lengths
// around the word's, and of lengths that go to the C library's search.
TEST(Dfa, AcceleratedStatesFindEveryExit)
{
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"a.*b", "b\n"}, {"a.*[bc]", "bc\n"}, {"a.*[bcd]", "bcd\n"}, {"a[^b]*\\'", "b"}, {"^$", "\n"}};
    const int lengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 64};
    int checked = 0;
    for (const auto &[pattern, exits] : cases) {
        Built b(pattern, false);
        ASSERT_TRUE(b.built) << pattern;
        for (int length : lengths)
            for (int i = 0; i < length; i++)
                for (int j = i; j < length; j++)
                    for (char exit : exits) {
                        std::string value(static_cast<std::size_t>(length), 'x');
                        value[static_cast<std::size_t>(i)] = 'a';
                        if (j > i)
                            value[static_cast<std::size_t>(j)] = exit;
                        ASSERT_EQ(b.dfa_says(value), ref_search(b.ref, value, nullptr))
                            << pattern << " " << shown(value);
                        checked++;
                    }
    }
    EXPECT_GT(checked, 10000);
}

// States with the same threads after bytes of different kinds stay apart,
// and one DFA answers a run of values each as if it were the first.
TEST(Dfa, StatesKeepTheKindOfTheByteBefore)
{
    Built b(".\\b-\\|x\\B\\'", false);
    ASSERT_TRUE(b.built);
    const std::vector<std::pair<std::string, int>> values = {
        {"a-", 1}, {"--", 0}, {"a-", 1}, {"_-", 0}, {"9-", 1}, {"x", 0}, {"ax", 0}, {"-x", 0}, {"a-", 1}};
    for (int round = 0; round < 2; round++)
        for (const auto &[value, expected] : values)
            EXPECT_EQ(b.dfa_says(value), expected) << shown(value);
}

// With room for one state the cache flushes on nearly every move, with
// room for a few its states crowd a small hash table; the answers stay the
// reference's.
TEST(Dfa, AnswersAlikeInASmallCache)
{
    constexpr std::size_t ONE_STATE = 1;
    constexpr std::size_t FEW_STATES = 4096;
    std::mt19937 random(11);
    Grammar grammar{random};
    int searched = 0;
    for (int round = 0; round < 600; round++) {
        const std::string pattern = grammar.alternation(2);
        Built b(pattern, random() % 3 == 0, round % 2 ? ONE_STATE : FEW_STATES);
        if (b.error || !b.built)
            continue;
        for (int v = 0; v < 8; v++) {
            const std::string value = random_value(random);
            const int expected = ref_search(b.ref, value, b.program.ignore_case ? case_fold_table.data() : nullptr,
                                            200000);
            if (expected < 0)
                continue;
            rx_dfa_table(&b.dfa);
            ASSERT_EQ(b.dfa_says(value), expected) << "pattern " << shown(pattern) << " value " << shown(value);
            searched++;
        }
    }
    EXPECT_GT(searched, 2000);
}

// Many states of as many threads each, in a cache small enough that their
// hash slots meet: each is found as itself.
TEST(Dfa, StatesOfEqualSizeStayApart)
{
    constexpr std::size_t BUDGET = 16 * 1024;
    for (const char *pattern : {".*A.....", "A[AB][AB][AB][AB][AB]\\'", "\\(A\\|B.\\)*B...$"}) {
        Built b(pattern, false, BUDGET);
        ASSERT_TRUE(b.built);
        std::mt19937 random(3);
        for (int v = 0; v < 2000; v++) {
            std::string value;
            for (int i = 0; i < 12; i++)
                value += "AB"[random() % 2];
            ASSERT_EQ(b.dfa_says(value), ref_search(b.ref, value, nullptr)) << pattern << " " << value;
        }
        EXPECT_FALSE(b.dfa.simulating) << pattern;
    }
}

// A pattern whose states are many: the cache fills, is flushed, and at last
// hands the table to the simulation, which answers alike; a new table gives
// the cache its chance again. Its room stays what the budget allows.
TEST(Dfa, FlushesAndHandsOverToTheSimulation)
{
    const std::string pattern = ".*A" + std::string(25, '.');
    constexpr std::size_t SMALL_BUDGET = 64 * 1024;
    Built b(pattern, false, SMALL_BUDGET);
    ASSERT_TRUE(b.built);
    std::mt19937 random(5);
    for (int v = 0; v < 3000; v++) {
        std::string value;
        for (int i = 0; i < 60; i++)
            value += "AB"[random() % 2];
        const int expected = ref_search(b.ref, value, nullptr);
        ASSERT_EQ(b.dfa_says(value), expected) << shown(value);
    }
    EXPECT_GT(b.dfa.flushes, 0u);
    EXPECT_TRUE(b.dfa.simulating);
    EXPECT_EQ(b.dfa.give_ups, 1u);
    const std::size_t room = b.dfa.next.capacity() * sizeof(std::int32_t)
                             + b.dfa.threads.capacity() * sizeof(std::int32_t)
                             + b.dfa.slots.size() * sizeof(std::int32_t)
                             + b.dfa.state_threads.capacity() * 2 * sizeof(std::uint32_t)
                             + b.dfa.state_before.capacity();
    EXPECT_LE(room, 2 * SMALL_BUDGET);
    rx_dfa_table(&b.dfa);
    EXPECT_FALSE(b.dfa.simulating);
    EXPECT_EQ(b.dfa_says(std::string(26, 'A')), 1);
    EXPECT_EQ(b.dfa_says(std::string(25, 'A')), 0);
}

// A pattern with few states never flushes, whatever it searches.
TEST(Dfa, FewStatesNeverFlush)
{
    Built b("\\<\\(MAIN\\|ELM\\|OAK\\)\\>", false);
    ASSERT_TRUE(b.built);
    std::mt19937 random(9);
    for (int v = 0; v < 20000; v++) {
        std::string value;
        for (int i = 0; i < 20; i++)
            value += "MAINELOK -_"[random() % 11];
        ASSERT_EQ(b.dfa_says(value), ref_search(b.ref, value, nullptr)) << shown(value);
    }
    EXPECT_EQ(b.dfa.flushes, 0u);
    EXPECT_FALSE(b.dfa.simulating);
}

// Every group of one to three empty-string operators, repeated with *, +
// or ?, is a pattern of at most 15 bytes: none is refused, and each
// matches as the reference says.
TEST(Dfa, NoShortPatternIsRefused)
{
    const std::vector<std::string> operators = {"^", "$", "\\<", "\\>", "\\b", "\\B", "\\`", "\\'"};
    const std::vector<std::string> values = {"", "a", "-", "a-b", "a\nb", "\n", "ab -"};
    std::vector<std::string> bodies;
    for (const std::string &a : operators) {
        bodies.push_back(a);
        for (const std::string &b : operators) {
            bodies.push_back(a + b);
            for (const std::string &c : operators)
                bodies.push_back(a + b + c);
        }
    }
    int checked = 0;
    for (const std::string &body : bodies) {
        for (const char *repeat : {"*", "+", "?"}) {
            const std::string pattern = "\\(" + body + "\\)" + repeat;
            ASSERT_LE(pattern.size(), RX_NEVER_TOO_BIG);
            RX_MATCHER m{};
            ASSERT_EQ(rx_compile_matcher(&m, pattern.data(), pattern.size(), false), nullptr) << pattern;
            ASSERT_TRUE(m.by_dfa) << pattern;
            RefNode ref;
            ASSERT_EQ(ref_parse(pattern, nullptr, &ref), nullptr);
            for (const std::string &v : values)
                ASSERT_EQ(rx_dfa_matches(&m.dfa, reinterpret_cast<const unsigned char *>(v.data()), v.size()),
                          ref_search(ref, v, nullptr))
                    << pattern << " " << shown(v);
            rx_release_matcher(&m);
            checked++;
        }
    }
    EXPECT_EQ(checked, 1752);
}

} // namespace

namespace {

// The paths the record's marks are made on, each where it runs here.
class RecordSearch : public ::testing::TestWithParam<RX_MASK_PATH> {
protected:
    void SetUp() override
    {
        if (!rx_mask_path_runs(GetParam()))
            GTEST_SKIP() << "this processor lacks the blocks of the path";
    }
};

const char *path_name(const ::testing::TestParamInfo<RX_MASK_PATH> &info)
{
    switch (info.param) {
    case RX_MASK_BLOCKS32: return "Blocks32";
    case RX_MASK_BLOCKS16: return "Blocks16";
    case RX_MASK_BYTEWISE: return "Bytewise";
    }
    return "Unknown";
}

// A record's bytes after its flag and its fields: values from random_value
// (newlines and bytes 0x80-0xFF among them), padded with blanks, some with
// a NUL in them, some fields empty or all blanks, some across the words of
// the marks.
struct RandomRecord {
    std::vector<DB_FIELD> fields;
    std::string bytes;
};

std::vector<DB_FIELD> random_layout(std::mt19937 &random)
{
    // Most records short, as most tables have them; some as long as are marked.
    constexpr std::size_t SHORT_RECORD = 128;
    const std::size_t length = 1 + random() % (random() % 2 ? SHORT_RECORD : RX_MASK_BYTES);
    std::vector<DB_FIELD> fields;
    std::size_t at = std::min<std::size_t>(random() % 3, length - 1);
    while (at < length) {
        const std::size_t width = std::min<std::size_t>(length - at, 1 + random() % 40);
        DB_FIELD f{};
        f.type = 'C';
        f.length = static_cast<uint16_t>(width);
        f.offset = static_cast<int32_t>(at);
        fields.push_back(f);
        at += width + (random() % 4 == 0 ? 1 : 0);
    }
    return fields;
}

std::string random_bytes(std::mt19937 &random, const std::vector<DB_FIELD> &fields, std::size_t length)
{
    std::string bytes(length, ' ');
    for (const DB_FIELD &f : fields) {
        std::string v = random() % 6 == 0 ? std::string() : random_value(random);
        if (random() % 10 == 0)
            v.insert(v.begin() + std::ptrdiff_t(random() % (v.size() + 1)), '\0');
        v.resize(std::min<std::size_t>(v.size(), f.length));
        std::copy(v.begin(), v.end(), bytes.begin() + f.offset);
    }
    return bytes;
}

std::size_t layout_length(const std::vector<DB_FIELD> &fields, std::mt19937 &random)
{
    const DB_FIELD &last = fields.back();
    return std::min<std::size_t>(RX_MASK_BYTES, std::size_t(last.offset) + last.length + random() % 3);
}

} // namespace

// The marks of every path are those made a byte at a time.
TEST_P(RecordSearch, MarksAreThoseOfEachByte)
{
    std::mt19937 random(17);
    // Single bytes, ranges across 0x80 and up to 0xFF, and the bytes outside some ranges.
    const std::vector<RX_WATCH> watches_of[] = {
        {{1, {'\n'}, {'\n'}, false}, {2, {'a', 'X'}, {'a', 'X'}, false}, {3, {' ', 0xE9, '-'}, {' ', 0xE9, '-'}, false},
         {1, {0xFF}, {0xFF}, false}},
        {{3, {'A', 'a', '0'}, {'Z', 'z', '9'}, true}, {2, {' ', 'A'}, {' ', 'Z'}, true}, {1, {0x70}, {0x90}, false},
         {2, {1, 0xC0}, {0x1F, 0xFF}, false}},
    };
    for (int round = 0; round < 2000; round++) {
        const std::vector<DB_FIELD> fields = random_layout(random);
        const std::size_t length = layout_length(fields, random);
        const std::string bytes = random_bytes(random, fields, length);
        const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
        const int watches = int(random() % (RX_WATCH_MAX + 1));
        const RX_WATCH *watch = watches_of[round % 2].data();
        RX_RECORD_MASKS want{}, got{};
        RX_WATCHES prepared;
        rx_prepare_watches(watch, watches, &prepared);
        rx_mark_record(RX_MASK_BYTEWISE, at, length, prepared, &want);
        rx_mark_record(GetParam(), at, length, prepared, &got);
        const std::size_t words = (length + RX_MASK_WORD_BITS - 1) / RX_MASK_WORD_BITS;
        ASSERT_EQ(got.any_nul, want.any_nul) << shown(bytes);
        for (std::size_t w = 0; w < words; w++) {
            ASSERT_EQ(got.valued[w], want.valued[w]) << "word " << w << " of " << shown(bytes);
            if (want.any_nul) {
                ASSERT_EQ(got.nul[w], want.nul[w]) << "word " << w << " of " << shown(bytes);
            }
            for (int k = 0; k < watches; k++)
                ASSERT_EQ(got.watched[k][w], want.watched[k][w]) << "watch " << k << " word " << w << " of " << shown(bytes);
        }
    }
}

// A record searched whole answers as its fields' values searched one by
// one, by the reference: over enough records of one layout that the states
// are accelerated, watched and short-cut, and in caches small enough to be
// flushed in the middle of a record.
TEST_P(RecordSearch, AgreesWithEachValueSearchedAlone)
{
    constexpr std::size_t ONE_STATE = 1;
    constexpr std::size_t FEW_STATES = 4096;
    constexpr int RECORDS = 48;
    constexpr long REFERENCE_STEPS = 200000;
    std::mt19937 random(29);
    Grammar grammar{random};
    long compared = 0;
    for (int round = 0; round < 700; round++) {
        const std::string pattern = grammar.alternation(2);
        const bool ignore_case = random() % 3 == 0;
        const std::size_t budget = round % 5 == 0 ? ONE_STATE : round % 5 == 1 ? FEW_STATES : RX_DFA_CACHE_BYTES;
        Built b(pattern, ignore_case, budget);
        if (b.error || !b.built)
            continue;
        b.dfa.mask_path = GetParam();
        rx_dfa_table(&b.dfa);
        const std::vector<DB_FIELD> fields = random_layout(random);
        const std::size_t length = layout_length(fields, random);
        for (int r = 0; r < RECORDS; r++) {
            const std::string bytes = random_bytes(random, fields, length);
            const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
            int expected = 0;
            for (const DB_FIELD &f : fields) {
                const std::string value(bytes, std::size_t(f.offset), db_value_len(at + f.offset, f.length));
                const int found = ref_search(b.ref, value, fold_for(ignore_case), REFERENCE_STEPS);
                if (found < 0) {
                    expected = -1;
                    break;
                }
                expected |= found;
            }
            if (expected < 0)
                continue;
            ASSERT_EQ(rx_dfa_record_matches(&b.dfa, at, length, fields.data(), int(fields.size())), expected)
                << "pattern " << shown(pattern) << (ignore_case ? " -i" : "") << " record " << shown(bytes);
            compared++;
        }
    }
    EXPECT_GT(compared, 10000);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, RecordSearch,
                         ::testing::Values(RX_MASK_BLOCKS32, RX_MASK_BLOCKS16, RX_MASK_BYTEWISE), path_name);

// A watch whose states leave again within a few bytes is given up, and the
// answers stay those of each value searched alone; a watch that pays stays.
TEST_P(RecordSearch, AWatchThatSkipsTooLittleIsGivenUp)
{
    struct Case {
        const char *pattern;
        const char *letters;
        bool given_up;
    };
    const Case cases[] = {
        {"\\<\\(Main\\|Elm\\|Oak\\)\\>", "MainElmOak -", true},
        {"^$", "abcdefgh", false},
    };
    for (const Case &c : cases) {
        Built b(c.pattern, false);
        ASSERT_TRUE(b.built);
        b.dfa.mask_path = GetParam();
        rx_dfa_table(&b.dfa);
        std::mt19937 random(41);
        std::vector<DB_FIELD> fields(4);
        for (std::size_t k = 0; k < fields.size(); k++) {
            fields[k].offset = static_cast<int32_t>(30 * k);
            fields[k].length = 30;
        }
        const std::size_t length = 30 * fields.size();
        for (int r = 0; r < 2000; r++) {
            std::string bytes;
            for (std::size_t i = 0; i < length; i++)
                bytes += c.letters[random() % strlen(c.letters)];
            const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
            int expected = 0;
            for (const DB_FIELD &f : fields)
                expected |= ref_search(b.ref, std::string(bytes, std::size_t(f.offset), db_value_len(at + f.offset, f.length)),
                                       nullptr);
            ASSERT_EQ(rx_dfa_record_matches(&b.dfa, at, length, fields.data(), int(fields.size())), expected)
                << c.pattern << " record " << shown(bytes);
        }
        bool given_up = false;
        for (int k = 0; k < b.dfa.watches; k++)
            given_up = given_up || b.dfa.watch_given_up[k];
        EXPECT_EQ(given_up, c.given_up) << c.pattern;
        EXPECT_GT(b.dfa.watches, 0) << c.pattern;
    }
}
