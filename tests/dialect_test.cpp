// Tests of the regular-expression dialect as the library, given the rewritten
// pattern and translate table, matches it.
//
// Not reproduced (the program then reports `exact == false`):
// - A back-reference \N in a later branch of the same \| list as group N
//   (for instance `\(\(a\)\|b\2\)*`) can only be met through an enclosing
//   repetition; the library refuses such references, so it never matches.
// - When making \b and \B exact at the ends of the value would need a
//   back-reference to group number 10 or more, or to one of two copies of a
//   group that could both have matched, or an end-side decision on a
//   back-reference whose group can match both empty and non-empty text (as in
//   `\(a*\)\B\1`), the pattern is emitted without that rewrite: \b and \B
//   then act as the library's at the value's ends (\b fails there next to a
//   byte that is no word character, \B holds there next to one, or on the
//   empty value). This needs a back-reference in the same pattern.
// - A library fault: \N reached with nothing consumed since the match began
//   (everything before it can match the empty string), when group N did not
//   take part but could have matched the empty string there on a path not
//   taken, is taken as matching the empty string: `\(\(\)s\)?\2x` matches x.
//   Patterns with a back-reference to a group that can match the empty string,
//   reachable so, are reported as not exact.
// Limits, each refused as "Regular expression too big": where a \b or \B
// that can stand at an end of the match comes after (or before) a long run
// of optional items, the exact rewrite grows with the square of the run;
// past a budget (about 200 items such as `a*` before a `\B`) it is refused.
// So is a pattern whose compile by the library would take more than about
// 256 MB or half a second by the estimate of compile_cost.cpp.
// A repetition operator directly after an empty-string operator is an
// ordinary character (`x\b*` matches x followed by *).
#include "dialect.h"
#include "rx_reference.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <array>
#include <bitset>
#include <random>
#include <string>
#include <vector>

namespace {

std::array<unsigned char, RX_BYTE_VALUES> make_fold()
{
    std::array<unsigned char, RX_BYTE_VALUES> fold{};
    for (int i = 0; i < RX_BYTE_VALUES; i++)
        fold[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - ('a' - 'A') : i);
    return fold;
}

const std::array<unsigned char, RX_BYTE_VALUES> case_fold = make_fold();

// A compiled pattern, released with the test.
struct Compiled {
    RX_PROGRAM program;
    re_pattern_buffer buffer{};
    char fastmap[RX_BYTE_VALUES];
    const char *error;

    Compiled(const std::string &pattern, bool ignore_case)
    {
        error = rx_compile(pattern.data(), pattern.size(), ignore_case ? case_fold.data() : nullptr,
                           fastmap, &buffer, &program);
    }
    ~Compiled() { rx_release(&buffer); }
    bool matches(const std::string &value) { return rx_matches(&buffer, value.data(), value.size()) == 1; }
};

std::string shown(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c < ' ' || c >= 0x7f)
            out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else
            out += static_cast<char>(c);
    }
    return out;
}

struct MatchCase {
    const char *pattern;
    const char *value;
    bool ignore_case;
    bool expected;
};

