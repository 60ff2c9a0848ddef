// Writes the table of the read-error shell test: a NAME field of 40 bytes,
// the given number of records (about a hundred to a 4096-byte block), every
// fourth marked deleted, and NEEDLE in the last one only.
#include "fixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    int records = argc == 3 ? atoi(argv[2]) : 0;
    if (records < 1) {
        fprintf(stderr, "usage: make_read_table file records\n");
        return 1;
    }
    TableLayout t = table_of({{"NAME", 'C', 40}});
    for (int r = 1; r < records; r++)
        t.add({"R" + std::to_string(r)}, r % 4 ? ' ' : '*');
    t.add({"NEEDLE"});
    write_file(argv[1], t.bytes());
    return 0;
}
