// Private to dbtable: what each file of the library offers the others. Every
// file operation goes through the seam of dbio.h, whose real operations are
// in realio.cpp (dbio.cpp binds the one to the other).
#ifndef DBTABLE_PRIVATE_H
#define DBTABLE_PRIVATE_H

#include "dbtable.h"

#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// Header fields: byte offsets within the 32-byte file header.
constexpr int DB_HDR_YEAR = 1;
constexpr int DB_HDR_MONTH = 2;
constexpr int DB_HDR_DAY = 3;
constexpr int DB_HDR_RECORD_COUNT = 4;
constexpr int DB_HDR_HEADER_LEN = 8;
constexpr int DB_HDR_RECORD_LEN = 10;
// Descriptor fields: byte offsets within a 32-byte field descriptor.
constexpr int DB_DESC_NAME_SIZE = 11;   // bytes 0-10
constexpr int DB_DESC_TYPE = 11;
constexpr int DB_DESC_LENGTH = 16;
constexpr int DB_DESC_DECIMALS = 17;

// A new file's mode until it is the table: its owner's alone.
constexpr mode_t DB_PRIVATE_MODE = 0600;

// handle.cpp
uint16_t db_get16(const unsigned char *p);
int32_t db_get32(const unsigned char *p);
void db_put32(unsigned char *p, int32_t value);

// header.cpp
// Fills the handle's header values and field table from the first `size`
// bytes of the header (the file may hold fewer than the header length), the
// field table having room for every 32-byte descriptor slot the header
// length counts. False for a header this library cannot use safely: one
// that ends inside those slots, or whose fields do not fit in the record.
bool db_parse_header(DB *db, const unsigned char *header, size_t size);
// Reads the header from fd, at its start, into the handle; false as
// db_parse_header, or when the file cannot be read or memory cannot be had.
bool db_load_header(int fd, DB *db);

// file_descriptors.cpp
// A file the library opened, kept off the standard descriptors 0 to 2 (which a
// program started without them would otherwise hand out for its next file):
// fd itself when above them, else a duplicate above them, fd being closed;
// -1 when fd is -1 or no duplicate can be made.
int db_off_standard(int fd);

// cursor.cpp
// The cursor for a position counted from 1, clamped to DB_EMPTY or DB_EOF.
int32_t db_cursor_for(const DB *db, int64_t position);
// Offset of record r (from 1) in the file, in 64 bits.
off_t db_record_offset(const DB *db, int32_t record_number);

// table_file.cpp
// The file name leads to (links followed), opened for reading and writing on
// a blocking, close-on-exec descriptor off 0 to 2, provided it is a regular
// file; anything else is not opened at all: -1. The descriptor holds the
// file that was looked at even if the name is moved meanwhile.
int db_open_table_file(const char *name);

// walk.cpp: the walk over a table's records (DB_WALK in dbtable.h).
// A walk from the cursor on in blocks of whole records read into block
// (size bytes, room for one record at least) past the table's stream, which
// stays where it stands.
void db_walk_begin_blocks(DB_WALK *walk, DB *db, unsigned char *block, size_t size);
// Which records a count or a rewrite keeps.
enum DB_KEEP_MODE {
    DB_KEEP_NONE,        // none: a zap, a header copy
    DB_KEEP_SELECTED,    // those pred selects, each offered with the cursor db_read_next would leave
    DB_KEEP_UNDELETED,   // those not marked deleted, told by their flag in place
};
struct DB_KEEP {
    DB_KEEP_MODE mode;
    DB_PREDICATE pred;   // for DB_KEEP_SELECTED
};
// Whether keep keeps record index of the walk's run (DB_KEEP_SELECTED or
// DB_KEEP_UNDELETED), taken in order.
bool db_walk_keeps(DB_WALK *walk, DB_KEEP keep, int32_t index);

