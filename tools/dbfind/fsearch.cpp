// dbfind's matcher: the pattern prepared once, the whole-record and run-wide
// scans, and the search of each field's full-width raw bytes.
#include "fsearch.h"
#include "sift.h"

#include <algorithm>
#include <string>

// The whole-record check scans for the translated pattern; an empty one gets no scan.
static void prepare_record_scan(FS_PATTERN *fs, bool ignore_case)
{
    std::string translated(fs->length, '\0');
    for (size_t k = 0; k < fs->length; k++)
        translated[k] = static_cast<char>(fs->translate[fs->pattern[k]]);
    fs->by_record = scan_prepare(&fs->record_scan, {translated}, ignore_case);
}

void fs_prepare(FS_PATTERN *fs, const char *pattern, size_t length, bool ignore_case)
{
    fs->pattern = reinterpret_cast<const unsigned char *>(pattern);
    fs->length = length;
    fs->translate = translate_for(ignore_case);
    for (size_t &s : fs->shift)
        s = length;
    for (size_t k = 0; k < length; k++)
        fs->shift[fs->translate[fs->pattern[k]]] = length - 1 - k;
    prepare_record_scan(fs, ignore_case);
}

const unsigned char *fs_search(const FS_PATTERN *fs, const unsigned char *text, size_t length)
{
    if (fs->length == 0)
        return text;
    if (fs->length > length)
        return nullptr;
    const unsigned char *tr = fs->translate;
    const size_t last = fs->length - 1;
    size_t i = last;
    size_t j = last;
    for (;;) {
        unsigned char a = tr[text[i]];
        if (a == tr[fs->pattern[j]]) {
            if (j == 0)
                return text + i;
            i--;
            j--;
            continue;
        }
        size_t s = fs->shift[a];
        size_t m = fs->length - j;
        i += s >= m ? s : m;
        j = last;
        if (i > length - 1)
            return nullptr;
    }
}

int fs_record_matches(const DB *db, const unsigned char *record, FS_PATTERN *fs)
{
    // Fields lie within the record's bytes after the flag: where those hold
    // no occurrence, no field does.
    if (fs->by_record && !scan_holds(fs->record_scan, record + 1, db->record_len - 1u))
        return 0;
    for (const DB_FIELD &f : db->fields)
        if (fs_search(fs, record + 1 + f.offset, f.length))
            return 1;
    return 0;
}

// The records before the one in which the first occurrence in all their
// bytes starts hold none: an occurrence in one of their fields would have
// been found first. Occurrences that take in a flag or run into the next
// record only make a record the one to be tested.
int32_t fs_records_clear(const DB *db, const unsigned char *records, int32_t count, const FS_PATTERN *fs)
{
    if (!fs->by_record)
        return 0;
    const size_t bytes = size_t(count) * db->record_len;
    return static_cast<int32_t>(scan_first(fs->record_scan, records, bytes) / db->record_len);
}

void fs_begin_table(const DB *db, FS_PATTERN *fs)
{
    scan_begin_table(&fs->record_scan);
    fs->field_end.assign(db->record_len, 0);
    for (const DB_FIELD &f : db->fields) {
        const size_t start = 1 + size_t(f.offset);
        std::fill_n(fs->field_end.begin() + std::ptrdiff_t(start), f.length, static_cast<uint16_t>(start + f.length));
    }
}

// The occurrences in the run's bytes are visited in order. One that lies
// wholly inside the full-width bytes of one field is an occurrence in that
// field, the very test fs_record_matches makes, so its record matches. One
// that takes in a flag, crosses a seam between two fields or runs past a
// record's last field into the next record lies in no field and decides
// nothing. Every occurrence in a field is an occurrence in the run's bytes,
// so a record none of whose occurrences lies in a field holds the pattern
// in no field.
int32_t fs_records_sift(const DB *db, const unsigned char *records, int32_t count, FS_PATTERN *fs,
                        SEARCH_MARK *marks)
{
    if (!fs->by_record)
        return sift_all_for_test(count, marks);
    scan_offer_sample(&fs->record_scan, records, size_t(count) * db->record_len);
    auto in_a_field = [fs](std::size_t, std::size_t place) { return place + fs->length <= fs->field_end[place]; };
    return sift_by_occurrence(fs->record_scan, records, count, db->record_len, marks, in_a_field);
}
