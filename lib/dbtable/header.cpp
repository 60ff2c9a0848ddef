// The file header and the field descriptors as they lie on disk, read into
// the handle's header values and field table. Three readings of the
// descriptors are known; the header's record length picks among them:
// - dBase III: 32-byte descriptors from offset 32, as many as the header
//   length has room for, ended early by a slot that starts with the
//   terminator. Every table is read this way unless one of the two others
//   applies.
// - dBase level 7 (version byte 0x04, or 0x8C with a memo file): a 68-byte
//   header, then 48-byte descriptors up to the terminator, then an optional
//   block of field properties. Read so only where those descriptors end
//   within the header length and their lengths, with the flag byte, make
//   exactly the header's record length.
// - Long character fields (Clipper and some FoxPro tools): a C field with a
//   non-zero decimal count holds the high byte of its length there. Read so
//   only where the dBase III lengths do not make the record length and the
//   long lengths do; such a field then has 0 decimals.
// Any other header, a damaged one among them, is read as dBase III.
#include "dbtable_private.h"
#include "dbio.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The dBase level 7 layout.
constexpr unsigned char DB7_VERSION = 0x04;
constexpr unsigned char DB7_MEMO_VERSION = 0x8C;
constexpr size_t DB7_HEADER_SIZE = 68;
constexpr size_t DB7_DESCRIPTOR_SIZE = 48;
constexpr size_t DB7_DESC_NAME_SIZE = 32;   // bytes 0-31
constexpr size_t DB7_DESC_TYPE = 32;
constexpr size_t DB7_DESC_LENGTH = 33;
constexpr size_t DB7_DESC_DECIMALS = 34;

// A long character field's length: the low byte where the length stands,
// the high byte where the decimal count does.
constexpr char DB_CHARACTER_TYPE = 'C';
constexpr unsigned DB_LENGTH_HIGH_UNIT = 256;

// Where a reading finds the parts of each descriptor.
struct DESCRIPTOR_LAYOUT {
    size_t first;        // offset of the first descriptor in the file
    size_t size;         // bytes from one descriptor to the next
    size_t name_size;    // the bytes that may hold the name, a NUL ending it early
    size_t type_at;
    size_t length_at;
    size_t decimals_at;
};

constexpr DESCRIPTOR_LAYOUT DBASE3_LAYOUT = {DB_HEADER_SIZE, DB_DESCRIPTOR_SIZE, DB_DESC_NAME_SIZE,
                                             DB_DESC_TYPE, DB_DESC_LENGTH, DB_DESC_DECIMALS};
constexpr DESCRIPTOR_LAYOUT DB7_LAYOUT = {DB7_HEADER_SIZE, DB7_DESCRIPTOR_SIZE, DB7_DESC_NAME_SIZE,
                                          DB7_DESC_TYPE, DB7_DESC_LENGTH, DB7_DESC_DECIMALS};

// A name keeps room for its NUL in the handle's entry.
static_assert(DB_DESC_NAME_SIZE <= DB_NAME_SIZE && DB7_DESC_NAME_SIZE <= DB_NAME_SIZE);

uint16_t slots_for(uint16_t header_len)
{
    return static_cast<uint16_t>((header_len - DB_MIN_HEADER_LEN) / DB_DESCRIPTOR_SIZE);
}

// The chosen reading: its layout, how many descriptors, and whether long
// character fields are read long.
struct READING {
    const DESCRIPTOR_LAYOUT *layout;
    uint16_t count;
    bool long_characters;
};

bool is_long_character(const unsigned char *d, const DESCRIPTOR_LAYOUT &layout)
{
    return d[layout.type_at] == DB_CHARACTER_TYPE && d[layout.decimals_at] != 0;
}

unsigned length_of(const unsigned char *d, const READING &r)
{
    const DESCRIPTOR_LAYOUT &l = *r.layout;
    unsigned length = d[l.length_at];
    if (r.long_characters && is_long_character(d, l))
        length += DB_LENGTH_HIGH_UNIT * d[l.decimals_at];
    return length;
}

// The flag byte and the fields' lengths, as the reading takes them; 64 bits
// hold any sum of them.
uint64_t record_len_of(const unsigned char *header, const READING &r)
{
    uint64_t len = 1;
    for (uint16_t i = 0; i < r.count; i++)
        len += length_of(header + r.layout->first + size_t(i) * r.layout->size, r);
    return len;
}