const MatchCase match_cases[] = {
    // Ordinary characters and backslashes before non-operators.
    {"abc", "xabcx", false, true},
    {"abc", "abd", false, false},
    {"\\s\\S", "sS", false, true},
    {"\\s", " ", false, false},
    {"\\S", "x", false, false},
    {"\\n", "n", false, true},
    {"\\n", "\n", false, false},
    {"\\t", "t", false, true},
    {"\\%", "%", false, true},
    {"\\.", ".", false, true},
    {"\\.", "a", false, false},
    {"\\*\\[\\^\\$\\\\", "*[^$\\", false, true},
    {"a\\+", "a+", false, true},
    {"a\\+", "aa", false, false},
    {"a\\?", "a?", false, true},
    {"(x)", "(x)", false, true},
    {"(x)", "x", false, false},
    {"a|b", "a|b", false, true},
    {"a|b", "a", false, false},
    {"a{2}", "a{2}", false, true},
    {"a\\{2\\}", "a{2}", false, true},
    {"a\\{2\\}", "aa", false, false},
    {"\n", "a\nb", false, true},
    {"\xe9", "\xe9", false, true},
    // Any byte but the newline.
    {".", "", false, false},
    {".", "\n", false, false},
    {".", "\x80", false, true},
    {"a.c", "a\nc", false, false},
    {"a.c", "a_c", false, true},
    // Bracket expressions.
    {"[abc]", "b", false, true},
    {"[abc]", "d", false, false},
    {"[^abc]", "\n", false, true},
    {"[^abc]", "a", false, false},
    {"[]a]", "]", false, true},
    {"[^]a]", "]", false, false},
    {"[^]a]", "b", false, true},
    {"[a-c]", "b", false, true},
    {"[c-a]", "b", false, false},
    {"[c-a]x", "x", false, false},
    {"[a-]", "-", false, true},
    {"[-a]", "-", false, true},
    {"[a-c-e]", "-", false, true},
    {"[a-c-e]", "d", false, false},
    {"[]-a]", "^", false, true},
    {"[\\]", "\\", false, true},
    {"[\\n]", "n", false, true},
    {"[\\n]", "\n", false, false},
    {"[_]", "_", false, true},
    {"[[:alpha:]]", "a]", false, true},
    {"[[:alpha:]]", ":]", false, true},
    {"[[:alpha:]]", "a", false, false},
    {"[[.a.]]", "a]", false, true},
    {"[[.a.]]", ".]", false, true},
    {"[[.a.]]", "a", false, false},
    {"[[=a=]]", "=]", false, true},
    {"[[=a=]]", "a", false, false},
    {"[Z-a]", "_", false, true},
    {"[^-]", "^", false, true},
    {"[^^]", "^", false, false},
    {"[.^]", "^", false, true},
    // Case folding.
    {"smith", "SMITH", true, true},
    {"smith", "Smith", true, true},
    {"smith", "SMITH", false, false},
    {"SMITH", "smith", true, true},
    {"[a-z]", "Q", true, true},
    {"[^a-z]", "Q", true, false},
    {"[Z-a]", "_", true, false},
    {"[Z-a]", "a", true, false},
    {"\\S", "s", true, true},
    {"\\W", "_", true, true},
    {"\\W", "q", true, false},
    {"\\w", "Q", true, true},
    {"\xc9", "\xe9", true, false},
    {"\\(a\\)\\1", "aA", true, true},
    {"\\bx", "X", true, true},
    // Repetition.
    {"ab*", "a", false, true},
    {"^ab*$", "abbb", false, true},
    {"^ab*$", "abab", false, false},
    {"ab+c", "ac", false, false},
    {"ab+c", "abbc", false, true},
    {"ab?c", "abbc", false, false},
    {"ab?c", "ac", false, true},
    {"^a**$", "aaa", false, true},
    {"xa+?y", "xy", false, true},
    {"xa?+y", "xaay", false, true},
    {"xa++y", "xy", false, false},
    {"xa++y", "xaay", false, true},
    {"xa??y", "xaay", false, false},
    {"\\(ab\\)*c", "ababc", false, true},
    {"^\\(ab\\)+$", "abab", false, true},
    {"^\\(ab\\)+$", "aba", false, false},
    {"*abc", "*abc", false, true},
    {"*abc", "abc", false, false},
    {"^*", "*x", false, true},
    {"^*", "x*", false, false},
    {"^**a", "a", false, true},
    {"^**a", "b", false, false},
    {"\\(*a\\)", "*a", false, true},
    {"x\\|*a", "*a", false, true},
    {"x\\|*a", "a", false, false},
    {"+?", "+?", false, true},
    {"x\\b*", "x*", false, true},
    {"x\\b*", "x", false, false},
    // Anchors and their contexts.
    {"^abc", "abc", false, true},
    {"^abc", "xabc", false, false},
    {"^abc", "x\nabc", false, true},
    {"abc$", "abcx", false, false},
    {"abc$", "abc\nx", false, true},
    {"a^b", "a^b", false, true},
    {"a^b", "ab", false, false},
    {"a$b", "a$b", false, true},
    {"^$", "", false, true},
    {"^$", "a", false, false},
    {"^$", "a\n\nb", false, true},
    {"\\(^a\\)", "ba", false, false},
    {"\\(^a\\)", "b\na", false, true},
    {"b\\(^a\\)", "b\na", false, false},
    {"\\(a$\\)", "ab", false, false},
    {"\\(a$\\)b", "a\nb", false, false},
    {"a$\\|x", "ab", false, false},
    {"^a\\|b$", "ab", false, true},
    {"^a\\|b$", "ba", false, false},
    {"a\n^b", "a\nb", false, true},
    {"a\n^b", "a\n^b", false, false},
    {"a\\\n^b", "a\nb", false, true},
    {"a$\nb", "a\nb", false, true},
    {"a$\nb", "a$\nb", false, false},
    {"a$\n*", "a", false, true},
    {"a$\n*", "ab", false, false},
    {"a$\\>", "a", false, true},
    {"a$\\>", "a$", false, false},
    {"a$\\bb", "a$b", false, true},
    {"\\<^a", "a", false, true},
    {"\\<^a", "xa", false, false},
    {"\\`^a", "a", false, true},
    {"a\\b^", "a^", false, true},
    {"\\`a", "a", false, true},
    {"\\`a", "b\na", false, false},
    {"a\\'", "a", false, true},
    {"a\\'", "a\n", false, false},
    // Groups, alternation, back-references.
    {"a\\|b", "b", false, true},
    {"\\(a\\|b\\)c", "bc", false, true},
    {"\\(a\\|b\\)c", "cc", false, false},
    {"a\\|", "x", false, true},
    {"\\(\\)", "", false, true},
    {"\\(\\)x\\1", "x", false, true},
    {"\\(a\\)\\1", "aa", false, true},
    {"\\(a\\)\\1", "a", false, false},
    {"x\\1", "x1", false, true},
    {"\\(a\\1\\)", "a1", false, true},
    {"\\(a\\)\\|\\1", "1", false, false},
    {"\\(a\\)\\|\\1", "a", false, true},
    {"\\(a\\)\\(b\\)\\2\\1", "abba", false, true},
    {"\\(a*\\)b\\1$", "aabaa", false, true},
    {"\\(a*\\)b\\1$", "aaba", false, true},
    {"^\\(a*\\)b\\1$", "aaba", false, false},
    {"\\(a\\)*x\\1", "x", false, false},
    {"\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\9", "abcdefghii", false, true},
    {"\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\(j\\)\\10", "abcdefghija0", false, true},
    // Word characters and word edges.
    {"\\w", "_", false, false},
    {"\\w", "\xe9", false, false},
    {"\\W", "_", false, true},
    {"\\W", "\n", false, true},
    {"a\\wc", "abc", false, true},
    {"a\\wc", "ac", false, false},
    {"a\\wc", "a_c", false, false},
    {"\\bX", "X", false, true},
    {"\\b-", "-", false, true},
    {"\\b-", "a-", false, true},
    {"\\b-", "--", false, true},
    {"\\b-", "_-", false, false},
    {"-\\b", "--", false, true},
    {"-\\b", "-_", false, false},
    {"\\b", "", false, true},
    {"\\b", "--", false, true},
    {"a\\b", "a_", false, true},
    {"a\\b", "ab", false, false},
    {"_\\b", "x_", false, true},
    {"_\\b", "_a", false, true},
    {"\\bfoo\\b", "foo", false, true},
    {"\\bfoo\\b", "a foo.", false, true},
    {"\\bfoo\\b", "_foo_", false, true},
    {"\\bfoo\\b", "xfoo", false, false},
    {"\\b\\(a\\)\\(b\\)\\(c\\)\\1\\2\\3\\b", "abcabc", false, true},
    {"\\b\\(a\\)\\(b\\)\\(c\\)\\1\\2\\3\\b", "abcabcd", false, false},
    {"\\B", "", false, false},
    {"\\B", "a", false, false},
    {"\\B", "-", false, false},
    {"\\B", "--", false, true},
    {"\\B", "ab", false, true},
    {"\\B", "a-", false, false},
    {"\\B-", "-", false, false},
    {"\\B-", "a-", false, false},
    {"\\B-", "--", false, true},
    {"-\\B", "-", false, false},
    {"-\\B", "-a", false, false},
    {"-\\B", "--", false, true},
    {"x\\B", "x", false, false},
    {"x\\B", "xy", false, true},
    {"a\\B_", "a_", false, false},
    {"_\\B-", "_-", false, true},
    {"^\\B", "--", false, false},
    {"^\\B", "-\n-", false, true},
    {"\\B$", "--", false, false},
    {"\\B$", "-\n", false, true},
    {"a*\\B-", "-", false, false},
    {"a*\\B-", "a-", false, false},
    {"a*\\B-", "--", false, true},
    {"\\(\\B\\|x\\)-", "-", false, false},
    {"\\(\\B\\|x\\)-", "x-", false, true},
    {"^\\(_\\|\\B-\\)*y", "-y", false, false},
    {"^\\(_\\|\\B-\\)*y", "_-y", false, true},
    {"\\(\\b\\)+-", "-", false, true},
    {"\\(\\b\\)*x\\1", "x", false, true},
    {"\\(a\\)*\\B\\1", "aa", false, true},
    {"\\(a\\)*\\B\\1", "-", false, false},
    {"\\<a", "_a", false, true},
    {"\\<_", "_", false, false},
    {"\\>a", "a", false, false},
    {"a\\>", "a_", false, true},
    {"a\\>", "ab", false, false},
    // Empty-string operators side by side hold at one place.
    {"a\\b\\b-", "a-", false, true},
    {"^^a", "a", false, true},
    {"\\`\\`a\\'\\'", "a", false, true},
    {"x\\b\\B", "x-", false, false},
    {"x\\B\\b", "xy", false, false},
    {"x\\b\\B\\|y", "y", false, true},
    {"\\b\\<a", "a", false, true},
    {"-\\b\\<a", "-a", false, true},
    {"a\\b\\<b", "ab", false, false},
    {"\\<\\b-", "-", false, false},
    {"a\\>\\b", "a", false, true},
    {"a\\b\\>-", "a-", false, true},
    {"a\\>\\b", "ab", false, false},
    {"\\<\\>", "", false, false},
    {"a\\>\\<b", "ab", false, false},
    {"\\B\\<a", "xa", false, false},
    {"\\B\\>", "a", false, false},
    // The empty pattern.
    {"", "", false, true},
    {"", "x", false, true},
};

