// dbfind's matcher against plain searches of the same bytes. The input is
//   flags, pattern length P, P pattern bytes,
//   field count F, F field lengths (two bytes each, little-endian, under
//   the long-fields flag), spare record bytes, record bytes...
// fs_search must find the leftmost occurrence in the bytes after the pattern,
// with and without -i; fs_record_matches, and fs_records_sift on the record
// alone, must say whether some field of a record laid out as the input says
// holds the pattern.
#include "fixture.h"
#include "fsearch.h"
#include "search.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Flag bits of the first input byte: the record test ignores case; its
// fields may be longer than 255 bytes (up to MAX_LONG_FIELD).
constexpr uint8_t FLAG_FOLD = 1;
constexpr uint8_t FLAG_LONG_FIELDS = 2;
constexpr size_t MAX_LONG_FIELD = 1024;
// Fields of the synthetic record: at most this many, and this many bytes
// past the last field at most.
constexpr size_t MAX_FIELDS = 32;
constexpr size_t MAX_SPARE = 16;

void check(bool ok)
{
    if (!ok)
        abort();
}

const unsigned char *naive_search(const unsigned char *pattern, size_t plen, const unsigned char *text,
                                  size_t tlen, const unsigned char *tr)
{
    for (size_t at = 0; at + plen <= tlen; at++) {
        size_t k = 0;
        while (k < plen && tr[text[at + k]] == tr[pattern[k]])
            k++;
        if (k == plen)
            return text + at;
    }
    return nullptr;
}

// Consumes one byte of the input, 0 when it is used up.
uint8_t take(const uint8_t *&data, size_t &size)
{
    if (size == 0)
        return 0;
    size--;
    return *data++;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t flags = take(data, size);
    size_t plen = std::min<size_t>(take(data, size), size);
    // Pattern and texts are copied so that a read past their ends is caught.
    std::vector<unsigned char> pattern(data, data + plen);
    data += plen;
    size -= plen;
    std::vector<unsigned char> text(data, data + size);

    for (bool ignore_case : {false, true}) {
        FS_PATTERN fs;
        fs_prepare(&fs, reinterpret_cast<const char *>(pattern.data()), plen, ignore_case);
        const unsigned char *t = ignore_case ? case_fold_table.data() : identity_table.data();
        check(fs_search(&fs, text.data(), text.size()) == naive_search(pattern.data(), plen, text.data(), text.size(), t));
    }

    // The record: fields laid end to end after the flag, then spare bytes.
    TableLayout layout;
    size_t fields = std::min<size_t>(take(data, size) % (MAX_FIELDS + 1), size);
    for (size_t k = 0; k < fields; k++) {
        int length = take(data, size);
        if (flags & FLAG_LONG_FIELDS)
            length = (length | take(data, size) << 8) % int(MAX_LONG_FIELD + 1);
        layout.fields.push_back({"", 'C', length});
    }
    layout.record_len = static_cast<uint16_t>(layout.default_record_len() + take(data, size) % (MAX_SPARE + 1));
    DB db = memory_handle(layout);
    std::vector<unsigned char> bytes(data, data + std::min<size_t>(size, db.record_len));
    bytes.resize(db.record_len, DB_BLANK);
    unsigned char *record = new unsigned char[db.record_len];
    memcpy(record, bytes.data(), db.record_len);

    FS_PATTERN fs;
    fs_prepare(&fs, reinterpret_cast<const char *>(pattern.data()), plen, (flags & FLAG_FOLD) != 0);
    int expected = 0;
    for (int16_t k = 1; k <= db_field_count(&db) && !expected; k++)
        expected = naive_search(pattern.data(), plen, db_field_ptr(&db, record, k), db_field_len(&db, k),
                                fs.translate) != nullptr;
    check(fs_record_matches(&db, record, &fs) == expected);
    // Sifting at the occurrences, the record as a run of one.
    fs_begin_table(&db, &fs);
    SEARCH_MARK mark{-1, false};
    int32_t marked = fs_records_sift(&db, record, 1, &fs, &mark);
    if (fs.by_record)
        check(marked == (expected ? 1 : 0) && (!expected || (mark.index == 0 && mark.matches)));
    else
        check(marked == 1 && mark.index == 0 && !mark.matches);
    delete[] record;
    return 0;
}
