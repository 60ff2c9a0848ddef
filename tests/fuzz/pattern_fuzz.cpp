// dbregex's dialect layer on any pattern and values. The input is
//   flags, pattern length P, P pattern bytes, values separated by NUL bytes;
// the empty value is always searched too. With FLAG_WHOLE the pattern is
// everything after the flags and the empty value the only one. The pattern
// is rewritten, compiled with its fastmap and searched in each value:
// nothing may crash or leak, a fault must have the dialect's text, a match
// must start where the fastmap lets it, and where the rewrite says it is
// exact, the verdict must be the reference matcher's (where its backtracking
// finishes within its step budget).
#include "dialect.h"
#include "rx_reference.h"
#include "search.h"

#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t FLAG_IGNORE_CASE = 1;
constexpr uint8_t FLAG_WHOLE = 2;
// A field value is at most this long; values beyond are cut.
constexpr size_t MAX_VALUE = 255;
constexpr size_t MAX_VALUES = 16;
// re_search's result when the library gave up on a value.
constexpr regoff_t SEARCH_GAVE_UP = -2;
// The reference's backtracking may take this many steps per value.
constexpr long REFERENCE_STEPS = 200000;
// What the library gets to search all values of a pattern with back-references.
constexpr std::chrono::milliseconds SEARCH_BUDGET{1000};

void check(bool ok)
{
    if (!ok)
        abort();
}

bool same_text(const char *a, const char *b)
{
    return a == b || (a && b && strcmp(a, b) == 0);
}