// tmpname.cpp: temporary files, each a path taken from a directory (dir_fd,
// or AT_FDCWD for the current directory). While one exists, every signal
// whose default action ends the program removes it first, provided its name
// still leads to it; a signal the program ignores stays ignored, and one it
// handles goes to its handler (the file is removed only when that handler
// ends the program with the signal).
// Creates path exclusively with mode, its identity in *st; the descriptor, or -1.
int db_temp_open(int dir_fd, const char *path, mode_t mode, struct stat *st);
// Creates the next free TMP<n>.$$$ in dir_fd, readable and writable by its
// owner alone, its name in name (NAME_MAX + 1 bytes); the descriptor, or -1.
int db_temp_create(int dir_fd, char *name, struct stat *st);
// Renames a temporary file, which is then no longer removed on a signal.
int db_temp_rename(int dir_fd, const char *path, int to_dir, const char *to);
// Removes a temporary file if its name still leads to it, and forgets it.
void db_temp_remove(int dir_fd, const char *path);
// Keeps a temporary file: it is no longer removed on a signal.
void db_temp_keep(int dir_fd, const char *path);
// Makes number the next one a temporary name tries (for tests).
void db_temp_name_restart(uint16_t number);

// rewrite_reason.cpp: why a rewrite failed, in the words db_rewrite_reason gives.
enum REWRITE_FAULT {
    RF_NONE,
    RF_NOT_A_TABLE,     // refusals, complete in themselves
    RF_LOCKED,
    RF_OPEN_ELSEWHERE,
    RF_IMMUTABLE,
    RF_CHANGED,
    RF_HARD_LINKS,
    RF_MOVED,
    RF_OWNER,
    RF_GROUP,
    RF_FOLLOW,          // the table, a system call failing
    RF_EXAMINE,
    RF_LOCK,
    RF_LEASE,
    RF_FLUSH,
    RF_READ,
    RF_READ_ATTRIBUTES,
    RF_DIRECTORY,
    RF_MODE,
    RF_ACL,
    RF_READ_FLAGS,
    RF_FLAGS,
    RF_SET_ID,
    RF_ATTRIBUTE,       // names the attribute
    RF_CREATE,          // a new file, named with its place
    RF_EXAMINE_NEW,
    RF_WRITE,
    RF_READ_BACK,
    RF_SYNC,
    RF_REPLACED,
    RF_OPENED,
    RF_CHANGED_NEW,
    RF_RENAME,
};
// Notes the reason, with errno as it stands, and fails. name is the new file
// or the attribute concerned; place says where a new file lies (null for one
// named by the caller).
bool db_rewrite_fail(REWRITE_FAULT fault, const char *name = nullptr, const char *place = nullptr);
// As db_rewrite_fail, with errno set to error first.
bool db_rewrite_refuse(REWRITE_FAULT fault, int error);
// Starts a rewrite with no reason noted.
void db_rewrite_clear();
// The errno of the reason noted last.
int db_rewrite_errno();

// rewrite_build.cpp: the new table of a rewrite, built under a name of its own.
// A file being built: a name in a directory. Once complete it has its
// stream, open "r+b" on fd.
struct NEW_FILE {
    int dir_fd;              // AT_FDCWD for the current directory
    const char *place;       // where it lies, for a reason; null for a name of the caller's
    char name[PATH_MAX];     // "" while nothing is created
    int fd;
    struct stat st;          // the file created
    FILE *stream;
};
void db_new_file_init(NEW_FILE *f, int dir_fd, const char *place);
// Closes a new file that does not become the table and removes it.
void db_new_file_discard(NEW_FILE *f);
// Fails with the reason, naming the new file and its place.
bool db_new_file_fail(const NEW_FILE *f, REWRITE_FAULT fault);
// Reads the table's first header-length bytes into header. The table's
// stream ends where it stood.
bool db_read_header(DB *db, unsigned char *header);
// Writes the whole new table into f: the header (its count set to 0), then
// the records keep keeps, then their count, and, where dated, today's date
// in the header: what db_close stamps. *kept gets the count. f is then
// complete, synced, and has its stream.
bool db_write_new_table(DB *db, NEW_FILE *f, unsigned char *header, DB_KEEP keep, int32_t *kept, bool dated);
// Copies the file on from into f, which is then complete and synced, its
// stream standing at offset at.
bool db_copy_new_file(NEW_FILE *from, NEW_FILE *f, off_t at);

// rewrite_replace.cpp: the rewrites themselves (db_zap, db_pack_if), which
// put a complete new table in the table's place.

