// The fixture builder: a layout's bytes as a table file, the sample tables,
// the layout's handle in memory, and the files and directories tests use.
#include "fixture.h"

#include "dbtable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/xattr.h>
#include <tuple>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>

// Turns a TableLayout into the bytes of a table file, or into the handle such a file would open
// to. TableLayout::bytes() lays down header, descriptors, filler, records and trailer in that
// order, storing the header's numbers low byte first, and TempDir::put() writes the result to
// disk. Lengths and counts left unset are derived from the fields and records, in the same way for
// bytes() and memory_handle(), so that file and handle agree. Values that are set go in unchecked,
// even where they contradict the contents, which is how damaged tables are made. The rest gives
// tests sample tables, expected listings, and directories that clean up after themselves.
static void put16(std::string &s, size_t at, unsigned v)
{
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8 & 0xff);
}

// Low byte first: 0x01020304 is stored as 04 03 02 01. The string must already reach to at + 3, as
// it is not grown.
static void put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// Values are matched to fields by position: missing ones become blanks, surplus ones are ignored.
// In an N field of width 3, "42" is stored as " 42".
TableLayout &TableLayout::add(const std::vector<std::string> &values, char flag)
{
    std::string rec(1, flag);
    for (size_t i = 0; i < fields.size(); i++) {
        std::string v = i < values.size() ? values[i] : "";
        size_t width = static_cast<size_t>(fields[i].length);
        // Cutting has to come before padding, as width - v.size() is unsigned and would wrap to a
        // huge count for a value that is too long.
        if (v.size() > width)
            v.resize(width);
        bool right = fields[i].type == 'N' || fields[i].type == 'F';
        std::string pad(width - v.size(), ' ');
        rec += right ? pad + v : v + pad;
    }
    records.push_back(rec);
    return *this;
}

// For widths 10, 8 and 3 the result is 0, 10, 18, 21; the extra last entry doubles as the record's
// length without its flag byte.
std::vector<int> TableLayout::field_offsets() const
{
    std::vector<int> offsets{0};
    for (const FieldLayout &f : fields)
        offsets.push_back(offsets.back() + f.length);
    return offsets;
}

// The 1 is the flag byte: fields of 10, 8 and 3 bytes make a record of 22.
uint16_t TableLayout::default_record_len() const
{
    return static_cast<uint16_t>(1 + field_offsets().back());
}

static const size_t NAME_SIZE = 11;   // a descriptor's name bytes, NUL-padded
static const size_t BACKLINK_SIZE = 263;
static const size_t LEVEL7_HEADER_SIZE = 68;
static const size_t LEVEL7_DESCRIPTOR_SIZE = 48;
static const size_t LEVEL7_NAME_SIZE = 32;

// The single byte added is the terminator. Three fields give 32 + 96 + 1 = 129, or 392 with a
// backlink; level7_table(), with six fields and 33 bytes of properties, comes to 68 + 288 + 1 + 33
// = 390.
uint16_t TableLayout::default_header_len() const
{
    if (level7)
        return static_cast<uint16_t>(LEVEL7_HEADER_SIZE + LEVEL7_DESCRIPTOR_SIZE * fields.size() + 1 +
                                     properties.size());
    return static_cast<uint16_t>(32 + 32 * fields.size() + 1 + (backlink ? BACKLINK_SIZE : 0));
}

static std::string descriptor_of(const FieldLayout &f)
{
    std::string d(32, '\0');
    // The replacement below is as long as what it replaces, so the descriptor keeps its 32 bytes
    // and a short name stays NUL-padded. A name of 11 bytes or more fills its place with no NUL.
    d.replace(0, std::min(f.name.size(), NAME_SIZE), f.name.substr(0, NAME_SIZE));
    d[11] = f.type;
    d[16] = static_cast<char>(f.length & 0xff);
    // A length of 300 is stored as 44 here and 1 in the byte before: 1 * 256 + 44. Up to 255 this
    // byte holds the decimals instead.
    d[17] = static_cast<char>(f.length > 0xff ? f.length >> 8 : f.decimals);
    return d;
}

static std::string level7_descriptor_of(const FieldLayout &f)
{
    std::string d(LEVEL7_DESCRIPTOR_SIZE, '\0');
    d.replace(0, std::min(f.name.size(), LEVEL7_NAME_SIZE), f.name.substr(0, LEVEL7_NAME_SIZE));
    d[32] = f.type;
    d[33] = static_cast<char>(f.length & 0xff);
    d[34] = static_cast<char>(f.decimals);
    // Bytes 35 to 39 and those from 44 on stay NUL.
    put32(d, 40, f.next_value);
    return d;
}

