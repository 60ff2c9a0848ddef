#include "fsearch.h"

#include <cstdint>
#include <cstring>

static constexpr std::array<unsigned char, FS_BYTE_VALUES> every_byte_itself()
{
    std::array<unsigned char, FS_BYTE_VALUES> table{};
    for (int b = 0; b < FS_BYTE_VALUES; b++)
        table[b] = static_cast<unsigned char>(b);
    return table;
}

constexpr std::array<unsigned char, FS_BYTE_VALUES> identity_table = every_byte_itself();

// The table that folds a to z onto A to Z and keeps every other byte.
static bool is_ascii_fold(const unsigned char *table)
{
    for (int b = 0; b < FS_BYTE_VALUES; b++)
        if (table[b] != (b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b))
            return false;
    return true;
}

// How common a byte is in table text; the check scans for a rare one.
static int commonness(unsigned char b)
{
    static const char common[] = " ETAOINSRHLDCUMFPGWYBVK0123456789";
    const char *at = b ? strchr(common, b) : nullptr;
    return at ? static_cast<int>(sizeof common - (at - common)) : 0;
}

static void prepare_scan(FS_PATTERN *fs)
{
    fs->translated.resize(fs->length);
    fs->scan_at = 0;
    for (size_t k = 0; k < fs->length; k++) {
        fs->translated[k] = fs->translate[fs->pattern[k]];
        if (commonness(fs->translated[k]) < commonness(fs->translated[fs->scan_at]))
            fs->scan_at = k;
    }
    if (fs->translate == identity_table.data())
        fs->scan = FS_SCAN_IDENTITY;
    else
        fs->scan = is_ascii_fold(fs->translate) ? FS_SCAN_FOLD : FS_SCAN_NONE;
}

int fs_prepare(FS_PATTERN *fs, const char *pattern, size_t length, const unsigned char *translate)
{
    fs->pattern = reinterpret_cast<const unsigned char *>(pattern);
    fs->length = length;
    fs->translate = translate ? translate : identity_table.data();
    for (size_t &s : fs->shift)
        s = length;
    for (size_t k = 0; k < length; k++)
        fs->shift[fs->translate[fs->pattern[k]]] = length - 1 - k;
    prepare_scan(fs);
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

// Eight bytes at a time: each byte of a word with a to z made A to Z, and
// the high bit of each zero byte of a word.
constexpr uint64_t BYTES_01 = 0x0101010101010101ULL;
constexpr uint64_t BYTES_7F = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t BYTES_80 = 0x8080808080808080ULL;
constexpr uint64_t CASE_BIT = 'a' - 'A';

static uint64_t fold_word(uint64_t x)
{
    uint64_t low = x & BYTES_7F;
    uint64_t from_a = low + (0x80 - 'a') * BYTES_01;
    uint64_t past_z = low + (0x80 - 'z' - 1) * BYTES_01;
    uint64_t lower = from_a & ~past_z & ~x & BYTES_80;
    return x ^ (lower >> 7) * CASE_BIT;
}

static uint64_t zero_bytes(uint64_t x)
{
    return ~(((x & BYTES_7F) + BYTES_7F) | x | BYTES_7F);
}

// Whether the translated pattern lies in bytes with its scan byte at bytes[at].
static bool occurs_at(const FS_PATTERN *fs, const unsigned char *bytes, size_t length, size_t at)
{
    if (at < fs->scan_at || at - fs->scan_at + fs->length > length)
        return false;
    const unsigned char *start = bytes + at - fs->scan_at;
    for (size_t k = 0; k < fs->length; k++)
        if (fs->translate[start[k]] != fs->translated[k])
            return false;
    return true;
}

// Whether the record's bytes after the flag contain the pattern anywhere.
static bool record_may_match(const DB *db, const unsigned char *record, const FS_PATTERN *fs)
{
    const unsigned char *bytes = record + 1;
    size_t length = db->record_len - 1u;
    unsigned char target = fs->translated[fs->scan_at];
    uint64_t targets = target * BYTES_01;
    bool fold = fs->scan == FS_SCAN_FOLD;
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
        uint64_t word;
        memcpy(&word, bytes + i, sizeof word);
        uint64_t hits = zero_bytes((fold ? fold_word(word) : word) ^ targets);
        for (; hits; hits &= hits - 1)
            if (occurs_at(fs, bytes, length, i + __builtin_ctzll(hits) / 8))
                return true;
    }
    for (; i < length; i++)
        if (fs->translate[bytes[i]] == target && occurs_at(fs, bytes, length, i))
            return true;
    return false;
}

int fs_record_matches(const DB *db, const unsigned char *record, const FS_PATTERN *fs)
{
    // Fields lie within the record's bytes after the flag: where those hold
    // no occurrence, no field does.
    if (fs->length > 0 && fs->scan != FS_SCAN_NONE && !record_may_match(db, record, fs))
        return 0;
    for (const DB_FIELD &f : db->fields)
        if (fs_search(fs, record + 1 + f.offset, f.length))
            return 1;
    return 0;
}
