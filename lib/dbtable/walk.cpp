// The walk over a table's records, a run at a time, for every walk of the
// library and its callers: the search driver, the counting and the pack.
// The runs come from one of two sources: the stream's buffer, in place (the
// stream moves past each run), or blocks read from the file past the stream,
// which stays where it stands. Either way the walk keeps the cursor as
// db_read_next would leave it, stepping it only where a caller looks.
#include "dbtable_private.h"
#include "dbio.h"

#include <algorithm>
#include <cerrno>

void db_walk_begin(DB_WALK *walk, DB *db, unsigned char *record)
{
    *walk = DB_WALK{};
    walk->db = db;
    walk->record = record;
}

void db_walk_begin_blocks(DB_WALK *walk, DB *db, unsigned char *block, size_t size)
{
    *walk = DB_WALK{};
    walk->db = db;
    walk->block = block;
    walk->block_records = size / db->record_len;
}

// The next block of whole records from the cursor on, up to record_count;
// a block that comes short is the last, and one that cannot be read stops
// the walk with its reason.
static int32_t read_block(DB_WALK *walk)
{
    DB *db = walk->db;
    if (walk->ended || db->cursor < 1) {
        db->read_error = 0;
        return 0;
    }
    const size_t record_len = db->record_len;
    const size_t want = std::min<int64_t>(walk->block_records, int64_t(db->record_count) - db->cursor + 1);
    ssize_t got = io_pread_fd(fileno(db->stream), walk->block, want * record_len, db_record_offset(db, db->cursor));
    if (got < 0) {
        db->read_error = errno ? errno : EIO;
        return 0;
    }
    const size_t whole = static_cast<size_t>(got) / record_len;
    walk->ended = whole < want;
    if (whole == 0) {
        db->read_error = 0;
        return 0;
    }
    walk->run = walk->block;
    db_skip(db, 1);
    return static_cast<int32_t>(whole);
}

int32_t db_walk_next(DB_WALK *walk)
{
    const int32_t rest = walk->count - 1 - walk->stepped;   // records of the run the cursor is not past
    if (rest > 0)
        db_skip(walk->db, rest);
    walk->stepped = 0;
    walk->count = walk->block ? read_block(walk) : db_read_run(walk->db, walk->record, &walk->run);
    return walk->count;
}

void db_walk_step(DB_WALK *walk, int32_t index)
{
    db_skip(walk->db, index - walk->stepped);
    walk->stepped = index;
}

bool db_walk_keeps(DB_WALK *walk, DB_KEEP keep, int32_t index)
{
    const unsigned char *record = walk->run + size_t(index) * walk->db->record_len;
    if (keep.mode == DB_KEEP_UNDELETED)
        return record[0] != DB_DELETED_FLAG;
    db_walk_step(walk, index);
    return keep.pred(walk->db, record) != 0;
}