std::string TableLayout::bytes() const
{
    uint16_t hlen = header_len.value_or(default_header_len());
    std::string s(32, '\0');
    s[0] = static_cast<char>(version);
    s[1] = static_cast<char>(year);
    s[2] = static_cast<char>(month);
    s[3] = static_cast<char>(day);
    // The cast keeps the bit pattern, so a negative count set by a test reaches the header
    // unchanged.
    put32(s, 4, static_cast<uint32_t>(record_count.value_or(static_cast<int32_t>(records.size()))));
    // The header states hlen whatever the layout really takes up; the filler further down is
    // fitted to it where possible.
    put16(s, 8, hlen);
    put16(s, 10, record_len.value_or(default_record_len()));
    s.replace(12, std::min<size_t>(reserved.size(), 20), reserved.substr(0, 20));
    if (level7) {
        std::string rest = level7_header.substr(0, LEVEL7_HEADER_SIZE - 32);
        rest.resize(LEVEL7_HEADER_SIZE - 32, '\0');
        s += rest;
    }
    for (const FieldLayout &f : fields)
        s += level7 ? level7_descriptor_of(f) : descriptor_of(f);
    // Gathers what belongs between the last descriptor and the first record; its length is settled
    // once all of it is known.
    std::string gap = after_descriptors;
    if (backlink) {
        std::string link = backlink->substr(0, BACKLINK_SIZE);
        link.resize(BACKLINK_SIZE, '\0');
        gap += link;
    }
    if (level7)
        gap += properties;
    // Fits the filler so that records start at hlen. With 128 bytes so far and a one-byte gap,
    // hlen 129 leaves it alone and 140 adds 11 NULs. An hlen of 100 drops the gap but cuts no
    // descriptor, so the records then start at 128 while the header says 100.
    if (s.size() + gap.size() < hlen)
        gap.resize(hlen - s.size(), '\0');
    else if (s.size() < hlen)
        gap.resize(hlen - s.size());
    else
        gap.clear();
    s += gap;
    // Records go in as they are, even when their size differs from the header's record length.
    for (const std::string &r : records)
        s += r;
    s += trailer;
    // Done last, so the cut can fall anywhere, even inside the header; a cut_at beyond the end
    // leaves the file whole rather than extending it.
    if (cut_at && *cut_at < s.size())
        s.resize(*cut_at);
    return s;
}

DB memory_handle(const TableLayout &layout)
{
    // A name fills its descriptor's bytes but for the NUL the handle keeps.
    const size_t name_max = (layout.level7 ? LEVEL7_NAME_SIZE : NAME_SIZE) - 1;
    const std::vector<int> offsets = layout.field_offsets();
    DB db{};
    for (size_t i = 0; i < layout.fields.size(); i++) {
        const FieldLayout &f = layout.fields[i];
        // Zeroed first, so the name copied in below ends in a NUL without one being written.
        DB_FIELD field{};
        // Stops at a NUL inside the name or at name_max, 10 bytes for the short descriptors and 31
        // for level 7.
        size_t name_len = strnlen(f.name.c_str(), std::min(f.name.size(), name_max));
        memcpy(field.name, f.name.data(), name_len);
        field.type = f.type;
        field.length = static_cast<uint16_t>(f.length);
        // Above 255 the decimals byte of a short descriptor carries the length's high byte, so no
        // decimal count is left to report.
        field.decimals = f.length > UINT8_MAX ? 0 : static_cast<uint8_t>(f.decimals);
        field.offset = offsets[i];
        db.fields.push_back(field);
    }
    db.field_count = static_cast<uint16_t>(db.fields.size());
    // The header's count wins over the records present, and the cursor below follows it.
    db.record_count = layout.record_count.value_or(static_cast<int32_t>(layout.records.size()));
    db.cursor = db.record_count > 0 ? 1 : DB_EMPTY;
    db.header_len = layout.header_len.value_or(layout.default_header_len());
    db.record_len = layout.record_len.value_or(layout.default_record_len());
    return db;
}

TableLayout rewritten_as(TableLayout layout, std::vector<std::string> records, const struct tm *day)
{
    layout.records = std::move(records);
    // With the override gone, the count follows the new records. Any header_len and record_len set
    // by the test stay in force.
    layout.record_count.reset();
    layout.trailer.clear();
    layout.cut_at.reset();
    if (day) {
        layout.year = static_cast<unsigned char>(day->tm_year);
        // tm_mon runs from 0 to 11, the header's month from 1 to 12. tm_year already counts from
        // 1900, so 2024 is stored as 124.
        layout.month = static_cast<unsigned char>(day->tm_mon + 1);
        layout.day = static_cast<unsigned char>(day->tm_mday);
    }
    return layout;
}

std::vector<std::string> undeleted(const std::vector<std::string> &records)
{
    std::vector<std::string> kept;
    // A record without even a flag byte counts as not deleted; testing for empty first keeps r[0]
    // from being compared.
    for (const std::string &r : records)
        if (r.empty() || r[0] != '*')
            kept.push_back(r);
    return kept;
}