TEST(DialectTest, MatchesAsTheDialectSays)
{
    for (const MatchCase &c : match_cases) {
        Compiled re(c.pattern, c.ignore_case);
        ASSERT_EQ(re.error, nullptr) << "pattern " << shown(c.pattern) << ": " << re.error;
        EXPECT_EQ(re.matches(c.value), c.expected)
            << "pattern " << shown(c.pattern) << " value " << shown(c.value)
            << (c.ignore_case ? " -i" : "") << " sent as " << shown(re.program.pattern);
        EXPECT_TRUE(re.program.exact) << shown(c.pattern);
    }
}

struct ErrorCase {
    std::string pattern;
    const char *error;
};

TEST(DialectTest, FaultsGiveTheDialectsTexts)
{
    const std::string open_11 = [] {
        std::string s;
        for (int i = 0; i <= RX_MAX_OPEN_GROUPS; i++)
            s += "\\(";
        return s;
    }();
    const std::vector<ErrorCase> cases = {
        {"\\", RX_ERR_INVALID},
        {"a\\", RX_ERR_INVALID},
        {"[", RX_ERR_INVALID},
        {"a[", RX_ERR_INVALID},
        {"\\(", RX_ERR_OPEN_GROUP},
        {"\\(a\\(b\\)", RX_ERR_OPEN_GROUP},
        {"\\(a\\|", RX_ERR_OPEN_GROUP},
        {"\\)", RX_ERR_CLOSE_GROUP},
        {"a\\|\\)", RX_ERR_CLOSE_GROUP},
        {"\\(a\\)\\)\\(", RX_ERR_CLOSE_GROUP},
        {"[a", RX_ERR_PREMATURE},
        {"[^", RX_ERR_PREMATURE},
        {"[a-", RX_ERR_PREMATURE},
        {"[]", RX_ERR_PREMATURE},
        {"[^]", RX_ERR_PREMATURE},
        {"[a\\", RX_ERR_PREMATURE},
        {"[[:alpha:", RX_ERR_PREMATURE},
        {open_11, RX_ERR_NESTING},
        {"x" + open_11 + "\\)", RX_ERR_NESTING},
        {[] {
             std::string s;
             for (int i = 0; i < 6000; i++)
                 s += "\\W";
             return s;
         }(),
         RX_ERR_TOO_BIG},
        {[] {
             std::string s;
             for (int i = 0; i < 1000; i++)
                 s += "a*";
             return s + "\\B";
         }(),
         RX_ERR_TOO_BIG},
    };
    for (const ErrorCase &c : cases) {
        Compiled re(c.pattern, false);
        ASSERT_NE(re.error, nullptr) << shown(c.pattern.substr(0, 40));
        EXPECT_STREQ(re.error, c.error) << shown(c.pattern.substr(0, 40));
    }
    std::string words;
    for (int i = 0; i < 4000; i++)
        words += "ab c";
    Compiled long_plain(words, false);
    EXPECT_EQ(long_plain.error, nullptr);
    Compiled long_edged("\\b" + words + "\\b", false);
    EXPECT_EQ(long_edged.error, nullptr);
    EXPECT_TRUE(long_edged.matches(words));
    std::string deepest = "a";
    for (int i = 0; i < RX_MAX_OPEN_GROUPS; i++)
        deepest = "\\(" + deepest + "\\)";
    Compiled re(deepest, false);
    EXPECT_EQ(re.error, nullptr);
    EXPECT_TRUE(re.matches("a"));
}

