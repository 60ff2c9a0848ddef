// dbregex's DFA on any pattern and values, in pattern_fuzz's input form:
//   flags, pattern length P, P pattern bytes, values separated by NUL bytes;
// the empty value is always searched too. Where the pattern is rewritten and
// its DFA built, the DFA with the full cache, the DFA with a cache that
// flushes at nearly every move, and the simulation must all give the
// reference matcher's verdict (where its backtracking finishes within its
// step budget), and the library's where it is exact and the pattern is not
// of the shape it gets wrong (an empty-string operator opening a repeated
// body). The values laid out as the fields of one record (their trailing
// blanks cut, each padded with blanks) must give, searched whole on each path
// of the record's marks that runs, and again once its states are watched and
// short-cut, the verdict of its values searched alone. Nothing may crash or leak.
#include "dbregex_private.h"
#include "dfa.h"
#include "library_faults.h"
#include "rx_reference.h"
#include "search.h"

#include <regex.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t FLAG_IGNORE_CASE = 1;
constexpr size_t MAX_VALUE = 255;
constexpr size_t MAX_VALUES = 16;
constexpr long REFERENCE_STEPS = 200000;
// A cache with room for a single state.
constexpr size_t TINY_BUDGET = 1;

void check(bool ok)
{
    if (!ok)
        abort();
}

std::vector<std::string> split_values(const uint8_t *data, size_t size)
{
    std::vector<std::string> values{""};
    const char *at = reinterpret_cast<const char *>(data);
    const char *end = at + size;
    while (at < end && values.size() <= MAX_VALUES) {
        const char *nul = static_cast<const char *>(memchr(at, '\0', static_cast<size_t>(end - at)));
        const char *stop = nul ? nul : end;
        values.emplace_back(at, std::min<size_t>(static_cast<size_t>(stop - at), MAX_VALUE));
        at = nul ? nul + 1 : end;
    }
    return values;
}

int dfa_says(RX_DFA *dfa, const std::string &v)
{
    rx_dfa_table(dfa);
    return rx_dfa_matches(dfa, reinterpret_cast<const unsigned char *>(v.data()), v.size());
}

// Searches of the same record, enough for its states to be watched and short-cut.
constexpr int RECORD_SEARCHES = 20;
constexpr size_t FIELD_PADDING = 2;

// The values as a record's fields, as many as fit its marks; the verdict
// of each field alone is `answer`.
void check_record(RX_DFA *dfa, const std::vector<std::string> &values)
{
    std::string bytes;
    std::vector<DB_FIELD> fields;
    int expected = 0;
    for (std::string v : values) {
        while (!v.empty() && v.back() == ' ')
            v.pop_back();
        if (bytes.size() + v.size() + FIELD_PADDING > RX_MASK_BYTES)
            break;
        DB_FIELD f{};
        f.offset = static_cast<int32_t>(bytes.size());
        f.length = static_cast<uint16_t>(v.size() + FIELD_PADDING);
        fields.push_back(f);
        bytes += v + std::string(FIELD_PADDING, ' ');
        expected |= dfa_says(dfa, v);
    }
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    for (RX_MASK_PATH path : {RX_MASK_BLOCKS32, RX_MASK_BLOCKS16, RX_MASK_BYTEWISE}) {
        if (!rx_mask_path_runs(path))
            continue;
        dfa->mask_path = path;
        rx_dfa_table(dfa);
        for (int r = 0; r < RECORD_SEARCHES; r++)
            check(rx_dfa_record_matches(dfa, at, bytes.size(), fields.data(), static_cast<int>(fields.size()))
                  == expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    size_t plen = std::min<size_t>(data[1], size - 2);
    data += 2;
    size -= 2;
    std::vector<char> pattern(data, data + plen);
    const std::vector<std::string> values = split_values(data + plen, size - plen);
    const unsigned char *fold = flags & FLAG_IGNORE_CASE ? case_fold_table.data() : nullptr;

    RX_PROGRAM program;
    if (rx_rewrite(pattern.data(), plen, fold, &program))
        return 0;
    RX_DFA dfa;
    if (!rx_dfa_build(&dfa, program))
        return 0;
    RX_DFA tiny;
    check(rx_dfa_build(&tiny, program, TINY_BUDGET));
    RefNode ref;
    check(ref_parse(std::string(pattern.data(), plen), fold, &ref) == nullptr);

    RX_PROGRAM compiled;
    re_pattern_buffer buffer{};
    char fastmap[RX_BYTE_VALUES];
    const bool library_exact = !rx_compile(pattern.data(), plen, fold, fastmap, &buffer, &compiled)
                               && compiled.exact && !library_fault_shape(program.tree, program.root);
    for (const std::string &v : values) {
        const int answer = dfa_says(&dfa, v);
        check(answer == dfa_says(&tiny, v));
        check(answer == rx_nfa_matches(dfa.nfa, dfa.work, reinterpret_cast<const unsigned char *>(v.data()), v.size()));
        const int expected = ref_search(ref, v, fold, REFERENCE_STEPS);
        if (expected >= 0)
            check(answer == expected);
        if (library_exact) {
            const regoff_t length = static_cast<regoff_t>(v.size());
            const regoff_t at = re_search(&buffer, v.data(), length, 0, length, nullptr);
            check(at == -2 || answer == (at >= 0 ? 1 : 0));
        }
    }
    check_record(&dfa, values);
    check_record(&tiny, values);
    rx_release(&buffer);
    return 0;
}