// rewrite_checks.cpp: what must hold for a rewrite to replace a table.
// Takes a lock of type (F_WRLCK, F_RDLCK) on the whole table, without waiting.
bool db_lock_table(int fd, short type);
void db_unlock_table(int fd);
// Locks a new file no one else knows yet; a lock that cannot be had changes nothing.
void db_lock_new_file(int fd);
// A table with a record count not negative, its header within the file, and
// one name only; st is the table as the rewrite began.
bool db_check_table(const DB *db, const struct stat *st);
// The header (its first header-length bytes as they are now) has the version
// byte of a dBase table and the count and lengths the handle read at open.
bool db_check_header(const DB *db, const unsigned char *header);
// The name in dir_fd (fstatat flags: links followed unless
// AT_SYMLINK_NOFOLLOW) leads to the file st describes; fails with fault,
// naming file and place, when it leads elsewhere or nowhere.
bool db_check_leads_to(int dir_fd, const char *name, int flags, const struct stat *st, REWRITE_FAULT fault,
                       const char *file = nullptr, const char *place = nullptr);
// Size, modification and change time of the table on fd as they were in st.
bool db_check_unchanged(int fd, const struct stat *st);
// Size and modification time (and change time, where ctime is set) of the
// new file f as they were in st.
bool db_check_new_unchanged(const NEW_FILE *f, const struct stat *st, bool ctime);

// leases.cpp: how a rewrite learns that another process opens the table, or
// the copy it hands to the table's owner, before the rename. The table is
// read meanwhile through a read-only descriptor of its own: a read lease is
// granted only while no descriptor at all is open on the file for writing.
enum LEASE_RESULT {
    LEASE_HELD,
    LEASE_CONFLICT,      // another descriptor is open on the file, as the lease type forbids
    LEASE_NO_RIGHTS,     // neither the file's owner nor CAP_LEASE
    LEASE_UNSUPPORTED,   // the file system grants no leases
    LEASE_FAILED,
};
// From here to db_lease_watch_end, a lease that the kernel breaks is given
// up at once, so that the opener waits no longer than the signal takes; a
// SIGIO that a process sends does what it did before.
void db_lease_watch_begin();
// Gives up every lease still held and gives SIGIO back its earlier action.
void db_lease_watch_end();
// Takes a lease of type (F_RDLCK, F_WRLCK) on fd; errno tells why not.
LEASE_RESULT db_lease_take(int fd, int type);
// 1 while the lease taken on fd is held, 0 once it is broken or given up,
// -1 (errno set) when that cannot be told.
int db_lease_intact(int fd, int type);
void db_lease_release(int fd);
// The table under db's stream is read from now on through a read-only
// descriptor of its own on the same file (path names it, st is its identity),
// at the same offset; the read-write one is closed, its lock with it.
bool db_table_read_only(DB *db, const char *path, const struct stat *st);
// The same for reading and writing again; false, errno set, where the
// stream stays read-only.
bool db_table_writable(DB *db, const char *path, const struct stat *st);

// inode_flags.cpp: the inode flags (chattr, lsattr) a table carries over.
// The table's flags that its replacement carries; refuses an immutable or
// append-only table. A file system without flags has none.
bool db_read_inode_flags(int fd, int *flags);
// Gives the new file on fd the flags, and clears any others of that kind it
// took from its directory; fails where the file system does not keep them.
bool db_give_inode_flags(int fd, int flags);

// attributes.cpp: what a table carries besides its bytes: mode, owner, group
// and its extended attributes (access control lists among them).
struct DB_ATTRIBUTE {
    std::string name;
    std::string value;
};
// Reads the extended attributes of the file on fd.
bool db_read_attributes(int fd, std::vector<DB_ATTRIBUTE> *attributes);
// Tries on a file without a name in dir_fd (where the file system makes
// one) whether a new file there can be given the table's owner, group and
// extended attributes and no others, so that a rewrite that cannot keep them
// fails before it writes, and no file of the rewrite's is handed over early.
bool db_attributes_probe(int dir_fd, const struct stat *table, const std::vector<DB_ATTRIBUTE> &attributes);
// Gives the new file on fd everything the table carries, its mode last;
// with only_these, it loses every extended attribute of its own (such as an
// access control list taken from its directory).
bool db_attributes_give(int fd, const struct stat *table, const std::vector<DB_ATTRIBUTE> &attributes,
                        bool only_these);
// What the table carries grants more than its owner could give: set-ID bits
// or file capabilities.
bool db_attributes_privileged(const struct stat *table, const std::vector<DB_ATTRIBUTE> &attributes);
// Makes the file on fd its owner's alone again, as far as it can.
void db_attributes_withdraw(int fd);

#endif
