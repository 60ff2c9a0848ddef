// Field access within a record: where a field lies, its value (as text
// without trailing blanks, or as the length of that text), its bytes as a number.
#include "dbtable_private.h"

#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

// Scratch text of the numeric conversions: the longest field and its NUL.
static char scratch[DB_MAX_FIELD_LEN + 1];

const unsigned char *db_field_ptr(const DB *db, const unsigned char *record, int16_t field)
{
    const DB_FIELD *f = db_field_desc(db, field);
    return f ? record + 1 + f->offset : nullptr;
}

unsigned char *db_field_ptr(DB *db, unsigned char *record, int16_t field)
{
    const DB_FIELD *f = db_field_desc(db, field);
    return f ? record + 1 + f->offset : nullptr;
}

char *db_field_str(const DB *db, char *dest, const unsigned char *record, int16_t field)
{
    const unsigned char *p = db_field_ptr(db, record, field);
    size_t len = p ? db_field_len(db, field) : 0;
    while (len > 0 && p[len - 1] == DB_BLANK)
        len--;
    if (len > 0)
        memcpy(dest, p, len);
    dest[len] = '\0';
    return dest;
}

// A word at a time: in the last word that is not all blanks, the blanks
// after its last other byte.
size_t db_trimmed_len(const unsigned char *bytes, size_t width)
{
    constexpr uint64_t BLANKS = 0x2020202020202020ull;
    constexpr int BITS_PER_BYTE = 8;
    uint64_t word;
    while (width >= sizeof word) {
        memcpy(&word, bytes + width - sizeof word, sizeof word);
        if (word != BLANKS) {
            if constexpr (std::endian::native == std::endian::little)
                return width - size_t(std::countl_zero(word ^ BLANKS) / BITS_PER_BYTE);
            break;
        }
        width -= sizeof word;
    }
    while (width > 0 && bytes[width - 1] == DB_BLANK)
        width--;
    return width;
}

size_t db_value_len(const unsigned char *bytes, size_t width)
{
    const void *nul = memchr(bytes, '\0', width);
    if (nul)
        return static_cast<size_t>(static_cast<const unsigned char *>(nul) - bytes);
    return db_trimmed_len(bytes, width);
}

// The field's whole width, trailing blanks included, as text in scratch.
static const char *field_text(const DB *db, const unsigned char *record, int16_t field)
{
    const unsigned char *p = db_field_ptr(db, record, field);
    size_t len = p ? db_field_len(db, field) : 0;
    if (len > 0)
        memcpy(scratch, p, len);
    scratch[len] = '\0';
    return scratch;
}

int32_t db_field_long(const DB *db, const unsigned char *record, int16_t field)
{
    long value = strtol(field_text(db, record, field), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

double db_field_double(const DB *db, const unsigned char *record, int16_t field)
{
    return strtod(field_text(db, record, field), nullptr);
}
