// Writes the seed corpora of pattern_fuzz, dfa_fuzz and fsearch_fuzz into
// DIR/pattern, DIR/dfa and DIR/fsearch (usage: make_fuzz_corpus DIR), each
// input named by its contents: the dialect's test patterns with values to
// search, and records of the test fixtures' tables with search strings of
// the fixed-string tests.
#include "fixture.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Flag bits of the first input byte, as the harnesses read them.
constexpr unsigned char PATTERN_IGNORE_CASE = 1;
// Same bit value as the pattern flag, but read by another harness. No seed sets that harness's
// long-fields bit, so each field length in a seed takes one byte.
constexpr unsigned char FSEARCH_FOLD = 1;
// The largest length that the single length byte of an input can hold.
constexpr size_t MAX_SEED_PATTERN = 255;

// Equal inputs get the same name, so a repeated seed overwrites its twin instead of adding a file,
// and a rerun with the same library rewrites the same files.
void keep(const std::string &dir, const std::string &bytes)
{
    char name[32];
    snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(bytes));
    write_file(dir + "/" + name, bytes);
}

// An empty `values` still makes a useful seed, because the harnesses always search the empty value
// themselves.
struct PatternSeed {
    std::string pattern;
    std::vector<std::string> values;
    bool ignore_case = false;
};

// flags, pattern length, pattern, values each ended by a NUL.
std::string pattern_input(const PatternSeed &s)
{
    // The length byte that follows is a plain cast with no cut, so a pattern here must stay within
    // 255 bytes; at 256 the byte would be 0 and the pattern would be read as values.
    std::string in(1, static_cast<char>(s.ignore_case ? PATTERN_IGNORE_CASE : 0));
    in += static_cast<char>(s.pattern.size());
    in += s.pattern;
    // The NUL is added as a char; as a string literal it would count as empty and add nothing. An
    // empty value thus becomes a lone NUL, which the harnesses split off as a value of its own.
    for (const std::string &v : s.values)
        in += v + '\0';
    return in;
}

