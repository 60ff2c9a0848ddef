// dbregex's DFA on any pattern and values, in pattern_fuzz's input form:
//   flags, pattern length P, P pattern bytes, values separated by NUL bytes;
// the empty value is always searched too. Where the pattern is rewritten and
// its DFA built, the DFA with the full cache, the DFA with a cache that
// flushes at nearly every move, and the simulation must all give the
// reference matcher's verdict (where its backtracking finishes within its
// step budget), and the library's where it is exact and the pattern is not
// of the shape it gets wrong (an empty-string operator opening a repeated
// body). Nothing may crash or leak.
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
    rx_release(&buffer);
    return 0;
}