// The dBase III descriptors: those before the first slot that starts with
// the terminator (a field name never does, and FoxPro headers hold other
// bytes after it), or every slot where none does.
READING dbase3_reading(const unsigned char *header, uint16_t slots)
{
    READING r{&DBASE3_LAYOUT, slots, false};
    for (uint16_t i = 0; i < slots; i++)
        if (header[DB_HEADER_SIZE + size_t(i) * DB_DESCRIPTOR_SIZE] == DB_TERMINATOR) {
            r.count = i;
            break;
        }
    return r;
}

// The level 7 descriptors, when the version byte says level 7 and whole
// descriptors from offset 68 reach a terminator within the first `size`
// bytes of the header; false where they do not.
bool db7_reading(const unsigned char *header, size_t size, READING *r)
{
    if (header[0] != DB7_VERSION && header[0] != DB7_MEMO_VERSION)
        return false;
    *r = READING{&DB7_LAYOUT, 0, false};
    for (size_t at = DB7_HEADER_SIZE; at < size; at += DB7_DESCRIPTOR_SIZE) {
        if (header[at] == DB_TERMINATOR)
            return true;
        if (size - at < DB7_DESCRIPTOR_SIZE)
            return false;
        r->count++;
    }
    return false;
}

bool any_long_character(const unsigned char *header, const READING &r)
{
    for (uint16_t i = 0; i < r.count; i++)
        if (is_long_character(header + r.layout->first + size_t(i) * r.layout->size, *r.layout))
            return true;
    return false;
}

READING choose_reading(const unsigned char *header, size_t size, uint16_t slots, uint16_t record_len)
{
    READING r;
    if (db7_reading(header, size, &r) && record_len_of(header, r) == record_len)
        return r;
    r = dbase3_reading(header, slots);
    if (record_len_of(header, r) == record_len || !any_long_character(header, r))
        return r;
    READING long_reading = r;
    long_reading.long_characters = true;
    return record_len_of(header, long_reading) == record_len ? long_reading : r;
}

} // namespace

bool db_parse_header(DB *db, const unsigned char *header, size_t size)
{
    db->record_count = db_get32(header + DB_HDR_RECORD_COUNT);
    db->header_len = db_get16(header + DB_HDR_HEADER_LEN);
    db->record_len = db_get16(header + DB_HDR_RECORD_LEN);
    if (db->header_len < DB_MIN_HEADER_LEN || db->record_len == 0)
        return false;
    size = std::min<size_t>(size, db->header_len);
    const uint16_t slots = slots_for(db->header_len);
    if (size < DB_HEADER_SIZE + size_t(slots) * DB_DESCRIPTOR_SIZE)
        return false;
    // No reading counts more descriptors than the slots, the field table's
    // room: a level 7 one takes 48 bytes from offset 68 on.
    const READING r = choose_reading(header, size, slots, db->record_len);
    const DESCRIPTOR_LAYOUT &l = *r.layout;
    db->field_count = r.count;
    db->fields.resize(r.count);
    int32_t offset = 0;
    for (uint16_t i = 0; i < r.count; i++) {
        const unsigned char *d = header + l.first + size_t(i) * l.size;
        DB_FIELD &f = db->fields[i];
        size_t name_len = strnlen(reinterpret_cast<const char *>(d), l.name_size - 1);
        memcpy(f.name, d, name_len);
        f.name[name_len] = '\0';
        f.type = static_cast<char>(d[l.type_at]);
        f.length = static_cast<uint16_t>(length_of(d, r));
        f.decimals = r.long_characters && is_long_character(d, l) ? 0 : d[l.decimals_at];
        f.offset = offset;
        offset += f.length;
        if (1 + offset > db->record_len)
            return false;
    }
    return true;
}

// Read through the descriptor, so that the stream made afterwards is
// untouched and can still take a caller's buffer: the 32-byte header, then
// as much of the rest of the header as the file holds.
bool db_load_header(int fd, DB *db)
{
    unsigned char fixed[DB_HEADER_SIZE];
    if (io_read_fd(fd, fixed, sizeof fixed) != DB_HEADER_SIZE)
        return false;
    const uint16_t header_len = db_get16(fixed + DB_HDR_HEADER_LEN);
    if (header_len < DB_MIN_HEADER_LEN)
        return false;
    std::vector<unsigned char> header;
    try {
        header.resize(header_len);
        db->fields.resize(slots_for(header_len));
    } catch (const std::bad_alloc &) {
        return false;
    }
    memcpy(header.data(), fixed, sizeof fixed);
    ssize_t rest = io_read_fd(fd, header.data() + DB_HEADER_SIZE, header_len - size_t(DB_HEADER_SIZE));
    if (rest < 0)
        return false;
    return db_parse_header(db, header.data(), DB_HEADER_SIZE + size_t(rest));
}
