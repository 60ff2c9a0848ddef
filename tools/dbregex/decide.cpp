#include "decide.h"
#include "dbregex_private.h"
#include "prefilter.h"
#include "sift.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char NEWLINE = '\n';

// An item of a branch as the shapes see it: one byte (an ordinary
// character, `literal`, or a set), or a repetition of one byte.
struct Item {
    RX_ITEM bytes;
    bool literal;
    unsigned char byte;        // literal: the character, folded under -i
    bool repeated;
    RX_REPEAT_KIND repeat;
};

bool same_byte(const Item &a, const Item &b)
{
    return a.bytes == b.bytes;
}

// The value bytes that meet the ordinary character c: those whose fold is
// c's (a NUL is in no value).
RX_ITEM character_bytes(unsigned char c, const unsigned char *fold)
{
    RX_ITEM bytes{};
    for (int b = 1; b < RX_BYTE_VALUES; b++)
        bytes[b] = fold[b] == fold[c];
    return bytes;
}

// The one-byte item t, or false where t is not one.
bool one_byte(const RX_TREE &tree, int t, const unsigned char *fold, Item *item)
{
    const RX_NODE &node = tree.nodes[t];
    *item = Item{};
    if (node.kind == RX_LITERAL && node.byte != 0) {
        item->literal = true;
        item->byte = fold[node.byte];
        item->bytes = character_bytes(node.byte, fold);
        return true;
    }
    if (node.kind == RX_CLASS) {
        for (int b = 1; b < RX_BYTE_VALUES; b++)
            item->bytes[b] = tree.sets[node.set][b];
        return true;
    }
    return false;
}

// The items of a branch, or false where one is neither a one-byte item nor
// a repetition of one (an empty-string operator among them when
// `assertions` is false).
bool items_of(const RX_TREE &tree, int branch, const unsigned char *fold, std::vector<Item> *items,
              std::vector<RX_ASSERT> *assertions)
{
    const RX_NODE &node = tree.nodes[branch];
    const std::vector<int> parts = node.kind == RX_SEQUENCE ? node.children : std::vector<int>{branch};
    items->clear();
    for (int part : parts) {
        const RX_NODE &p = tree.nodes[part];
        Item item;
        if (p.kind == RX_ASSERTION && assertions && items->empty()) {
            assertions->push_back(p.assertion);
        } else if (p.kind == RX_REPEAT && one_byte(tree, p.children[0], fold, &item)) {
            item.repeated = true;
            item.repeat = p.repeat;
            items->push_back(item);
        } else if (one_byte(tree, part, fold, &item)) {
            items->push_back(item);
        } else {
            return false;
        }
    }
    return true;
}

// Cuts the repetitions at the branch's end (its start too where
// `at_start`) as the ends rule allows; every item left is one byte, else false.
bool cut_ends(std::vector<Item> *items, bool at_start)
{
    std::vector<Item> &v = *items;
    for (bool cut = true; cut && !v.empty();) {
        cut = false;
        if (at_start && v.front().repeated) {
            if (v.front().repeat == RX_PLUS)
                v.front().repeated = false;
            else
                v.erase(v.begin());
            cut = true;
        } else if (at_start && v.size() >= 2 && v[1].repeated && v[1].repeat != RX_PLUS && !v[0].repeated
                   && same_byte(v[0], v[1])) {
            v.erase(v.begin() + 1);
            cut = true;
        } else if (v.back().repeated) {
            if (v.back().repeat == RX_PLUS)
                v.back().repeated = false;
            else
                v.pop_back();
            cut = true;
        } else if (v.size() >= 2 && v[v.size() - 2].repeated && v[v.size() - 2].repeat != RX_PLUS
                   && same_byte(v[v.size() - 2], v.back())) {
            v.erase(v.end() - 2);
            cut = true;
        }
    }
    return std::none_of(v.begin(), v.end(), [](const Item &i) { return i.repeated; });
}