struct tm local_today()
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return local;
}

// Leaves out "." and "..", and throws if the directory cannot be read.
std::set<std::string> dir_entries(const std::string &path)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path))
        names.insert(e.path().filename().string());
    return names;
}

TableLayout table_of(std::vector<FieldLayout> fields)
{
    TableLayout t;
    t.fields = std::move(fields);
    return t;
}

TableLayout people_table()
{
    TableLayout t = table_of({{"NAME", 'C', 10}, {"CITY", 'C', 8}, {"AGE", 'N', 3}});
    // Each record takes 22 bytes, so with the 129-byte header the file is 195 bytes long.
    t.add({"SMITH", "LEEDS", "42"}).add_deleted({"JONES", "YORK", "7"}).add({"BROWN", "HULL", "100"});
    return t;
}

// The big-endian bytes of a number, as level 7 stores its autoincrement,
// timestamp, double and long fields (the sign bit flipped for the integers).
static std::string big_endian(uint64_t v, size_t size)
{
    std::string b(size, '\0');
    // Byte i, counted from the lowest, lands i places before the end: 0x80000001 in four bytes
    // gives 80 00 00 01.
    for (size_t i = 0; i < size; i++)
        b[size - 1 - i] = static_cast<char>(v >> (8 * i) & 0xff);
    return b;
}

TableLayout level7_table(unsigned char version)
{
    // With the sign bit flipped, negative integers sort below positive ones when their bytes are
    // compared as unsigned.
    constexpr uint32_t SIGN_FLIP = 0x80000000;
    TableLayout t;
    t.level7 = true;
    t.version = version;
    t.level7_header = "DBWINUS0";
    // The ID's next value is 7 because the records below use 1 to 6; adding a record means raising
    // it.
    t.fields = {{"ID", '+', 4, 0, 7}, {"CUSTOMER_SIGNATURE", 'C', 24}, {"AMOUNT", 'N', 10, 2},
                {"SIGNED_ON", '@', 8}, {"RATE", 'O', 8}, {"VISITS", 'I', 4}};
    // One standard property (AMOUNT's default value, "0"): the block's
    // counts and starts, a 15-byte property descriptor, its data.
    std::string props(16, '\0');
    const unsigned char counts[] = {1, 0, 16, 0, 0, 0, 31, 0, 0, 0, 31, 0, 31, 0, 33, 0};
    for (size_t i = 0; i < sizeof counts; i++)
        props[i] = static_cast<char>(counts[i]);
    std::string descriptor(15, '\0');
    descriptor[2] = 3;
    descriptor[4] = 2;
    descriptor[5] = 'N';
    descriptor[9] = 31;
    descriptor[13] = 2;
    // The explicit length 2 keeps the NUL, at which a plain literal would end. The block is 16 +
    // 15 + 2 = 33 bytes.
    t.properties = props + descriptor + std::string("0\0", 2);
    // The third entry has a small s, so a search for "Signature" that heeds case passes over it.
    const char *signatures[] = {"Signature Adams", "Signature Baker", "no signature", "Signature Clark",
                                "Signature Drake", "Signature Evans"};
    const char *amounts[] = {"12.50", "7.00", "0.00", "100.25", "3.10", "42.00"};
    for (uint32_t r = 0; r < 6; r++) {
        // Mixing in r makes the rows differ: the IDs run from 1 to 6 and VISITS from 0 to 15 in
        // steps of 3.
        std::vector<std::string> values = {big_endian(SIGN_FLIP | (r + 1), 4), signatures[r], amounts[r],
                                           big_endian(0x42CC8A0B16400000ull + r, 8),
                                           big_endian(0x3FF8000000000000ull + (uint64_t(r) << 44), 8),
                                           big_endian(SIGN_FLIP | (r * 3), 4)};
        t.add(values, r == 3 ? '*' : ' ');
    }
    return t;
}

TableLayout long_field_table()
{
    TableLayout t = table_of({{"NAME", 'C', 10}, {"NOTE", 'C', 300}, {"AGE", 'N', 3}, {"CITY", 'C', 8}});
    // 270 dashes and a blank put WALKER at bytes 271-276, beyond what a one-byte length can reach;
    // code that took only the low byte of 300 would see 44 bytes of the note.
    t.add({"SMITH", std::string(270, '-') + " WALKER", "42", "LEEDS"});
    t.add_deleted({"JONES", "short note", "7", "YORK"});
    // 6 + 291 + 3 = 300, so the value reaches the field's last byte with no padding.
    t.add({"BROWN", "start " + std::string(291, '=') + "END", "100", "HULL"});
    return t;
}

