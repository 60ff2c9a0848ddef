// Counting: the records of a table that a predicate selects, or that are
// not marked deleted.
#include "dbtable_private.h"

// The records of a run whose deletion flag is not the mark, four flags a
// step so that the loop's own work is shared among them.
static int32_t count_undeleted(const unsigned char *run, int32_t count, uint16_t record_len)
{
    constexpr int32_t FLAGS_PER_STEP = 4;
    const size_t step = record_len;
    const unsigned char *flag = run;
    int32_t deleted = 0;
    int32_t left = count;
    for (; left >= FLAGS_PER_STEP; left -= FLAGS_PER_STEP) {
        deleted += (flag[0] == DB_DELETED_FLAG) + (flag[step] == DB_DELETED_FLAG)
                   + (flag[2 * step] == DB_DELETED_FLAG) + (flag[3 * step] == DB_DELETED_FLAG);
        flag += FLAGS_PER_STEP * step;
    }
    for (; left > 0; left--, flag += step)
        deleted += *flag == DB_DELETED_FLAG;
    return count - deleted;
}

// Counts the records keep keeps, from record 1 on.
static int32_t count_kept(DB *db, DB_KEEP keep)
{
    unsigned char *record = db_alloc_record(db);
    if (!record)
        return -1;
    db_seek_record(db, 1);
    DB_WALK walk;
    db_walk_begin(&walk, db, record);
    int32_t count = 0;
    for (int32_t n; (n = db_walk_next(&walk)) > 0;) {
        if (keep.mode == DB_KEEP_UNDELETED) {
            count += count_undeleted(walk.run, n, db->record_len);
            continue;
        }
        for (int32_t i = 0; i < n; i++)
            count += db_walk_keeps(&walk, keep, i);
    }
    db_free_record(record);
    return count;
}

int32_t db_count_if(DB *db, DB_PREDICATE pred)
{
    if (!pred)
        return db->record_count;
    return count_kept(db, DB_KEEP{DB_KEEP_SELECTED, pred});
}

int32_t db_count_undeleted(DB *db)
{
    return count_kept(db, DB_KEEP{DB_KEEP_UNDELETED, nullptr});
}
