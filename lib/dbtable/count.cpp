// Counting: the records of a table that a predicate selects.
#include "dbtable_private.h"
#include "dbio.h"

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

// The walk takes whole runs of records from the stream's buffer. The
// library's own test for the flag is made in place, without a call per
// record; any other predicate gets each record with the cursor stepped to
// where db_read_next would leave it.
int32_t db_count_if(DB *db, DB_PREDICATE pred)
{
    if (!pred)
        return db->record_count;
    unsigned char *record = db_alloc_record(db);
    if (!record)
        return -1;
    db_seek_record(db, 1);
    int32_t count = 0;
    const unsigned char *run;
    for (int32_t n; (n = db_read_run(db, record, &run)) > 0;) {
        if (pred == db_pred_not_deleted) {
            count += count_undeleted(run, n, db->record_len);
            db_skip(db, n - 1);
            continue;
        }
        for (int32_t i = 0; i < n; i++) {
            if (i > 0)
                db_skip(db, 1);
            if (pred(db, run + size_t(i) * db->record_len))
                count++;
        }
    }
    db_free_record(record);
    return count;
}