std::string repeated(const std::string &s, int times)
{
    std::string all;
    for (int i = 0; i < times; i++)
        all += s;
    return all;
}

// Each limit on the library's compile, by the estimate alone (nothing is
// compiled here): a pattern of each costly shape on either side of it,
// the empty paths into an empty loop at the count allowed and one past it.
TEST(DialectTest, CompileLimitsOnEitherSide)
{
    struct Limit {
        std::string name;
        std::string pattern;
        bool refused;
    };
    const std::string skip_group = "\\(\\)?";
    const std::string nested_loops = "\\(\\(\\(\\(a*\\)*\\)*\\)*\\)*";
    const std::string edged_words = "\\(\\bfoo\\b\\|\\bbar\\b\\)";
    // Three empty loops after a \b: the rest is reached by many more paths.
    const std::string lit_loops = "x\\b" + repeated("\\(\\)*", 3);
    const std::vector<Limit> limits = {
        // 256 empty paths into an empty loop, and 512.
        {"8 optional groups before an empty loop", repeated(skip_group, 8) + "\\(\\)*", false},
        {"9 optional groups before an empty loop", repeated(skip_group, 9) + "\\(\\)*", true},
        {"256 paths through an empty loop's branches", "\\(" + repeated(skip_group + "\\|", 127) + skip_group + "\\)*",
         false},
        {"258 paths through an empty loop's branches", "\\(" + repeated(skip_group + "\\|", 128) + skip_group + "\\)*",
         true},
        {"256 paths from inside an empty loop", "\\(x" + repeated(skip_group, 8) + "\\|y*\\)*", false},
        {"512 paths from inside an empty loop", "\\(x" + repeated(skip_group, 9) + "\\|y*\\)*", true},
        // The memory: closures after \b, after empty loops passed after one,
        // and the copies behind empty back-references.
        {"25 \\b before optional items", "x" + repeated("\\ba*", 25) + "y", false},
        {"35 \\b before optional items", "x" + repeated("\\ba*", 35) + "y", true},
        {"100 optional items after lit empty loops", lit_loops + repeated("a*", 100) + "y", false},
        {"150 optional items after lit empty loops", lit_loops + repeated("a*", 150) + "y", true},
        {"300 empty back-references", repeated("\\(\\)\\1", 300), false},
        {"500 empty back-references", repeated("\\(\\)\\1", 500), true},
        {"50 empty back-references after lit empty loops", lit_loops + repeated("\\(\\)\\1", 50) + "y", false},
        {"100 empty back-references after lit empty loops", lit_loops + repeated("\\(\\)\\1", 100) + "y", true},
        // The time: empty loops in empty loops, nodes copied behind \b and
        // looked for among all, a long alternation.
        {"100 nested empty loops", repeated(nested_loops, 100), false},
        {"130 nested empty loops", repeated(nested_loops, 130), true},
        {"1,500 alternations of words between \\b", repeated(edged_words, 1500), false},
        {"2,000 alternations of words between \\b", repeated(edged_words, 2000), true},
        {"3,000 alternatives", repeated("ABCDE\\|", 3000) + "X", false},
        {"5,000 alternatives", repeated("ABCDE\\|", 5000) + "X", true},
    };
    for (const Limit &l : limits) {
        RX_PROGRAM program;
        const char *error = rx_rewrite(l.pattern.data(), l.pattern.size(), nullptr, &program);
        if (l.refused)
            EXPECT_STREQ(error, RX_ERR_TOO_BIG) << l.name;
        else
            EXPECT_EQ(error, nullptr) << l.name;
    }
}

