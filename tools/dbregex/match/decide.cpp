// The deciders' walks over a run of records (the literal, clearing and
// anchored rules of decide.h), the rule chosen from the analysis, and the
// matcher's per-table and per-run slots that reach them.
#include "decide.h"
#include "matcher.h"
#include "sift.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether the field's value holds its first `end` bytes (end > 0): none of
// them is a NUL, and the last is no blank (a NUL after them ends the value
// after them, and without one the trimmed value keeps that byte) or the
// value, measured, reaches past them.
bool value_holds(const unsigned char *field, std::size_t width, std::size_t end)
{
    if (memchr(field, '\0', end))
        return false;
    return field[end - 1] != DB_BLANK || db_value_len(field, width) >= end;
}

// Whether the shape's literal lies at `pos` in the field's value, with its
// items fitting the bytes around it; `literal_found` where the scan found
// this very literal there.
bool shape_at(const RX_DECIDER &d, const RX_SHAPE &s, const unsigned char *field, std::size_t width, std::size_t pos,
              bool literal_found)
{
    const std::size_t size = s.literal.size();
    const std::size_t end = pos + size + s.after.size();
    if (pos < s.before.size() || end > width)
        return false;
    for (std::size_t k = 0; k < size && !literal_found; k++)
        if (d.fold[field[pos + k]] != static_cast<unsigned char>(s.literal[k]))
            return false;
    const std::size_t start = pos - s.before.size();
    for (std::size_t k = 0; k < s.before.size(); k++)
        if (!s.before[k][field[start + k]])
            return false;
    for (std::size_t k = 0; k < s.after.size(); k++)
        if (!s.after[k][field[pos + size + k]])
            return false;
    return value_holds(field, width, end);
}

// The literal rule: the occurrences of the literals in the run's bytes are
// visited in order. One that starts a shape inside a field's value makes
// its record match; others decide nothing. A shape in a value has its
// literal's occurrence among them, so a record none of whose occurrences
// starts a shape holds none.
int32_t sift_by_literal(const RX_DECIDER &d, const DB *db, const unsigned char *records, int32_t count,
                        SEARCH_MARK *marks)
{
    const std::size_t record_len = db->record_len;
    // With one shape, the literal the scan found is its literal.
    const bool literal_found = d.shapes.size() == 1;
    auto starts_a_shape = [&](std::size_t r, std::size_t place) {
        const uint16_t f = d.field_of[place];
        if (!f)
            return false;
        const DB_FIELD &field = db->fields[f - 1u];
        const std::size_t start = 1 + std::size_t(field.offset);
        const unsigned char *bytes_of_field = records + r * record_len + start;
        for (const RX_SHAPE &s : d.shapes)
            if (shape_at(d, s, bytes_of_field, field.length, place - start, literal_found))
                return true;
        return false;
    };
    return sift_by_occurrence(d.scan, records, count, record_len, marks, starts_a_shape);
}

// The clearing rules: a record in whose bytes no literal (or no class
// sequence, where `first` looks for those) starts holds none in the bytes
// of its fields, and neither does one whose bytes lack any of `every`; the
// others go to the record test. first(bytes, length) is where the first
// starts in the bytes, or length.
template <typename First>
int32_t sift_by_clearing(const DB *db, const unsigned char *records, int32_t count, SEARCH_MARK *marks, First first,
                         const std::vector<LITERAL_SCAN> &every = {})
{
    const std::size_t record_len = db->record_len;
    const std::size_t bytes = std::size_t(count) * record_len;
    int32_t marked = 0;
    for (std::size_t from = 0; from < bytes;) {
        const std::size_t at = from + first(records + from, bytes - from);
        if (at == bytes)
            break;
        const std::size_t r = at / record_len;
        // A match lies in one field's value, inside the record's bytes.
        bool holds = true;
        for (std::size_t k = 0; k < every.size() && holds; k++)
            holds = scan_holds(every[k], records + r * record_len, record_len);
        if (holds)
            marks[marked++] = SEARCH_MARK{static_cast<int32_t>(r), false};
        from = (r + 1) * record_len;
    }
    return marked;
}

