// The streaming table writer: header and descriptors from the field list,
// then the records as they come; every write checked, the record count at the end.
#include "table_writer.h"

#include <cstring>

namespace {

// Writes a table front to back without seeking, which is why the record count must be known when
// the file is created. tw_create comes first and fixes both lengths, tw_append then takes the
// records, and tw_finish closes the file. Write errors collect in the writer's failed flag, and
// tw_finish alone reports them.
constexpr size_t HEADER_SIZE = 32;
constexpr size_t DESCRIPTOR_SIZE = 32;
constexpr size_t DESCRIPTOR_NAME_SIZE = 11;
constexpr unsigned char VERSION_DBASE3 = 0x03;
constexpr unsigned char TERMINATOR = 0x0D;
constexpr unsigned char END_OF_FILE = 0x1A;
constexpr size_t STREAM_BUFFER_SIZE = 1 << 20;

// Header byte offsets.
constexpr size_t AT_VERSION = 0;
constexpr size_t AT_YEAR = 1;
constexpr size_t AT_MONTH = 2;
constexpr size_t AT_DAY = 3;
constexpr size_t AT_RECORD_COUNT = 4;
constexpr size_t AT_HEADER_LEN = 8;
constexpr size_t AT_RECORD_LEN = 10;

// Descriptor byte offsets.
constexpr size_t AT_TYPE = 11;
constexpr size_t AT_LENGTH = 16;
constexpr size_t AT_DECIMALS = 17;

void put_le16(unsigned char *at, uint16_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Shifts put the low byte first whatever the host's byte order: 1000000, or 0x000F4240, is stored
// as 40 42 0F 00.
void put_le32(unsigned char *at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Only ever sets failed, so a later write that succeeds cannot hide an earlier error.
void write_bytes(TABLE_WRITER *w, const void *bytes, size_t n)
{
    if (fwrite(bytes, 1, n, w->file) != n)
        w->failed = true;
}

} // namespace

bool tw_create(TABLE_WRITER *w, const char *path, const BENCH_FIELD *fields, size_t field_count,
               int32_t record_count, BENCH_DATE date)
{
    size_t record_len = 1;
    for (size_t i = 0; i < field_count; i++)
        record_len += fields[i].length;
    size_t header_len = HEADER_SIZE + field_count * DESCRIPTOR_SIZE + 1;
    // Both lengths are stored in 16 bits. Refusing before fopen leaves a file already at the path
    // untouched.
    if (record_len > UINT16_MAX || header_len > UINT16_MAX || record_count < 0)
        return false;

    w->file = fopen(path, "wb");
    if (!w->file)
        return false;
    w->stream_buffer.assign(STREAM_BUFFER_SIZE, 0);
    // setvbuf has to come before the first write, and the stream uses this memory until fclose, so
    // stream_buffer must not be resized or destroyed before then.
    setvbuf(w->file, w->stream_buffer.data(), _IOFBF, w->stream_buffer.size());
    w->header_len = static_cast<uint16_t>(header_len);
    w->record_len = static_cast<uint16_t>(record_len);
    w->records_announced = record_count;
    w->records_written = 0;
    w->failed = false;

    unsigned char header[HEADER_SIZE] = {};
    header[AT_VERSION] = VERSION_DBASE3;
    header[AT_YEAR] = date.year;
    header[AT_MONTH] = date.month;
    header[AT_DAY] = date.day;
    put_le32(header + AT_RECORD_COUNT, static_cast<uint32_t>(record_count));
    put_le16(header + AT_HEADER_LEN, w->header_len);
    put_le16(header + AT_RECORD_LEN, w->record_len);
    write_bytes(w, header, sizeof header);

    for (size_t i = 0; i < field_count; i++) {
        unsigned char descriptor[DESCRIPTOR_SIZE] = {};
        // Copies at most ten characters into the zeroed descriptor, so the eleventh byte of the
        // name stays NUL.
        strncpy(reinterpret_cast<char *>(descriptor), fields[i].name, DESCRIPTOR_NAME_SIZE - 1);
        descriptor[AT_TYPE] = static_cast<unsigned char>(fields[i].type);
        descriptor[AT_LENGTH] = fields[i].length;
        descriptor[AT_DECIMALS] = fields[i].decimals;
        write_bytes(w, descriptor, sizeof descriptor);
    }
    write_bytes(w, &TERMINATOR, 1);
    // True means only that the file was opened; a failed header write shows up in tw_finish.
    return true;
}

uint16_t tw_header_len(const TABLE_WRITER *w) { return w->header_len; }
uint16_t tw_record_len(const TABLE_WRITER *w) { return w->record_len; }

void tw_append(TABLE_WRITER *w, const unsigned char *record)
{
    write_bytes(w, record, w->record_len);
    w->records_written++;
}

bool tw_finish(TABLE_WRITER *w)
{
    write_bytes(w, &END_OF_FILE, 1);
    // Closing flushes what is still buffered, so a full disk may show only here.
    if (fclose(w->file) != 0)
        w->failed = true;
    w->file = nullptr;
    return !w->failed && w->records_written == w->records_announced;
}