// The literal shape of a branch: its longest run of ordinary characters
// (the first of equals), with the items around it.
bool literal_shape(const RX_TREE &tree, int branch, const unsigned char *fold, RX_SHAPE *shape)
{
    std::vector<Item> items;
    if (!items_of(tree, branch, fold, &items, nullptr) || !cut_ends(&items, true))
        return false;
    std::size_t best = 0, best_size = 0;
    for (std::size_t i = 0; i < items.size();) {
        std::size_t j = i;
        while (j < items.size() && items[j].literal)
            j++;
        if (j - i > best_size) {
            best = i;
            best_size = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    if (best_size == 0)
        return false;
    *shape = RX_SHAPE{};
    for (std::size_t i = 0; i < items.size(); i++) {
        if (i < best)
            shape->before.push_back(items[i].bytes);
        else if (i < best + best_size)
            shape->literal += static_cast<char>(items[i].byte);
        else
            shape->after.push_back(items[i].bytes);
    }
    return true;
}

// The anchored shape of a branch: ^ or \`, then one one-byte item.
bool anchored_shape(const RX_TREE &tree, int branch, const unsigned char *fold, RX_ITEM *first,
                    RX_ITEM *after_newline)
{
    std::vector<Item> items;
    std::vector<RX_ASSERT> assertions;
    if (!items_of(tree, branch, fold, &items, &assertions) || assertions.size() != 1 || !cut_ends(&items, false)
        || items.size() != 1)
        return false;
    if (assertions[0] != RX_LINE_START && assertions[0] != RX_VALUE_START)
        return false;
    for (int b = 0; b < RX_BYTE_VALUES; b++) {
        (*first)[b] = (*first)[b] || items[0].bytes[b];
        if (assertions[0] == RX_LINE_START)
            (*after_newline)[b] = (*after_newline)[b] || items[0].bytes[b];
    }
    return true;
}

// Whether the field's value holds its first `end` bytes (end > 0): none of
// them is a NUL, and the last is no blank (a NUL after them ends the value
// after them, and without one the trimmed value keeps that byte) or the
// value, measured, reaches past them.
bool value_holds(const unsigned char *field, std::size_t width, std::size_t end)
{
    if (memchr(field, '\0', end))
        return false;
    return field[end - 1] != DB_BLANK || rx_value_length(field, width) >= end;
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

// The clearing rule: a record in whose bytes no literal starts holds none
// in the bytes of its fields; the others go to the record test.
int32_t sift_by_clearing(const RX_DECIDER &d, const DB *db, const unsigned char *records, int32_t count,
                         SEARCH_MARK *marks)
{
    const std::size_t record_len = db->record_len;
    const std::size_t bytes = std::size_t(count) * record_len;
    int32_t marked = 0;
    for (std::size_t from = 0; from < bytes;) {
        const std::size_t at = from + scan_first(d.clear_scan, records + from, bytes - from);
        if (at == bytes)
            break;
        const std::size_t r = at / record_len;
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
        if (value[i - 1] == NEWLINE && d.after_newline[value[i]])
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
        if (f.length > 0 && d.first[field[0]] && (field[0] != DB_BLANK || rx_value_length(field, f.length) > 0))
            return true;
    }
    return false;
}

bool anchored_after_newline(const RX_DECIDER &d, const DB *db, const unsigned char *record)
{
    if (!memchr(record + 1, NEWLINE, db->record_len - 1u))
        return false;
    for (const DB_FIELD &f : db->fields) {
        const unsigned char *field = record + 1 + f.offset;
        if (anchored_in(d, field, rx_value_length(field, f.length)))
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
        const void *at = memchr(from, NEWLINE, std::size_t(end - from));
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

void rx_decider_prepare(RX_DECIDER *decider, const RX_PROGRAM &program, const unsigned char *fold,
                        const LITERAL_SCAN *literals)
{
    RX_DECIDER &d = *decider;
    d.fold = fold ? fold : identity_table.data();
    d.shapes.clear();
    d.first.fill(false);
    d.after_newline.fill(false);
    const std::vector<int> branches = rx_branches(program.tree, program.root);
    bool literal = !branches.empty();
    bool anchored = !branches.empty();
    std::vector<std::string> texts;
    for (int branch : branches) {
        RX_SHAPE shape;
        if (literal && literal_shape(program.tree, branch, d.fold, &shape)) {
            texts.push_back(shape.literal);
            d.shapes.push_back(std::move(shape));
        } else {
            literal = false;
        }
        anchored = anchored && anchored_shape(program.tree, branch, d.fold, &d.first, &d.after_newline);
    }
    if (literal && scan_prepare(&d.scan, texts, fold != nullptr)) {
        d.rule = RX_DECIDE_LITERAL;
    } else if (anchored) {
        d.rule = RX_DECIDE_ANCHORED;
    } else {
        d.rule = literals && !literals->literals.empty() ? RX_DECIDE_CLEAR : RX_DECIDE_NONE;
        if (d.rule == RX_DECIDE_CLEAR)
            d.clear_scan = *literals;
    }
}

void rx_decider_table(RX_DECIDER *decider, const DB *db)
{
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
}

int32_t rx_sift_records(RX_DECIDER &decider, const DB *db, const unsigned char *records, int32_t count,
                        SEARCH_MARK *marks)
{
    switch (decider.rule) {
    case RX_DECIDE_NONE: break;
    case RX_DECIDE_CLEAR:
        scan_offer_sample(&decider.clear_scan, records, std::size_t(count) * db->record_len);
        return sift_by_clearing(decider, db, records, count, marks);
    case RX_DECIDE_LITERAL:
        scan_offer_sample(&decider.scan, records, std::size_t(count) * db->record_len);
        return sift_by_literal(decider, db, records, count, marks);
    case RX_DECIDE_ANCHORED: return sift_anchored(decider, db, records, count, marks);
    }
    return sift_all_for_test(count, marks);
}