// Whether a value holds an anchored shape.
bool anchored_in(const RX_DECIDER &d, const unsigned char *value, std::size_t length)
{
    if (length == 0)
        return false;
    if (d.first[value[0]])
        return true;
    for (std::size_t i = 1; i < length; i++)
        if (value[i - 1] == RX_NEWLINE && d.after_newline[value[i]])
            return true;
    return false;
}

// The anchored rule: a field's value can hold the shape at its first byte,
// which is the field's first byte: a byte that fits and is not a blank
// starts a value of at least one byte (a fitting byte is never a NUL), so
// the record matches. Otherwise only a byte after a newline can start the
// shape: a record without a newline in its bytes holds none, one with a
// newline has each value measured and searched. Where a blank does not fit,
// a fitting first byte of a field that is not empty decides the record at
// once, without a branch on it.
bool anchored_at_first_bytes(const RX_DECIDER &d, const DB *db, const unsigned char *record)
{
    bool any = false;
    for (uint32_t start : d.field_starts)
        any |= d.first[record[start]];
    if (!d.first[DB_BLANK])
        return any;
    if (!any)
        return false;
    for (const DB_FIELD &f : db->fields) {
        const unsigned char *field = record + 1 + f.offset;
        if (f.length > 0 && d.first[field[0]] && (field[0] != DB_BLANK || db_value_len(field, f.length) > 0))
            return true;
    }
    return false;
}

bool anchored_after_newline(const RX_DECIDER &d, const DB *db, const unsigned char *record)
{
    if (!memchr(record + 1, RX_NEWLINE, db->record_len - 1u))
        return false;
    for (const DB_FIELD &f : db->fields) {
        const unsigned char *field = record + 1 + f.offset;
        if (anchored_in(d, field, db_value_len(field, f.length)))
            return true;
    }
    return false;
}

// The newlines of the run are found in one pass: only a record that holds
// one has its values searched for a byte after a newline.
int32_t sift_anchored(const RX_DECIDER &d, const DB *db, const unsigned char *records, int32_t count,
                      SEARCH_MARK *marks)
{
    const std::size_t record_len = db->record_len;
    const unsigned char *end = records + std::size_t(count) * record_len;
    auto newline_from = [end](const unsigned char *from) {
        const void *at = memchr(from, RX_NEWLINE, std::size_t(end - from));
        return at ? static_cast<const unsigned char *>(at) : end;
    };
    const unsigned char *newline = newline_from(records);   // the first at or after the record's start
    int32_t marked = 0;
    for (int32_t r = 0; r < count; r++) {
        const unsigned char *record = records + std::size_t(r) * record_len;
        const unsigned char *next = record + record_len;
        bool matches = anchored_at_first_bytes(d, db, record);
        if (newline < next) {
            matches = matches || anchored_after_newline(d, db, record);
            newline = newline_from(next);
        }
        marks[marked] = SEARCH_MARK{r, true};
        marked += matches;
    }
    return marked;
}

} // namespace

void rx_decider_prepare(RX_DECIDER *decider, const RX_ANALYSIS &analysis, const unsigned char *fold,
                        const LITERAL_SCAN *literals)
{
    RX_DECIDER &d = *decider;
    d.fold = fold ? fold : identity_table.data();
    d.shapes.clear();
    d.first.fill(false);
    d.after_newline.fill(false);
    std::vector<std::string> texts;
    for (const RX_SHAPE &shape : analysis.shapes)
        texts.push_back(shape.literal);
    if (analysis.literal_shaped && scan_prepare(&d.scan, texts, fold != nullptr)) {
        d.rule = RX_DECIDE_LITERAL;
        d.shapes = analysis.shapes;
    } else if (analysis.anchor_shaped) {
        d.rule = RX_DECIDE_ANCHORED;
        d.first = analysis.first;
        d.after_newline = analysis.after_newline;
    } else if (literals && !literals->literals.empty()) {
        d.rule = RX_DECIDE_CLEAR;
        d.clear_scan = *literals;
        d.every_scans.clear();
        for (const std::string &run : analysis.every_run) {
            bool scanned = false;
            for (const SCAN_LITERAL &l : literals->literals)
                scanned = scanned || l.bytes.find(run) != std::string::npos;
            LITERAL_SCAN every;
            if (!scanned && scan_prepare(&every, {run}, fold != nullptr))
                d.every_scans.push_back(std::move(every));
        }
    } else {
        const bool classes = !analysis.classes.empty() && class_scan_prepare(&d.class_scan, analysis.classes);
        d.rule = classes ? RX_DECIDE_CLEAR_CLASSES : RX_DECIDE_NONE;
    }
}

