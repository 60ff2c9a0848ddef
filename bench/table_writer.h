// A streaming writer of dBase III table files, for tables too large to build
// in memory: the header and descriptors first, then one record at a time.
#ifndef TABLE_WRITER_H
#define TABLE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// One column of the table to write.
struct BENCH_FIELD {
    const char *name;   // at most 10 characters
    char type;          // C, N, D, L
    uint8_t length;
    uint8_t decimals;
};

// Last-update date stamped into the header (years since 1900, month, day).
struct BENCH_DATE {
    uint8_t year;
    uint8_t month;
    uint8_t day;
};

struct TABLE_WRITER {
    FILE *file;
    std::vector<char> stream_buffer;
    uint16_t header_len;
    uint16_t record_len;
    int32_t records_announced;
    int32_t records_written;
    bool failed;
};

// Creates the file and writes header and descriptors for record_count
// records; false (nothing left open) when the file cannot be made.
bool tw_create(TABLE_WRITER *w, const char *path, const BENCH_FIELD *fields, size_t field_count,
               int32_t record_count, BENCH_DATE date);

// Header length (header, descriptors, terminator) and record length
// (deletion flag included) of the table being written.
uint16_t tw_header_len(const TABLE_WRITER *w);
uint16_t tw_record_len(const TABLE_WRITER *w);

// Appends one record of exactly tw_record_len bytes, flag byte first.
void tw_append(TABLE_WRITER *w, const unsigned char *record);

// Writes the end-of-file byte and closes the file; false when any write
// failed or fewer or more records were appended than announced.
bool tw_finish(TABLE_WRITER *w);

#endif