// The table entries come first, then one seed whose values are cut out of a fixture table at run
// time. The harnesses read at most 16 values after their own empty one and ignore the rest.
std::vector<PatternSeed> pattern_seeds()
{
    using namespace std::string_literals;
    // Doubled backslashes stand for one pattern byte. A \x escape swallows every hex digit after
    // it, so a literal needs splitting if such a digit is to follow the byte.
    std::vector<PatternSeed> seeds = {
        {"abc", {"xabcx", "abd"}},
        {"\\s\\S\\n\\t\\%", {"sSnt%", " \n"}},
        {"\\.\\*\\[\\^\\$\\\\", {"*[^$\\", ".*[^$\\"}},
        {"a\\+b\\?", {"a+b?", "aab"}},
        {"(x)a|b{2}", {"(x)a|b{2}", "x"}},
        {"a\\{2\\}", {"a{2}", "aa"}},
        {"a.c\n\xe9", {"a\nc", "a_c\n\xe9", "\x80"}},
        {"[abc][^abc][]a][^]a]", {"b\n]b", "d"}},
        {"[a-c][c-a][a-][-a][a-c-e]", {"b-", "d"}},
        {"[]-a][\\][\\n][_]", {"^\\n_"}},
        {"[[:alpha:]][[.a.]][[=a=]]", {"a]a]=]", ":]"}},
        {"[Z-a][^-][^^][.^]", {"_^x^"}},
        {"smith", {"SMITH", "Smith", "smith"}, true},
        {"[a-z][^a-z][Z-a]", {"Q1_", "qQa"}, true},
        {"\\S\\W\\w\xc9", {"s_Q\xe9", "s_Q\xc9"}, true},
        {"\\(a\\)\\1\\bx", {"aAX", "aa x"}, true},
        {"ab*", {"a", "abbb"}},
        {"^ab*$", {"abbb", "abab"}},
        {"ab+c\\|ab?c", {"ac", "abbc"}},
        {"^a**$", {"aaa"}},
        {"xa+?y\\|xa?+y\\|xa++y\\|xa??y", {"xy", "xaay"}},
        {"\\(ab\\)*c", {"ababc", "abac"}},
        {"^\\(ab\\)+$", {"abab", "aba"}},
        {"*abc", {"*abc", "abc"}},
        {"^**a", {"*x", "a", "b"}},
        {"\\(*a\\)\\|*a", {"*a", "a"}},
        {"+?", {"+?"}},
        {"x\\b*", {"x*", "x"}},
        {"^abc\\|abc$", {"abc", "xabcx", "x\nabc", "abc\nx"}},
        {"a^b\\|a$b", {"a^b", "a$b", "ab"}},
        {"^$", {"", "a", "a\n\nb"}},
        {"\\(^a\\)\\|b\\(^a\\)", {"ba", "b\na"}},
        {"\\(a$\\)b\\|a$\\|x", {"ab", "a\nb"}},
        {"^a\\|b$", {"ab", "ba"}},
        {"a\n^b\\|a\\\n^b", {"a\nb", "a\n^b"}},
        {"a$\nb\\|a$\n*", {"a\nb", "a$\nb", "a"}},
        {"a$\\>\\|a$\\bb", {"a", "a$", "a$b"}},
        {"\\<^a\\|\\`^a\\|a\\b^", {"a", "xa", "a^"}},
        {"\\`a\\|a\\'", {"a", "b\na", "a\n"}},
        {"\\(a\\|b\\)c", {"bc", "cc"}},
        {"a\\|", {"x", ""}},
        {"\\(\\)x\\1", {"x", ""}},
        {"\\(a\\)\\1\\|x\\1", {"aa", "x1", "a"}},
        {"\\(a\\1\\)\\|\\1", {"a1", "1"}},
        {"\\(a\\)\\(b\\)\\2\\1", {"abba"}},
        {"\\(a*\\)b\\1$", {"aabaa", "aaba"}},
        {"^\\(a*\\)b\\1$", {"aaba", "aabaa"}},
        {"\\(a\\)*x\\1", {"x", "aaxa"}},
        {"\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\9", {"abcdefghii"}},
        {"\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\(j\\)\\10", {"abcdefghija0"}},
        {"\\w\\W", {"_", "\xe9", "a\n"}},
        {"a\\wc", {"abc", "ac", "a_c"}},
        {"\\bX\\|\\b-", {"X", "-", "a-", "--", "_-"}},
        {"-\\b", {"--", "-_"}},
        {"\\b", {"", "--"}},
        {"a\\b\\|_\\b", {"a_", "ab", "x_", "_a"}},
        {"\\bfoo\\b", {"foo", "a foo.", "_foo_", "xfoo"}},
        {"\\b\\(a\\)\\(b\\)\\(c\\)\\1\\2\\3\\b", {"abcabc", "abcabcd"}},
        {"\\B", {"", "a", "-", "--", "ab", "a-"}},
        {"\\B-\\|-\\B", {"-", "a-", "--", "-a"}},
        {"x\\B\\|a\\B_\\|_\\B-", {"x", "xy", "a_", "_-"}},
        {"^\\B\\|\\B$", {"--", "-\n-", "-\n"}},
        {"a*\\B-", {"-", "a-", "--"}},
        {"\\(\\B\\|x\\)-", {"-", "x-"}},
        {"^\\(_\\|\\B-\\)*y", {"-y", "_-y"}},
        {"\\(\\b\\)+-\\|\\(\\b\\)*x\\1", {"-", "x"}},
        {"\\(a\\)*\\B\\1", {"aa", "-"}},
        {"\\<a\\|\\<_\\|\\>a\\|a\\>", {"_a", "_", "a", "a_", "ab"}},
        {"\\(\\(a\\)\\|b\\2\\)*", {"ab", "bb"}},
        {"\\(a*\\)\\B\\1", {"aa", "a-a"}},
        {"\\(\\b\\(a\\|-\\)\\)*\\2", {"a--", "a-a"}},
        {"\\(\\(\\)s\\)?\\2x", {"x", "sx"}},
        {"", {"", "x"}},
        {"^4\\|42$\\|^ *42$", {"   42", "4"}},
        {"^[A-Z][a-z]*, [A-Z]", {"Smith, J", "smith, j"}},
        {"19[89][0-9]", {"19820114", "20011231"}},
        // The faults.
        {"a\\", {}},
        {"[", {}},
        {"\\(a", {}},
        {"a\\)", {}},
        {"[a", {}},
        {"[^", {}},
        {"[a-", {}},
        {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)", {"a"}},
    };
    // Values as they come out of the fixtures' tables: field text without
    // its trailing blanks.
    TableLayout people = people_table();
    PatternSeed fields{"^[A-Z]*$\\|[0-9]\\{0\\}\\|^ *[0-9]+$", {}};
    for (const std::string &record : people.records) {
        // Byte 0 of a record is its deletion flag, so the first field starts at 1 and each next
        // one where the last ended.
        size_t at = 1;
        for (const FieldLayout &f : people.fields) {
            std::string v = record.substr(at, static_cast<size_t>(f.length));
            // For a field of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so
            // the whole value is erased and an empty one is kept.
            v.erase(v.find_last_not_of(' ') + 1);
            fields.values.push_back(v);
            at += static_cast<size_t>(f.length);
        }
    }
    seeds.push_back(fields);
    return seeds;
}

