#include "toolframe.h"

DB *walk_open(TABLE_WALK *walk, const char *name)
{
    DB *db = db_open(name);
    if (!db) {
        warn("cannot open `%s'", name);
        walk->any_failed = true;
        return nullptr;
    }
    walk->any_opened = true;
    if (walk->set_buffer)
        db_set_buffer(db, walk->buffer, TABLE_BUFFER_SIZE);
    return db;
}
