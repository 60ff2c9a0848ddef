// prefilter: what dbregex can tell about a field without the regex library.
// The library decides every match; the prefilter only names the records and
// fields in which the library cannot find one, so that it is not called on
// them. It answers two questions, each test in it run once: may this record
// match (the literal, over the record's bytes), and may this field's value
// match (the start rule, then the literal, over the value). Each rule holds
// for the pattern as the library is given it:
// - Literal: every match of a top-level branch holds the branch's literal as
//   consecutive bytes of the value, and every match of the pattern a literal
//   of its required set (analysis.h). The pattern sent to the library keeps
//   the tree's sequences of items; where it rewrites the items at a branch's
//   ends for \b and \B it stops at the first (last) item that must consume
//   a byte, and every variant it writes still consumes each such item, so a
//   run of ordinary characters, and a way through a group of branches,
//   stays whole in each. The library compares through the translate table,
//   the case fold with `_` sent to NUL; a value holds no NUL, so a value
//   byte meets a literal byte exactly when their folds are equal. A value is
//   a prefix of its field's bytes, which lie in the record's bytes after the
//   flag: bytes without any of the literals looked for hold no value with a
//   match.
// - Anchored: where every top-level branch is empty-string operators, ^ or \`
//   among them, then an ordinary character or a set, each match consumes a
//   byte of that item right where the anchor holds: at the value's start or
//   after a newline (a rewritten variant at most puts one byte before the
//   anchor, which then holds only if that byte is a newline).
// - Fastmap: where no match can be empty (the tree says so and the library's
//   can_be_null agrees), the library itself tries only the start places
//   whose byte, translated, is in its fastmap, and nothing matches at the
//   value's end or in an empty value: a value without such a byte has no
//   match.
#ifndef PREFILTER_H
#define PREFILTER_H

#include "analysis.h"
#include "dialect.h"
#include "scan.h"

#include <array>
#include <cstddef>

enum RX_START_RULE : unsigned char {
    RX_START_ANYWHERE,   // every value goes to the library
    RX_START_ANCHORED,   // some first or after-newline byte of the value is in `start`
    RX_START_FASTMAP     // some byte of the value is in `start`
};

struct RX_PREFILTER {
    bool by_literal;                       // records and fields without a literal are skipped
    LITERAL_SCAN scan;                     // one literal per top-level branch, or the required set
    RX_START_RULE start_rule;
    std::array<bool, RX_BYTE_VALUES> start;   // by value byte
};

// What the record question learned, for the field questions of the same record.
struct RX_RECORD_NOTE {
    bool newline;   // under the anchored rule: the record's bytes hold a newline
};

// Sets up the shortcuts of a compiled pattern from its analysis; `fold` is
// the case-fold table under -i, else null.
void rx_prefilter_prepare(RX_PREFILTER *filter, const RX_ANALYSIS &analysis, const unsigned char *fold,
                          const re_pattern_buffer &compiled);

// May a field of this record match: false when the bytes of its fields (the
// record after its flag byte, `length` bytes) hold no literal.
bool rx_may_record_match(const RX_PREFILTER &filter, const unsigned char *bytes, std::size_t length,
                         RX_RECORD_NOTE *note);

// May the value of this field (`width` bytes in the record) match: its
// bytes up to a NUL, or without its trailing blanks where there is none.
// True with the value's length in *length; false when no match lies in it.
bool rx_may_field_match(const RX_PREFILTER &filter, const RX_RECORD_NOTE &note, const unsigned char *field,
                        std::size_t width, std::size_t *length);

#endif
