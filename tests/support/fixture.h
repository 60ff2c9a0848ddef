// Builds table files for the tests: header, descriptors, records, trailing
// bytes, and the damaged variants, all from one description; and the handle
// such a table opens to, in memory, for tests that hand records to a matcher.
#ifndef FIXTURE_H
#define FIXTURE_H

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One field: what its descriptor holds.
struct FieldLayout {
    std::string name;   // up to 11 bytes (32 at level 7), NUL-padded in the descriptor
    char type;
    // Over 255 in a 32-byte descriptor: a long character field, its low
    // byte stored as the length and its high byte as the decimal count
    // (decimals is then not written). A level 7 descriptor holds the low byte.
    int length;
    int decimals = 0;
    uint32_t next_value = 0;   // level 7: the autoincrement's next value, descriptor bytes 40-43
};

// A whole table file: header values, fields, records and what lies around them.
struct TableLayout {
    std::vector<FieldLayout> fields;
    std::vector<std::string> records;      // whole records, flag byte first
    unsigned char version = 0x03;
    unsigned char year = 99, month = 12, day = 31;   // last update in the header
    std::string reserved;                  // header bytes 12-31, NULs where not given
    std::optional<int32_t> record_count;   // header's count; records.size() when unset
    std::optional<uint16_t> header_len;    // 32 + 32 * fields + 1 when unset
    std::optional<uint16_t> record_len;    // 1 + sum of field lengths when unset
    std::string after_descriptors = "\r";  // bytes up to header_len (padded with NULs or cut)
    // FoxPro's 263 bytes after the terminator, holding this database container
    // path (NUL-padded); header_len's default counts them.
    std::optional<std::string> backlink;
    // dBase level 7: a 68-byte header (bytes 32-67 from level7_header, NUL
    // where not given), 48-byte descriptors, after_descriptors, then the
    // field properties block; header_len's default counts them all.
    bool level7 = false;
    std::string level7_header;             // e.g. the language driver's name, at byte 32
    std::string properties;
    std::string trailer;                   // bytes after the records, e.g. "\x1a"
    std::optional<size_t> cut_at;          // file cut to this many bytes

    // A record of the given values: character values left-aligned, N and F
    // values right-aligned, each blank-filled to its field's width.
    TableLayout &add(const std::vector<std::string> &values, char flag = ' ');
    TableLayout &add_deleted(const std::vector<std::string> &values) { return add(values, '*'); }
    // Where each field starts in a record, the flag byte not counted, the
    // fields laid end to end; one more entry last, where the last one ends.
    std::vector<int> field_offsets() const;
    uint16_t default_record_len() const;
    uint16_t default_header_len() const;
    std::string bytes() const;
};

struct DB;
// The handle db_open would make of the layout's file, with no file behind
// it: the field table (names cut as a descriptor holds them, offsets from
// field_offsets), the field count, the header's lengths and record count.
// The caller includes dbtable.h.
DB memory_handle(const TableLayout &layout);

// The table as a rewrite leaves it: the given records and nothing after
// them, the count to match, and, when day is given, the date db_close stamps.
TableLayout rewritten_as(TableLayout layout, std::vector<std::string> records, const struct tm *day);
// The records not marked deleted.
std::vector<std::string> undeleted(const std::vector<std::string> &records);
// Today's local date, as db_close stamps it.
struct tm local_today();
// The names in a directory.
std::set<std::string> dir_entries(const std::string &path);

// A table of the given fields (a handy default for most tests).
TableLayout table_of(std::vector<FieldLayout> fields);
// The sample: NAME C10, CITY C8, AGE N3 with three records, the second deleted.
TableLayout people_table();
// A dBase level 7 table (version byte 0x04, or 0x8C with a memo file): an
// autoincrement ID, CUSTOMER_SIGNATURE C24, AMOUNT N10.2, SIGNED_ON (@),
// RATE (O), VISITS (I); a language driver's name in its header and a field
// properties block after the terminator. Six records, five of them holding
// "Signature" in the second field, the fourth deleted.
TableLayout level7_table(unsigned char version = 0x04);
// A table with long character fields, as Clipper writes them: NAME C10,
// NOTE C300, AGE N3, CITY C8. Three records, the second deleted; the first
// has the name WALKER at bytes 271-276 of its note, the third a note that
// fills its 300 bytes and ends in END.
TableLayout long_field_table();
// The bytes of a value as the programs list it: up to its first NUL, or
// without its trailing blanks where it holds none.
std::string listed_value(const std::string &field);
// The record's field values as the search programs list them, each as
// listed_value gives it, joined by the separator.
std::string listed_record(const TableLayout &layout, size_t record, char separator = ':');

// Access control lists and other extended attributes of a file.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";
constexpr char DEFAULT_ACL[] = "system.posix_acl_default";
// The file's extended attributes, names and values.
std::map<std::string, std::string> attributes_of(const std::string &path);
// An access control list, as the system stores it, granting the owner
// read-write, the owning group read, the user uid read-write, others nothing.
std::string access_list_for(uint32_t uid);

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// A directory where not even root may create a file, with the reason in
// *error, or "" when there is none.
std::string unwritable_directory(int *error);

// A fresh directory, removed with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
    // Writes a table file and returns its path.
    std::string put(const std::string &name, const TableLayout &layout) const;
};

// A directory on a small file system of its own (a tmpfs of the given size),
// unmounted and removed when the object goes. Where the system refuses the
// mount, mounted is false and the directory is an ordinary one.
struct MountedDir {
    TempDir base;
    std::string path;
    bool mounted = false;
    explicit MountedDir(size_t size);
    ~MountedDir();
    MountedDir(const MountedDir &) = delete;
    MountedDir &operator=(const MountedDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

#endif
