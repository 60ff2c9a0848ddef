// Any bytes as a table file: the library must neither crash nor read or
// write outside its buffers, what it reads must agree with itself, and its
// field table must be the one the header's record length speaks for.
// A copy of the same bytes is then packed and zapped as real files in a
// scratch directory, and the files must be what the rewrites promise. The
// rewrites run with that directory as the current one, so give libFuzzer an
// absolute -artifact_prefix.
#include "dbtable.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Header bytes the model of a rewrite reads or sets.
constexpr size_t VERSION_AT = 0;
constexpr size_t DATE_AT = 1;
constexpr size_t DATE_SIZE = 3;
constexpr size_t COUNT_AT = 4;
constexpr size_t COUNT_SIZE = 4;
constexpr size_t HEADER_LEN_AT = 8;
constexpr size_t RECORD_LEN_AT = 10;

// Records read from the copy before it is packed: a pack starts at record 1
// wherever the cursor stands.
constexpr unsigned READ_BEFORE_PACK_CHOICES = 4;

// The file name of the copy inside the scratch directory.
constexpr char TABLE_NAME[] = "table.dbf";

// A file in memory that db_open can name.
struct MemFile {
    int fd;
    std::string path;
    MemFile(const uint8_t *data, size_t size) : fd(memfd_create("table", 0))
    {
        if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
            abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemFile() { close(fd); }
    std::string bytes() const
    {
        std::string s;
        char buf[65536];
        ssize_t n;
        for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

void check(bool ok)
{
    if (!ok)
        abort();
}

// strtol's decimal reading, written out: blanks, a sign, digits; clamped to 32 bits.
int32_t model_long(const unsigned char *p, size_t len)
{
    std::string text(reinterpret_cast<const char *>(p), len);
    text.resize(strlen(text.c_str()));
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    constexpr int64_t SATURATED = int64_t{INT32_MAX} + 2;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
        value = std::min(SATURATED, value * 10 + (text[i] - '0'));
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The numeric readings take the field's whole width, blanks and all, up to a NUL.
void check_numbers(const DB *db, const unsigned char *record, int16_t n)
{
    const unsigned char *p = db_field_ptr(db, record, n);
    size_t len = p ? db_field_len(db, n) : 0;
    check(db_field_long(db, record, n) == model_long(p, len));
    std::string text(reinterpret_cast<const char *>(p), len);
    double expected = strtod(text.c_str(), nullptr);
    double got = db_field_double(db, record, n);
    check(std::isnan(expected) ? std::isnan(got) : got == expected);
}

void touch_fields(DB *db, unsigned char *record)
{
    static char text[DB_MAX_FIELD_LEN + 1];
    for (int f = 0; f <= db_field_count(db) + 1; f++) {
        int16_t n = static_cast<int16_t>(f);
        const unsigned char *p = db_field_ptr(static_cast<const DB *>(db), record, n);
        size_t len = strlen(db_field_str(db, text, record, n));
        check(len <= db_field_len(db, n));
        check(p || len == 0);
        check_numbers(db, record, n);
        db_field_desc(db, n);
        db_field_type(db, n);
        db_field_dec(db, n);
    }
}

std::string read_whole(const char *path)
{
    std::string s;
    FILE *f = fopen(path, "rb");
    check(f != nullptr);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

void write_whole(const char *path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path, "wb");
    check(f != nullptr);
    check(fwrite(data, 1, size, f) == size);
    check(fclose(f) == 0);
}

// Only the table may be left in the scratch directory.
void check_only_table_left()
{
    DIR *dir = opendir(".");
    check(dir != nullptr);
    while (dirent *e = readdir(dir))
        check(!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || !strcmp(e->d_name, TABLE_NAME));
    closedir(dir);
}

void put_le32(std::string &s, size_t at, uint32_t v)
{
    for (size_t i = 0; i < COUNT_SIZE; i++)
        s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// The header stamped by db_close: the given count, the date one of the days
// the check ran on, everything else as expected.
void check_stamped(const std::string &file, std::string expected, uint32_t count,
                   const std::vector<std::string> &dates)
{
    put_le32(expected, COUNT_AT, count);
    check(file.size() == expected.size());
    std::string date = file.substr(DATE_AT, DATE_SIZE);
    bool known = false;
    for (const std::string &d : dates)
        known = known || d == date;
    check(known);
    expected.replace(DATE_AT, DATE_SIZE, date);
    check(file == expected);
}

std::string today()
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::string d(DATE_SIZE, '\0');
    d[0] = static_cast<char>(local.tm_year);   // years since 1900
    d[1] = static_cast<char>(local.tm_mon + 1);
    d[2] = static_cast<char>(local.tm_mday);
    return d;
}

// The scratch directory the rewrites run in, and the directory to return to.
std::string scratch;
int home_fd = -1;

void remove_scratch()
{
    if (!scratch.empty())
        rmdir(scratch.c_str());
}

void make_scratch()
{
    const char *base = getenv("TMPDIR");
    if (!base || !*base)
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/table_fuzz-XXXXXX";
    check(mkdtemp(tmpl.data()) != nullptr);
    scratch = tmpl;
    home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(home_fd >= 0);
    atexit(remove_scratch);
}

// Descriptors as the formats lay them out.
constexpr size_t HEADER_SIZE = 32;
constexpr size_t DESCRIPTOR_SIZE = 32;
constexpr size_t MIN_HEADER_LEN = 33;
constexpr size_t NAME_SIZE = 11;
constexpr size_t TYPE_AT = 11;
constexpr size_t LENGTH_AT = 16;
constexpr size_t DECIMALS_AT = 17;
constexpr unsigned char TERMINATOR = 0x0D;
constexpr unsigned char LEVEL7_VERSIONS[] = {0x04, 0x8C};
constexpr size_t LEVEL7_HEADER_SIZE = 68;
constexpr size_t LEVEL7_DESCRIPTOR_SIZE = 48;
constexpr size_t LEVEL7_NAME_SIZE = 32;
constexpr size_t LEVEL7_TYPE_AT = 32;
constexpr size_t LEVEL7_LENGTH_AT = 33;
constexpr size_t LEVEL7_DECIMALS_AT = 34;

struct FieldModel {
    std::string name;
    char type;
    size_t length;
    unsigned decimals;
};

size_t le16(const uint8_t *p)
{
    return size_t(p[0]) | size_t(p[1]) << 8;
}

FieldModel field_at(const uint8_t *d, size_t name_size, size_t type_at, size_t length_at, size_t decimals_at)
{
    std::string name(reinterpret_cast<const char *>(d), name_size - 1);
    name.resize(strlen(name.c_str()));
    return FieldModel{name, static_cast<char>(d[type_at]), d[length_at], d[decimals_at]};
}

size_t record_len_of(const std::vector<FieldModel> &fields)
{
    size_t len = 1;
    for (const FieldModel &f : fields)
        len += f.length;
    return len;
}

// What db_open must make of the bytes' descriptors: false where it must
// refuse them (the header or its descriptor slots cut short, a header length
// below 33, a record length of 0, fields past the record), else the fields.
// Level 7 descriptors where the version byte says so and they end at a
// terminator within the header, their lengths making the record length;
// else the dBase III slots up to one that starts with the terminator, with
// the C fields that have decimals taken as long (the decimals the high byte
// of the length, then 0) where only that makes the record length.
bool model_fields(const uint8_t *data, size_t size, std::vector<FieldModel> *fields)
{
    if (size < HEADER_SIZE)
        return false;
    const size_t header_len = le16(data + HEADER_LEN_AT);
    const size_t record_len = le16(data + RECORD_LEN_AT);
    if (header_len < MIN_HEADER_LEN || record_len == 0)
        return false;
    const size_t slots = (header_len - MIN_HEADER_LEN) / DESCRIPTOR_SIZE;
    if (size < HEADER_SIZE + slots * DESCRIPTOR_SIZE)
        return false;
    const size_t held = std::min(size, header_len);
    if (std::find(std::begin(LEVEL7_VERSIONS), std::end(LEVEL7_VERSIONS), data[VERSION_AT]) != std::end(LEVEL7_VERSIONS)) {
        std::vector<FieldModel> level7;
        size_t at = LEVEL7_HEADER_SIZE;
        while (at + LEVEL7_DESCRIPTOR_SIZE <= held && data[at] != TERMINATOR) {
            level7.push_back(field_at(data + at, LEVEL7_NAME_SIZE, LEVEL7_TYPE_AT, LEVEL7_LENGTH_AT, LEVEL7_DECIMALS_AT));
            at += LEVEL7_DESCRIPTOR_SIZE;
        }
        if (at < held && data[at] == TERMINATOR && record_len_of(level7) == record_len) {
            *fields = level7;
            return true;
        }
    }
    fields->clear();
    for (size_t i = 0; i < slots && data[HEADER_SIZE + i * DESCRIPTOR_SIZE] != TERMINATOR; i++)
        fields->push_back(field_at(data + HEADER_SIZE + i * DESCRIPTOR_SIZE, NAME_SIZE, TYPE_AT, LENGTH_AT, DECIMALS_AT));
    if (record_len_of(*fields) != record_len) {
        std::vector<FieldModel> long_fields = *fields;
        for (FieldModel &f : long_fields)
            if (f.type == 'C' && f.decimals != 0) {
                f.length += 256 * size_t(f.decimals);
                f.decimals = 0;
            }
        if (record_len_of(long_fields) == record_len)
            *fields = long_fields;
    }
    return record_len_of(*fields) <= record_len;
}

void check_fields(const DB *db, const std::vector<FieldModel> &fields)
{
    check(db_field_count(db) == fields.size());
    int32_t offset = 0;
    for (size_t i = 0; i < fields.size(); i++) {
        int16_t n = static_cast<int16_t>(i + 1);
        const DB_FIELD *f = db_field_desc(db, n);
        check(f->name == fields[i].name && f->type == fields[i].type && f->offset == offset);
        check(db_field_len(db, n) == fields[i].length && db_field_dec(db, n) == fields[i].decimals);
        offset += f->length;
    }
}

// The version bytes of the dBase family, the only files a rewrite takes for tables.
constexpr unsigned char DBASE_VERSIONS[] = {0x02, 0x03, 0x04, 0x05, 0x07, 0x30, 0x31, 0x32, 0x43, 0x63,
                                            0x7B, 0x83, 0x87, 0x8B, 0x8C, 0xCB, 0xE5, 0xF5, 0xFB};

// What db_pack must make of the bytes: the header copy counting the records
// kept, then every record from 1 to the last whole one counted whose flag is
// not '*', and nothing after; or a failure, when the file is not plausibly a
// dBase table: another version byte, a negative count, or a file shorter
// than its header.
struct PackModel {
    bool fails;
    size_t header_len;
    std::string file;
    std::vector<std::string> kept;
};

PackModel model_pack(const uint8_t *data, size_t size)
{
    PackModel m{};
    size_t header_len = data[HEADER_LEN_AT] | data[HEADER_LEN_AT + 1] << 8;
    size_t record_len = data[RECORD_LEN_AT] | data[RECORD_LEN_AT + 1] << 8;
    int32_t count = static_cast<int32_t>(uint32_t(data[COUNT_AT]) | uint32_t(data[COUNT_AT + 1]) << 8 |
                                         uint32_t(data[COUNT_AT + 2]) << 16 | uint32_t(data[COUNT_AT + 3]) << 24);
    m.header_len = header_len;
    if (size < header_len || count < 0 ||
        std::find(std::begin(DBASE_VERSIONS), std::end(DBASE_VERSIONS), data[VERSION_AT]) == std::end(DBASE_VERSIONS)) {
        m.fails = true;
        return m;
    }
    size_t whole = (size - header_len) / record_len;
    size_t offered = std::min(whole, static_cast<size_t>(count));
    m.file.assign(reinterpret_cast<const char *>(data), header_len);
    for (size_t r = 0; r < offered; r++) {
        const char *at = reinterpret_cast<const char *>(data) + header_len + r * record_len;
        if (static_cast<unsigned char>(at[0]) != DB_DELETED_FLAG)
            m.kept.emplace_back(at, record_len);
    }
    put_le32(m.file, COUNT_AT, static_cast<uint32_t>(m.kept.size()));
    for (const std::string &r : m.kept)
        m.file += r;
    return m;
}

void check_pack(const uint8_t *data, size_t size)
{
    write_whole(TABLE_NAME, data, size);
    DB *db = db_open(TABLE_NAME);
    check(db != nullptr);
    static char buffer[4096];
    db_set_buffer(db, buffer, sizeof buffer);
    unsigned char *record = db_alloc_record(db);
    check(record != nullptr);
    for (unsigned k = data[size - 1] % READ_BEFORE_PACK_CHOICES; k > 0; k--)
        db_read_next(db, record);
    int32_t cursor = db_recno(db);
    off_t position = ftello(db->stream);

    PackModel m = model_pack(data, size);
    std::vector<std::string> dates{today()};
    int32_t kept = db_pack(db);
    dates.push_back(today());
    if (m.fails) {
        check(kept == -1);
        check(db_recno(db) == cursor && ftello(db->stream) == position && !db->modified);
        check_only_table_left();
        db_free_record(record);
        db_close(db);
        check(read_whole(TABLE_NAME) == std::string(reinterpret_cast<const char *>(data), size));
        unlink(TABLE_NAME);
        return;
    }
    check(kept == static_cast<int32_t>(m.kept.size()));
    check(db->modified && db_record_count(db) == kept);
    check(db_recno(db) == (kept > 0 ? 1 : DB_EMPTY));
    check(ftello(db->stream) == db_header_len(db));
    check_only_table_left();
    // Dated and counted before the rename: the close adds nothing.
    std::string packed = read_whole(TABLE_NAME);
    check_stamped(packed, m.file, static_cast<uint32_t>(kept), dates);
    size_t walked = 0;
    while (db_read_next(db, record)) {
        check(walked < m.kept.size() && !memcmp(record, m.kept[walked].data(), db_record_len(db)));
        walked++;
    }
    check(walked == m.kept.size());
    db_free_record(record);
    db_close(db);
    check(read_whole(TABLE_NAME) == packed);

    // Emptied, only the header copy stays.
    db = db_open(TABLE_NAME);
    check(db != nullptr);
    check(db_zap(db) == 1);
    check(db->modified && db_record_count(db) == 0 && db_recno(db) == DB_EMPTY);
    check(ftello(db->stream) == static_cast<off_t>(m.header_len));
    check_only_table_left();
    dates.push_back(today());
    std::string zapped = read_whole(TABLE_NAME);
    check_stamped(zapped, packed.substr(0, m.header_len), 0, dates);
    db_close(db);
    check(read_whole(TABLE_NAME) == zapped);
    unlink(TABLE_NAME);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    make_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemFile file(data, size);
    DB *db = db_open(file.path.c_str());
    std::vector<FieldModel> fields;
    check((db != nullptr) == model_fields(data, size, &fields));
    if (!db)
        return 0;
    check_fields(db, fields);
    static char buffer[4096];
    db_set_buffer(db, buffer, sizeof buffer);
    unsigned char *record = db_alloc_record(db);
    check(record != nullptr);

    int32_t walked = 0, deleted = 0;
    while (db_read_next(db, record)) {
        walked++;
        deleted += db_is_deleted(record);
        touch_fields(db, record);
        if (db_peek(db, record))
            touch_fields(db, record);
    }
    check(walked == 0 || walked <= db_record_count(db) || db_record_count(db) < 0);
    check(db_count_if(db, nullptr) == db_record_count(db));
    check(db_count_if(db, db_pred_not_deleted) == walked - deleted);
    check(db_count_undeleted(db) == walked - deleted);
    check(db_count_if(db, db_pred_is_deleted) == deleted);

    if (db_seek_record(db, DB_LAST) >= 1 && db_read_next(db, record))
        touch_fields(db, record);
    db_seek_record(db, 1);
    db_skip(db, -1);
    db_skip(db, INT32_MAX);
    db_free_record(record);
    std::string before = file.bytes();
    db_close(db);
    check(file.bytes() == before);   // only read: not a byte changed

    check(chdir(scratch.c_str()) == 0);
    check_pack(data, size);
    check(fchdir(home_fd) == 0);
    return 0;
}