// `table` gives both the field layout and the record bytes; its `record_len` is used when set,
// else the default length.
struct FsearchSeed {
    std::string pattern;
    TableLayout table;
    bool fold = false;
};

// flags, pattern length, pattern, field count, field lengths, spare bytes,
// then each record of the table, the first one as the tested record.
std::string fsearch_input(const FsearchSeed &s)
{
    std::string in(1, static_cast<char>(s.fold ? FSEARCH_FOLD : 0));
    // The seed of 256 letters is cut to 255 here. Uncut, its length byte would be 0 and the
    // harness would take the first letter for the field count.
    std::string pattern = s.pattern.substr(0, MAX_SEED_PATTERN);
    in += static_cast<char>(pattern.size());
    in += pattern;
    in += static_cast<char>(s.table.fields.size());
    // Counts the deletion flag and then the fields, so that what remains of the record length is
    // the spare count. With a record of 8 bytes and one field of 3, that is 8 - 4 = 4. The harness
    // takes this byte modulo 17, so more than 16 spare bytes would not survive.
    int used = 1;
    for (const FieldLayout &f : s.table.fields) {
        in += static_cast<char>(f.length);
        used += f.length;
    }
    in += static_cast<char>(s.table.record_len.value_or(s.table.default_record_len()) - used);
    // The harness lays out only the first record as fields. The later ones still count, since its
    // plain search runs over all bytes after the pattern.
    for (const std::string &r : s.table.records)
        in += r;
    return in;
}

std::vector<FsearchSeed> fsearch_seeds()
{
    TableLayout people = people_table();
    TableLayout mixed = table_of({{"NAME", 'C', 10}, {"CITY", 'C', 8}, {"AGE", 'N', 5}, {"BORN", 'D', 8},
                                {"OK", 'L', 1}, {"NOTES", 'M', 10}});
    mixed.add({"SMITH", "LEEDS", "42", "19820114", "T", "         1"});
    // Being second, this record is reached only by the plain search, not by the record test.
    mixed.add_deleted({"Smith", "\xe9t\xe9", "-3.5", "20001231", "F", ""});
    // 255 is the longest field that one length byte can describe. The run of 201 letters a is
    // shorter than the 255-letter pattern, so that seed must not match.
    TableLayout wide = table_of({{"TEXT", 'C', 255}, {"TAIL", 'C', 1}});
    wide.add({std::string(200, 'a') + "ab", "b"});
    // A field of no bytes still holds the empty pattern, as the harness's own search finds it at
    // offset 0.
    TableLayout empty_field = table_of({{"NONE", 'C', 0}, {"ONE", 'C', 1}});
    empty_field.add({"", "x"});
    TableLayout spare = table_of({{"A", 'C', 3}});
    // One flag byte, three field bytes and four spare ones. "SMI" lies in the spare bytes, so the
    // plain search finds it while the record test must not.
    spare.record_len = 8;
    spare.records.push_back(" abc*SMI");
    std::vector<FsearchSeed> seeds = {
        {"SMITH", people},
        {"SMITH ", people},
        {"    ", people},
        {" 42", mixed},
        {"LEEDS   ", mixed},
        {"DSSM", mixed},
        {"smith", mixed, true},
        {"smith", mixed, false},
        {"\xe9t\xe9", mixed, true},
        {"\xc9", mixed, true},
        {"", people},
        {"", empty_field},
        {"*", mixed},
        {"1982", mixed},
        {"abab", wide},
        {std::string(256, 'a'), wide},
        {"ab", wide},
        {"SMI", spare},
        {"abc", spare, true},
    };
    return seeds;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    // Creates DIR too where needed and accepts directories that exist; files already in them stay
    // unless a seed has the same name.
    std::filesystem::create_directories(dir + "/pattern");
    std::filesystem::create_directories(dir + "/fsearch");
    std::filesystem::create_directories(dir + "/dfa");
    for (const PatternSeed &s : pattern_seeds()) {
        // Both harnesses read the same input form and the same ignore-case bit, so one input
        // serves both.
        keep(dir + "/pattern", pattern_input(s));
        keep(dir + "/dfa", pattern_input(s));
    }
    for (const FsearchSeed &s : fsearch_seeds())
        keep(dir + "/fsearch", fsearch_input(s));
    return 0;
}