// The tree and its tables hang together, simplified as its constructors promise.
void check_program(const RX_PROGRAM &p)
{
    const RX_TREE &tree = p.tree;
    int nodes = static_cast<int>(tree.nodes.size());
    check(p.root >= 0 && p.root < nodes);
    check(p.translate != nullptr);
    for (int i = 0; i < nodes; i++) {
        const RX_NODE &n = tree.nodes[i];
        for (int c : n.children)
            check(c >= 0 && c < nodes && tree.nodes[c].kind != RX_NEVER);
        check((n.kind == RX_NEVER) == (i == tree.never));
        if (n.kind == RX_CLASS)
            check(n.set >= 0 && n.set < static_cast<int>(tree.sets.size()) && tree.sets[n.set].any()
                  && !tree.sets[n.set]['\0']);
        if (n.kind == RX_GROUP)
            check(n.number >= 1 && n.number <= p.group_count);
        if (n.kind == RX_BACKREF)
            check(n.number >= 1 && n.number <= RX_MAX_BACKREF && n.number <= p.group_count);
        if (n.kind == RX_REPEAT || n.kind == RX_GROUP)
            check(n.children.size() == 1);
        if (n.kind == RX_SEQUENCE) {
            check(n.children.size() != 1 && (n.children.empty() == (i == tree.empty)));
            for (int c : n.children)
                check(tree.nodes[c].kind != RX_SEQUENCE);
        }
        if (n.kind == RX_ALTERNATION) {
            check(n.children.size() > 1);
            for (int c : n.children)
                check(tree.nodes[c].kind != RX_ALTERNATION);
        }
    }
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

// The library's verdict on one value: re_search's result and rx_matches'.
struct Found {
    regoff_t at;
    int matches;
};

void search_values(re_pattern_buffer *buffer, const std::vector<std::string> &values, std::vector<Found> *found)
{
    found->clear();
    for (const std::string &v : values) {
        regoff_t length = static_cast<regoff_t>(v.size());
        regoff_t at = re_search(buffer, v.data(), length, 0, length, nullptr);
        found->push_back(Found{at, rx_matches(buffer, v.data(), v.size())});
    }
}

bool has_backref(const RX_PROGRAM &p)
{
    for (const RX_NODE &n : p.tree.nodes)
        if (n.kind == RX_BACKREF)
            return true;
    return false;
}

// The GNU C library matches back-references in time exponential in the
// value's length (`.*\(.\)\1+` on sixteen bytes takes seconds), so such
// patterns are searched in a child process that gets SEARCH_BUDGET to
// finish; false when it did not, and the values are then left unchecked.
// A child that fails in any other way fails the input.
bool search_values_bounded(re_pattern_buffer *buffer, const std::vector<std::string> &values,
                           std::vector<Found> *found)
{
    int fds[2];
    check(pipe(fds) == 0);
    pid_t pid = fork();
    check(pid >= 0);
    if (pid == 0) {
        close(fds[0]);
        search_values(buffer, values, found);
        size_t bytes = found->size() * sizeof(Found);
        _exit(write(fds[1], found->data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 1);
    }
    close(fds[1]);
    found->assign(values.size(), Found{});
    char *into = reinterpret_cast<char *>(found->data());
    size_t want = found->size() * sizeof(Found);
    size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + SEARCH_BUDGET;
    bool out_of_time = false;
    while (got < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            out_of_time = true;
            break;
        }
        pollfd ready{fds[0], POLLIN, 0};
        int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n == 0 || (n < 0 && errno == EINTR))
            continue;
        if (n < 0)
            break;
        ssize_t r = read(fds[0], into + got, want - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fds[0]);
    if (out_of_time)
        kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0)
        check(errno == EINTR);
    if (out_of_time)
        return false;
    check(got == want && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t flags = data[0];
    data++;
    size--;
    size_t plen = size;
    if (!(flags & FLAG_WHOLE) && size > 0) {
        plen = std::min<size_t>(data[0], size - 1);
        data++;
        size--;
    }
    // A copy of its own, so that a read past the pattern's end is caught.
    std::vector<char> pattern(data, data + plen);
    std::vector<std::string> values = flags & FLAG_WHOLE ? std::vector<std::string>{""}
                                                         : split_values(data + plen, size - plen);
    const unsigned char *fold = flags & FLAG_IGNORE_CASE ? case_fold_table.data() : nullptr;

    RX_PROGRAM rewritten;
    const char *rewrite_error = rx_rewrite(pattern.data(), plen, fold, &rewritten);

    RX_PROGRAM program;
    re_pattern_buffer buffer{};
    char fastmap[RX_BYTE_VALUES];
    const char *error = rx_compile(pattern.data(), plen, fold, fastmap, &buffer, &program);

    RefNode ref;
    const char *ref_error = ref_parse(std::string(pattern.data(), plen), fold, &ref);
    if (ref_error) {
        check(same_text(error, ref_error) && same_text(rewrite_error, ref_error));
    } else {
        // The reference knows no size limits; the rewrite or the library may.
        check(!error || same_text(error, RX_ERR_TOO_BIG) || same_text(error, RX_ERR_MEMORY));
        check(!rewrite_error || same_text(rewrite_error, error));
    }
    if (error) {
        rx_release(&buffer);
        return 0;
    }
    check_program(program);
    check(rewritten.pattern == program.pattern && rewritten.exact == program.exact);

    std::vector<Found> found;
    if (!has_backref(program))
        search_values(&buffer, values, &found);
    else if (!search_values_bounded(&buffer, values, &found))
        found.clear();
    for (size_t i = 0; i < found.size(); i++) {
        const std::string &v = values[i];
        regoff_t at = found[i].at;
        check(at >= SEARCH_GAVE_UP && at <= static_cast<regoff_t>(v.size()));
        check(found[i].matches == (at >= 0 ? 1 : 0));
        if (at >= 0 && at < static_cast<regoff_t>(v.size()) && !buffer.can_be_null)
            check(fastmap[program.translate[static_cast<unsigned char>(v[at])]] != 0);
        if (at == SEARCH_GAVE_UP || !program.exact)
            continue;
        int expected = ref_search(ref, v, fold, REFERENCE_STEPS);
        if (expected >= 0)
            check(expected == (at >= 0 ? 1 : 0));
    }
    rx_release(&buffer);
    return 0;
}
