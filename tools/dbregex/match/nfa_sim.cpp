// The simulation of the pattern's automaton over a value: the threads of
// each place kept in room taken when the automaton was built, so that its
// memory never grows and its time per byte is bounded by the automaton's size.
#include "dfa.h"

#include <utility>

int rx_nfa_matches(const RX_NFA &nfa, RX_NFA_WORK &work, const unsigned char *value, std::size_t length)
{
    std::vector<std::int32_t> *now = &work.threads[0];
    std::vector<std::int32_t> *then = &work.threads[1];
    now->clear();
    RX_SIDE_KIND before = nfa.start_before;
    for (std::size_t i = 0; i < length; i++) {
        const int cls = nfa.byte_class[value[i]];
        if (rx_nfa_step(nfa, work, now->data(), now->size(), before, cls, *then))
            return 1;
        std::swap(now, then);
        before = nfa.class_before[static_cast<std::size_t>(cls)];
    }
    return rx_nfa_step(nfa, work, now->data(), now->size(), before, RX_NFA_END, *then) ? 1 : 0;
}