TEST(DialectTest, ReportsTheCasesItCannotReproduce)
{
    const char *inexact[] = {"\\(\\(a\\)\\|b\\2\\)*", "\\(a*\\)\\B\\1", "\\(\\b\\(a\\|-\\)\\)*\\2",
                             "\\(\\(\\)s\\)?\\2x"};
    for (const char *pattern : inexact) {
        Compiled re(pattern, false);
        ASSERT_EQ(re.error, nullptr) << pattern;
        EXPECT_FALSE(re.program.exact) << pattern;
    }
    // Left to the library, the reference still names the last repetition's group.
    Compiled re("\\(\\b\\(a\\|-\\)\\)*\\2", false);
    EXPECT_TRUE(re.matches("a--"));
    EXPECT_FALSE(re.matches("a-a"));
}

// Every bracket expression matches exactly the bytes of its set, whatever
// bytes it lists: the library's own bracket syntax never shows through.
TEST(DialectTest, BracketsMatchExactlyTheirSets)
{
    constexpr int BRACKETS = 400;
    constexpr int MAX_MEMBERS = 6;
    std::mt19937 random(7);
    const std::string awkward = "]^-[.=:\\_a-zAZ09\n\x01\x7f\x80\xff";
    for (int round = 0; round < BRACKETS; round++) {
        bool negated = random() % 3 == 0;
        // A `]` past the first place would end the list.
        std::string members = random() % 4 == 0 ? "]" : "";
        int count = 1 + static_cast<int>(random() % MAX_MEMBERS);
        for (int i = 0; i < count; i++) {
            char c = random() % 2 ? awkward[random() % awkward.size()]
                                  : static_cast<char>(1 + random() % (RX_BYTE_VALUES - 1));
            members += c == ']' ? 'x' : c;
        }
        if (members[0] == '^')
            members[0] = 'x';
        bool ignore_case = random() % 4 == 0;
        std::string pattern = std::string("^[") + (negated ? "^" : "") + members + "]$";
        Compiled re(pattern, ignore_case);
        ASSERT_EQ(re.error, nullptr) << shown(pattern);
        ASSERT_EQ(re.program.tree.sets.size(), 1u) << shown(pattern);
        const std::bitset<RX_BYTE_VALUES> &set = re.program.tree.sets[0];
        for (int b = 1; b < RX_BYTE_VALUES; b++) {
            std::string value(1, static_cast<char>(b));
            ASSERT_EQ(re.matches(value), set[b])
                << shown(pattern) << " byte " << b << " sent as " << shown(re.program.pattern);
        }
    }
}

