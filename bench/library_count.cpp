// The count dbregex -c gives, found with the C library's regex alone: every
// field value of every record copied out and searched, as the program did
// before it had its own automaton. The benchmark checks its rows against it.
//   library_count [-i] PATTERN TABLE   prints the number of matching records
#include "dbtable.h"
#include "dialect.h"
#include "search.h"

#include <regex.h>

#include <cstdio>
#include <cstring>

namespace {

// The longest field value and its NUL.
constexpr size_t VALUE_SIZE = 512;
constexpr int COUNT_USAGE = 2;
constexpr int COUNT_FAILED = 1;

} // namespace

int main(int argc, char **argv)
{
    const bool ignore_case = argc == 4 && strcmp(argv[1], "-i") == 0;
    if (argc != 3 + ignore_case) {
        fprintf(stderr, "usage: library_count [-i] PATTERN TABLE\n");
        return COUNT_USAGE;
    }
    const char *pattern = argv[1 + ignore_case];
    RX_PROGRAM program;
    re_pattern_buffer buffer{};
    char fastmap[RX_BYTE_VALUES];
    const char *error = rx_compile(pattern, strlen(pattern), ignore_case ? case_fold_table.data() : nullptr, fastmap,
                                   &buffer, &program);
    if (error) {
        fprintf(stderr, "library_count: %s\n", error);
        return COUNT_FAILED;
    }
    DB *db = db_open(argv[2 + ignore_case]);
    if (!db) {
        fprintf(stderr, "library_count: cannot open %s\n", argv[2 + ignore_case]);
        return COUNT_FAILED;
    }
    unsigned char *record = db_alloc_record(db);
    char value[VALUE_SIZE];
    long count = 0;
    while (record && db_read_next(db, record)) {
        for (int k = 1; k <= db_field_count(db); k++) {
            db_field_str(db, value, record, static_cast<int16_t>(k));
            const int found = rx_search(&buffer, value, strlen(value));
            if (found == RX_GAVE_UP) {
                fprintf(stderr, "library_count: the library gave up\n");
                return COUNT_FAILED;
            }
            if (found) {
                count++;
                break;
            }
        }
    }
    printf("%ld\n", count);
    db_free_record(record);
    db_close(db);
    rx_release(&buffer);
    return 0;
}
