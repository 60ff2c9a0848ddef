// dbregex with its DFA, end to end: the shapes where the library departs
// from the dialect answered as the dialect says, patterns of many states
// searched in little memory with the reference's counts, and the library's
// giving up on a value, which ends the run rather than count as no match.
#include "fixture.h"
#include "run.h"
#include "rx_reference.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBREGEX_DFA_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define DBREGEX_DFA_TEST_SANITIZED 1
#endif

constexpr int VALUE_WIDTH = 60;
constexpr int RECORDS = 1000;

std::string eighteen_of(const std::string &item)
{
    std::string s;
    for (int i = 0; i < 18; i++)
        s += item;
    return s;
}

// A pattern of many states: the library's state cache grows with every
// value it searches.
const std::string MANY_STATES = "\\`\\(a\\|b\\)*a" + eighteen_of("[ab]") + "\\'";

class DbregexDfa : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<std::string> ab_values;

    void SetUp() override
    {
        dir.put("faults.dbf", table_of({{"V", 'C', 8}})
                                  .add({"a  b"})
                                  .add({"a-b"})
                                  .add({"XX a"})
                                  .add({"Xa"})
                                  .add({"X. b"})
                                  .add({"X.b"}));
        std::mt19937 random(17);
        TableLayout ab = table_of({{"V", 'C', VALUE_WIDTH}});
        for (int r = 0; r < RECORDS; r++) {
            std::string v;
            for (int i = 0; i < VALUE_WIDTH; i++)
                v += "ab"[random() % 2];
            ab.add({v});
            ab_values.push_back(v);
        }
        dir.put("ab.dbf", ab);
    }
    std::string count_of(const std::string &pattern)
    {
        RefNode root;
        EXPECT_EQ(ref_parse(pattern, nullptr, &root), nullptr);
        int count = 0;
        for (const std::string &v : ab_values)
            count += ref_search(root, v, nullptr);
        return "ab.dbf: " + std::to_string(count) + "\n";
    }
};

// The library tests an empty-string operator that opens a group repeated
// with + on the first pass only; the dialect on every pass.
TEST_F(DbregexDfa, OperatorsInRepeatedGroupsHoldOnEveryPass)
{
    const std::vector<ProgramCase> cases = {
        {"\\b on each pass", {"a\\(\\b.\\)+b", "faults.dbf"}, "faults.dbf(2)= a-b\n", "", 0},
        {"\\` on each pass", {"\\(\\`.\\)+a", "faults.dbf"}, "faults.dbf(4)= Xa\n", "", 0},
        {"^ on each pass", {"X\\(^^\\W\\|\\.\\)+b", "faults.dbf"}, "faults.dbf(6)= X.b\n", "", 0},
        {"-v lists the others", {"-v", "-c", "a\\(\\b.\\)+b", "faults.dbf"}, "faults.dbf: 5\n", "", 0},
    };
    for (const ProgramCase &c : cases)
        expect_case("dbregex", c, dir.path);
}

// Patterns whose states are many run in a few megabytes, with the
// reference's counts.
TEST_F(DbregexDfa, ManyStatesInLittleMemory)
{
    RunOptions options = in_dir(dir.path);
#ifndef DBREGEX_DFA_TEST_SANITIZED
    constexpr unsigned long long ADDRESS_SPACE_LIMIT = 32ull << 20;
    options.limits = {{RLIMIT_AS, ADDRESS_SPACE_LIMIT}};
#endif
    for (const std::string &pattern : {MANY_STATES, ".*a" + std::string(25, '.') + "b\\'", std::string("\\(a\\|b\\)*a") + eighteen_of(".") + "$"}) {
        RunResult r = run_program("dbregex", {"-c", pattern, "ab.dbf"}, options);
        EXPECT_EQ(r.out, count_of(pattern)) << pattern;
        EXPECT_EQ(r.err, "") << pattern;
    }
}

