// The walk over the table arguments: one table open at a time, each given
// the walk's stream buffer, a warning for each one that does not open.
#include "toolframe.h"

#include <cstring>

static void note_unopened(TABLE_WALK *walk, const char *name)
{
    warn("cannot open `%s'", name);
    walk->any_failed = true;
}

void walk_begin(TABLE_WALK *walk, int argc, char **argv, int first)
{
    walk->argc = argc;
    walk->argv = argv;
    walk->next = first;
    walk->name = nullptr;
    walk->db = nullptr;
}

DB *walk_next(TABLE_WALK *walk)
{
    db_close(walk->db);
    walk->db = nullptr;
    while (walk->next < walk->argc) {
        walk->name = walk->argv[walk->next++];
        walk->db = db_open(walk->name);
        if (walk->db) {
            walk->any_opened = true;
            if (walk->set_buffer)
                db_set_buffer(walk->db, walk->buffer, TABLE_BUFFER_SIZE);
            return walk->db;
        }
        note_unopened(walk, walk->name);
    }
    return nullptr;
}

void walk_unusable(TABLE_WALK *walk)
{
    note_unopened(walk, walk->name);
}

void walk_unreadable(TABLE_WALK *walk, int error)
{
    warn("cannot read `%s': %s", walk->name, strerror(error));
    walk->any_work_failed = true;
}