void rx_matcher_table(const DB *db, RX_MATCHER *matcher)
{
    RX_DECIDER *decider = &matcher->decider;
    if (decider->rule == RX_DECIDE_LITERAL)
        scan_begin_table(&decider->scan);
    if (decider->rule == RX_DECIDE_CLEAR)
        scan_begin_table(&decider->clear_scan);
    decider->field_starts.clear();
    for (const DB_FIELD &f : db->fields)
        if (f.length > 0)
            decider->field_starts.push_back(1 + static_cast<uint32_t>(f.offset));
    decider->field_of.assign(db->record_len, 0);
    for (std::size_t k = 0; k < db->fields.size(); k++) {
        const DB_FIELD &f = db->fields[k];
        std::fill_n(decider->field_of.begin() + std::ptrdiff_t(1 + f.offset), f.length, static_cast<uint16_t>(k + 1));
    }
    if (matcher->by_dfa)
        rx_dfa_table(&matcher->dfa);
    matcher->clearing = true;
    matcher->few_kept = false;
    matcher->cleared_seen = 0;
    matcher->cleared_kept = 0;
}

namespace {

// Where the DFA decides, the clearing of the records without a literal
// (or a class sequence) pays only where it clears enough: after a sample
// of the table's records, it goes on only if it cleared at least a quarter
// of them. A scan of the run costs a few nanoseconds a record, the DFA's
// search of a record some tens, even where its states skip most bytes.
constexpr int64_t CLEARING_SAMPLE = 4096;
constexpr int64_t CLEARED_PART = 4;   // at least one record in this many
// Fewer records kept than one in this many are few (matcher.h).
constexpr int64_t FEW_KEPT_PART = 8;

int32_t weigh_clearing(RX_MATCHER *matcher, int32_t count, int32_t marked)
{
    if (matcher->by_dfa && matcher->cleared_seen < CLEARING_SAMPLE) {
        matcher->cleared_seen += count;
        matcher->cleared_kept += marked;
        if (matcher->cleared_seen >= CLEARING_SAMPLE) {
            matcher->clearing = CLEARED_PART * (matcher->cleared_seen - matcher->cleared_kept) >= matcher->cleared_seen;
            matcher->few_kept = matcher->clearing && FEW_KEPT_PART * matcher->cleared_kept < matcher->cleared_seen;
        }
    }
    return marked;
}

} // namespace

int32_t rx_records_sift(const DB *db, const unsigned char *records, int32_t count, RX_MATCHER *matcher,
                        SEARCH_MARK *marks)
{
    RX_DECIDER &decider = matcher->decider;
    switch (decider.rule) {
    case RX_DECIDE_NONE: break;
    case RX_DECIDE_CLEAR:
        if (!matcher->clearing)
            break;
        scan_offer_sample(&decider.clear_scan, records, std::size_t(count) * db->record_len);
        return weigh_clearing(matcher, count,
                              sift_by_clearing(
                                  db, records, count, marks,
                                  [&](const unsigned char *b, std::size_t n) {
                                      return scan_first(decider.clear_scan, b, n);
                                  },
                                  decider.every_scans));
    case RX_DECIDE_CLEAR_CLASSES:
        if (!matcher->clearing)
            break;
        return weigh_clearing(matcher, count,
                              sift_by_clearing(db, records, count, marks, [&](const unsigned char *b, std::size_t n) {
                                  return class_scan_first(decider.class_scan, b, n);
                              }));
    case RX_DECIDE_LITERAL:
        scan_offer_sample(&decider.scan, records, std::size_t(count) * db->record_len);
        return sift_by_literal(decider, db, records, count, marks);
    case RX_DECIDE_ANCHORED: return sift_anchored(decider, db, records, count, marks);
    }
    return sift_all_for_test(count, marks);
}