// Where the DFA decides, the library's compile is not needed: a pattern
// whose compile by the library takes seconds and hundreds of megabytes
// runs at once in a few, and a short one is not refused for its cost.
TEST_F(DbregexDfa, NoCostlyCompileWhereTheDfaDecides)
{
    RunOptions options = in_dir(dir.path);
    constexpr unsigned long long CPU_SECONDS = 5;
    options.limits = {{RLIMIT_CPU, CPU_SECONDS}};
#ifndef DBREGEX_DFA_TEST_SANITIZED
    constexpr unsigned long long ADDRESS_SPACE_LIMIT = 32ull << 20;
    options.limits.push_back({RLIMIT_AS, ADDRESS_SPACE_LIMIT});
#endif
    std::string costly;
    for (int i = 0; i < 40; i++)
        costly += "\\(^\\|$\\|\\b\\)*a";
    for (const std::string &pattern : {costly, std::string("\\(\\>$\\'\\)+b")}) {
        RunResult r = run_program("dbregex", {"-c", pattern, "ab.dbf"}, options);
        EXPECT_EQ(r.out, count_of(pattern)) << pattern;
        EXPECT_EQ(r.err, "") << pattern;
    }
}

#ifndef DBREGEX_DFA_TEST_SANITIZED
// Where the library must search (a back-reference) and gives up on a value
// for want of memory, the run ends: nothing is counted as not matching.
TEST_F(DbregexDfa, TheLibraryGivingUpEndsTheRun)
{
    constexpr unsigned long long ADDRESS_SPACE_LIMIT = 100ull << 20;
    RunOptions options = in_dir(dir.path);
    options.limits = {{RLIMIT_AS, ADDRESS_SPACE_LIMIT}};
    const std::string with_backref = MANY_STATES + "\\|\\(x\\)\\2";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-c", with_backref, "ab.dbf"}, {"-v", "-l", with_backref, "ab.dbf"}}) {
        RunResult r = run_program("dbregex", args, options);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "dbregex: Memory exhausted\n");
        EXPECT_EQ(r.status, 4);
    }
}
#endif

} // namespace

namespace {

// Records short enough to be searched whole on their marks, and longer
// ones searched field by field: the counts are the reference's either way.
TEST(DbregexRecords, ShortAndLongRecordsCountAlike)
{
    TempDir dir;
    constexpr int FIELD_WIDTH = 100;
    constexpr int ROWS = 300;
    const std::vector<std::string> patterns = {"^$", "a.*b", "\\<ab\\>", "b$", "[^ab\\n ]", "\\`a"};
    std::mt19937 random(23);
    for (int fields : {2, 10, 11}) {
        std::vector<FieldLayout> columns;
        for (int k = 0; k < fields; k++)
            columns.push_back({"F" + std::to_string(k), 'C', FIELD_WIDTH});
        TableLayout t = table_of(columns);
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < ROWS; r++) {
            std::vector<std::string> row;
            for (int k = 0; k < fields; k++) {
                std::string v;
                const int length = static_cast<int>(random() % 6 == 0 ? 0 : random() % 12);
                for (int i = 0; i < length; i++)
                    v += "ab \nx"[random() % 5];
                row.push_back(v);
            }
            t.add(row);
            rows.push_back(row);
        }
        const std::string name = "wide" + std::to_string(fields) + ".dbf";
        dir.put(name, t);
        for (const std::string &pattern : patterns) {
            RefNode root;
            ASSERT_EQ(ref_parse(pattern, nullptr, &root), nullptr);
            int count = 0;
            for (const std::vector<std::string> &row : rows) {
                int found = 0;
                for (std::string v : row) {
                    while (!v.empty() && v.back() == ' ')
                        v.pop_back();
                    found |= ref_search(root, v, nullptr);
                }
                count += found;
            }
            RunResult r = run_program("dbregex", {"-c", pattern, name}, in_dir(dir.path));
            EXPECT_EQ(r.out, name + ": " + std::to_string(count) + "\n") << pattern;
            EXPECT_EQ(r.err, "") << pattern;
        }
    }
}

} // namespace
