#include "search.h"

#include <cstring>
#include <getopt.h>
#include <vector>

SEARCH_OPTIONS search_options;

// The listing value buffer: the longest field value and its NUL fit.
constexpr size_t LISTING_VALUE_SIZE = DB_MAX_FIELD_LEN + 1;
static char listing_value[LISTING_VALUE_SIZE];

void search_parse_options(int argc, char **argv)
{
    search_options = SEARCH_OPTIONS{0, 0, 0, 0, DEFAULT_FIELD_SEPARATOR};
    int c;
    while ((c = tool_option(argc, argv)) != -1) {
        switch (c) {
        case 'i':
            search_options.ignore_case = 1;
            break;
        case 'v':
            search_options.invert_selection = 1;
            break;
        case 'c':
            search_options.count_only = 1;
            break;
        case 'l':
            search_options.names_only = 1;
            break;
        case 'F':
            search_options.field_separator = static_cast<unsigned char>(optarg[0]);
            break;
        }
    }
}

void print_record(DB *db, const unsigned char *record)
{
    int field_count = db_field_count(db);
    for (int k = 1; k <= field_count; k++) {
        db_field_str(db, listing_value, record, static_cast<int16_t>(k));
        if (k != 1)
            out_putc(search_options.field_separator);
        out_write(listing_value, strlen(listing_value));
    }
    out_putc('\n');
}

// Tests every record of an opened table and writes its listing, count and
// name lines; the number of records selected, or -1 without a record buffer.
// The records are taken a run at a time from the stream's buffer, in place;
// those the matcher's sift leaves unmarked count as tested with the result
// 0, those it marks as matching as tested with the result 1, the others are
// tested each with the cursor db_read_next would leave.
// Where reading stops on an error (db_read_error) the records listed stay
// listed.
static long search_table(DB *db, const char *name, const SEARCH_SLOTS *slots, std::vector<SEARCH_MARK> *marks)
{
    unsigned char *record = db_alloc_record(db);
    if (!record)
        return -1;
    if (slots->table)
        slots->table(db, slots->matcher);
    const bool listing = !search_options.count_only && !search_options.names_only;
    const size_t record_len = db_record_len(db);
    long record_number = 1;
    long selected_count = 0;
    auto judge = [&](const unsigned char *at, int result) {
        if (result != search_options.invert_selection) {
            selected_count++;
            if (listing) {
                out_printf("%s(%ld)= ", name, record_number);
                print_record(db, at);
            }
        }
        record_number++;
    };
    // The records from..to of the run, which hold no match.
    auto pass_over = [&](const unsigned char *run, int32_t from, int32_t to) {
        if (!search_options.invert_selection) {
            record_number += to - from;
            return;
        }
        for (int32_t k = from; k < to; k++)
            judge(run + size_t(k) * record_len, 0);
    };
    DB_WALK walk;
    db_walk_begin(&walk, db, record);
    for (int32_t n; (n = db_walk_next(&walk)) > 0;) {
        const unsigned char *run = walk.run;
        if (!slots->sift) {
            for (int32_t i = 0; i < n; i++) {
                db_walk_step(&walk, i);
                const unsigned char *at = run + size_t(i) * record_len;
                judge(at, slots->test(db, at, slots->matcher));
            }
            continue;
        }
        if (marks->size() < size_t(n))
            marks->resize(size_t(n));
        const int32_t marked = slots->sift(db, run, n, slots->matcher, marks->data());
        int32_t next = 0;      // the first record of the run not yet judged
        for (int32_t k = 0; k < marked; k++) {
            const SEARCH_MARK &mark = (*marks)[size_t(k)];
            pass_over(run, next, mark.index);
            const unsigned char *at = run + size_t(mark.index) * record_len;
            int result = 1;
            if (!mark.matches) {
                // The test sees the cursor db_read_next would leave.
                db_walk_step(&walk, mark.index);
                result = slots->test(db, at, slots->matcher);
            }
            judge(at, result);
            next = mark.index + 1;
        }
        pass_over(run, next, n);
    }
    // A table that could not be read to its end gets neither line: both
    // would pass for the answer of the whole table.
    const bool read_whole = db_read_error(db) == 0;
    if (read_whole && search_options.count_only)
        out_printf("%s: %ld\n", name, selected_count);
    if (read_whole && search_options.names_only && selected_count > 0)
        out_printf("%s\n", name);
    db_free_record(record);
    return selected_count;
}

int search_run(int argc, char **argv, const SEARCH_SLOTS *slots)
{
    static TABLE_WALK walk;
    std::vector<SEARCH_MARK> marks;   // grows to the longest run, then stays
    walk.set_buffer = true;
    search_parse_options(argc, argv);
    tool_need_args(argc);
    const char *pattern = argv[optind];
    slots->prepare(slots->matcher, pattern, strlen(pattern), search_options.ignore_case != 0);
    bool any_selected = false;
    walk_begin(&walk, argc, argv, optind + 1);
    while (DB *db = walk_next(&walk)) {
        long selected = search_table(db, walk.name, slots, &marks);
        if (selected < 0)
            walk_unusable(&walk);   // a table that cannot be searched counts as one that did not open
        else if (int error = db_read_error(db))
            walk_unreadable(&walk, error);
        if (selected > 0)
            any_selected = true;
    }
    // A table not read to its end leaves the answer unknown: neither a
    // selection nor none.
    int status = walk.any_work_failed ? EXIT_READ_ERROR
                 : any_selected ? EXIT_SELECTED
                 : walk.any_failed ? EXIT_SEARCH_OPEN_FAILED
                                   : EXIT_NONE_SELECTED;
    return tool_end(status);
}