TEST(DialectTest, TreeKeepsTheDialectsStructure)
{
    RX_PROGRAM program;
    ASSERT_EQ(rx_rewrite("ab*\\|\\(c\\)\\1", 12, nullptr, &program), nullptr);
    const RX_NODE &root = program.tree.nodes[program.root];
    ASSERT_EQ(root.kind, RX_ALTERNATION);
    ASSERT_EQ(root.children.size(), 2u);
    const RX_NODE &first = program.tree.nodes[root.children[0]];
    ASSERT_EQ(first.kind, RX_SEQUENCE);
    ASSERT_EQ(first.children.size(), 2u);
    EXPECT_EQ(program.tree.nodes[first.children[0]].kind, RX_LITERAL);
    const RX_NODE &repeat = program.tree.nodes[first.children[1]];
    EXPECT_EQ(repeat.kind, RX_REPEAT);
    EXPECT_EQ(repeat.repeat, RX_STAR);
    EXPECT_EQ(program.tree.nodes[repeat.children[0]].byte, 'b');
    const RX_NODE &second = program.tree.nodes[root.children[1]];
    EXPECT_EQ(program.tree.nodes[second.children[0]].kind, RX_GROUP);
    EXPECT_EQ(program.tree.nodes[second.children[1]].kind, RX_BACKREF);
    EXPECT_EQ(program.group_count, 1);
}

