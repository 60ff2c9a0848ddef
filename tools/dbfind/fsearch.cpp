#include "fsearch.h"

static constexpr std::array<unsigned char, FS_BYTE_VALUES> every_byte_itself()
{
    std::array<unsigned char, FS_BYTE_VALUES> table{};
    for (int b = 0; b < FS_BYTE_VALUES; b++)
        table[b] = static_cast<unsigned char>(b);
    return table;
}

constexpr std::array<unsigned char, FS_BYTE_VALUES> identity_table = every_byte_itself();

int fs_prepare(FS_PATTERN *fs, const char *pattern, size_t length, const unsigned char *translate)
{
    fs->pattern = reinterpret_cast<const unsigned char *>(pattern);
    fs->length = length;
    fs->translate = translate ? translate : identity_table.data();
    for (size_t &s : fs->shift)
        s = length;
    for (size_t k = 0; k < length; k++)
        fs->shift[fs->translate[fs->pattern[k]]] = length - 1 - k;
    return 1;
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

int fs_record_matches(const DB *db, const unsigned char *record, const FS_PATTERN *fs)
{
    int field_count = db_field_count(db);
    for (int k = 1; k <= field_count; k++) {
        int16_t field = static_cast<int16_t>(k);
        if (fs_search(fs, db_field_ptr(db, record, field), db_field_len(db, field)))
            return 1;
    }
    return 0;
}