std::string listed_value(const std::string &field)
{
    // The NUL is looked for first, and blanks in front of it are kept. Without one, trailing
    // blanks go but leading ones stay, so " 42" is unchanged and a blank field gives "".
    size_t nul = field.find('\0');
    if (nul != std::string::npos)
        return field.substr(0, nul);
    size_t end = field.find_last_not_of(' ');
    return end == std::string::npos ? "" : field.substr(0, end + 1);
}

std::string listed_record(const TableLayout &layout, size_t record, char separator)
{
    std::string line;
    const std::vector<int> offsets = layout.field_offsets();
    for (size_t i = 0; i < layout.fields.size(); i++) {
        if (i > 0)
            line += separator;
        // The 1 steps over the flag byte, which the offsets leave out. The first record of
        // people_table() gives "SMITH:LEEDS: 42".
        line += listed_value(layout.records[record].substr(1 + size_t(offsets[i]), size_t(layout.fields[i].length)));
    }
    return line;
}

std::map<std::string, std::string> attributes_of(const std::string &path)
{
    std::map<std::string, std::string> found;
    char names[4096];
    // The names come back to back, each ended by a NUL, which is why the loop steps by strlen + 1.
    // On failure n is -1 and the map stays empty, as it does for a file without attributes.
    ssize_t n = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        char value[4096];
        ssize_t v = getxattr(path.c_str(), names + at, value, sizeof value);
        // An attribute that is listed but cannot be read still appears, with "?" for its value.
        found[names + at] = v < 0 ? "?" : std::string(value, static_cast<size_t>(v));
    }
    return found;
}

std::string access_list_for(uint32_t uid)
{
    constexpr uint16_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20;
    constexpr uint16_t READ_WRITE = 6, READ = 4, NONE = 0;
    constexpr uint32_t NO_ID = 0xFFFFFFFF, ACL_VERSION = 2;
    std::string acl(4, '\0');
    put32(acl, 0, ACL_VERSION);
    // The entries must stay in this order, and the mask is required once a named user is present;
    // the system refuses the list otherwise. The mask also caps that user's rights, so it needs
    // read-write. Five entries of 8 bytes after the version make 44 bytes.
    for (auto [tag, perm, id] : {std::tuple{USER_OBJ, READ_WRITE, NO_ID}, {USER, READ_WRITE, uid},
                                 {GROUP_OBJ, READ, NO_ID}, {MASK, READ_WRITE, NO_ID}, {OTHER, NONE, NO_ID}}) {
        std::string entry(8, '\0');
        put16(entry, 0, tag);
        put16(entry, 2, perm);
        put32(entry, 4, id);
        acl += entry;
    }
    return acl;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open too, since writing to a stream that did not open leaves it failed.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives "", the same as an empty one; file_exists() tells the two
// apart.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing. Errors other
    // than absence, such as a directory that may not be searched, give false.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "dbtools-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken away its own rights to the directory, and without them the contents
    // could not be removed. The error_code forms keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

// With DBTOOLS_CORPUS_DIR set, every table a test writes is also kept
// there, named by its contents: the seed corpus of the table fuzzer.
static void keep_for_corpus(const std::string &bytes)
{
    const char *dir = getenv("DBTOOLS_CORPUS_DIR");
    if (!dir)
        return;
    char name[32];
    // Equal contents get equal names, so a table written by many tests is kept once.
    snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(bytes));
    write_file(std::string(dir) + "/" + name, bytes);
}

std::string TempDir::put(const std::string &name, const TableLayout &layout) const
{
    std::string bytes = layout.bytes();
    write_file(file(name), bytes);
    keep_for_corpus(bytes);
    return file(name);
}

// A directory where not even root may create a file, or "" when there is none.
std::string unwritable_directory(int *error)
{
    for (const char *candidate : {"/sys", "/proc"}) {
        std::string probe = std::string(candidate) + "/TMP1.$$$";
        // O_EXCL makes sure the probe is a file created here, so removing it afterwards destroys
        // nothing that was there before.
        int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            close(fd);
            unlink(probe.c_str());
            continue;
        }
        *error = errno;
        // Reached at the first candidate that refuses the file. When none does, *error is left as
        // it was.
        return candidate;
    }
    return "";
}

// base is declared before path, so it is already constructed when its file() is called here.
MountedDir::MountedDir(size_t size) : path(base.file("fs"))
{
    std::filesystem::create_directory(path);
    std::string options = "size=" + std::to_string(size) + ",mode=0700";
    mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

MountedDir::~MountedDir()
{
    // Runs before base is destroyed, which matters because a mount point cannot be removed while
    // in use. MNT_DETACH takes the file system out of the tree even if a file on it is still open.
    if (mounted)
        umount2(path.c_str(), MNT_DETACH);
}