// The rewrite must agree with the reference matcher.
TEST(DialectTest, AgreesWithAReferenceMatcher)
{
    const std::vector<std::string> tokens = {
        "a", "b", "-", "_", "A", "\n", ".", "*", "+", "?", "^", "$", "\\(", "\\(", "\\)", "\\)", "\\|",
        "\\b", "\\B", "\\<", "\\>", "\\w", "\\W", "\\1", "\\2", "\\`", "\\'", "[ab]", "[^a-]", "[]_]",
        "\\s", "x", "\\n"};
    const std::string value_bytes = "abA-_\n x";
    constexpr int PATTERNS = 6000;
    constexpr int MAX_TOKENS = 8;
    constexpr int VALUES_PER_PATTERN = 12;
    constexpr int MAX_VALUE_LENGTH = 6;
    std::mt19937 random(2024);
    int compared = 0;
    int inexact = 0;
    for (int round = 0; round < PATTERNS; round++) {
        std::string pattern;
        int length = 1 + static_cast<int>(random() % MAX_TOKENS);
        for (int i = 0; i < length; i++)
            pattern += tokens[random() % tokens.size()];
        bool ignore_case = random() % 4 == 0;
        const unsigned char *fold = ignore_case ? case_fold.data() : nullptr;

        RefNode root;
        const char *ref_error = ref_parse(pattern, fold, &root);
        Compiled re(pattern, ignore_case);
        if (ref_error || re.error) {
            EXPECT_STREQ(re.error, ref_error) << shown(pattern);
            continue;
        }
        if (!re.program.exact) {
            inexact++;
            continue;
        }
        for (int v = 0; v < VALUES_PER_PATTERN; v++) {
            std::string value;
            int size = static_cast<int>(random() % (MAX_VALUE_LENGTH + 1));
            for (int i = 0; i < size; i++)
                value += value_bytes[random() % value_bytes.size()];
            compared++;
            ASSERT_EQ(re.matches(value), ref_search(root, value, fold) == 1)
                << "pattern " << shown(pattern) << " value " << shown(value) << (ignore_case ? " -i" : "")
                << " sent as " << shown(re.program.pattern);
        }
    }
    // Most random patterns compile, and few are beyond an exact rewrite.
    EXPECT_GT(compared, PATTERNS * VALUES_PER_PATTERN / 2);
    EXPECT_LT(inexact, PATTERNS / 50);
}

} // namespace
