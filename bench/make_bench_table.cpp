// Writes the benchmark's table: a deterministic mailing list of people with
// a name, city, street, amount, date and flag, about 5 % of its records
// marked deleted. Prints what it made, one "key value" line each, so that a
// benchmark run can check every count the programs report.
#include "table_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Builds each record in one reused buffer from a seeded generator, counts what the benchmarked
// searches should find in it, and hands the same bytes to the streaming writer. The table is
// created first, because the writer works out the record length that sizes the buffer. FIELDS and
// the spans derived from it give the filling and the checking code the same offsets. The
// generator's state runs through the whole table, so one draw more or less changes the records
// after it. The counts are printed only once the writer has closed the file without error.
constexpr int32_t DEFAULT_RECORDS = 1000000;
constexpr uint64_t SEED = 0x5EEDDB7AB1E5ULL;
constexpr unsigned DELETED_PERCENT = 5;
constexpr BENCH_DATE HEADER_DATE = {124, 1, 15};
constexpr unsigned char DELETED_FLAG = '*';
constexpr unsigned char BLANK = ' ';

// The string that the benchmark's "occurs nowhere" search looks for.
constexpr std::string_view ABSENT_LITERAL = "XYZZY";

// The values index FIELDS and SPANS, so their order must be that of the rows in FIELDS;
// FIELD_COUNT stays last, as it sizes both arrays.
enum FieldIndex { NAME, CITY, STREET, AMOUNT, DATE, FLAG, FIELD_COUNT };

constexpr std::array<BENCH_FIELD, FIELD_COUNT> FIELDS = {{
    {"NAME", 'C', 20, 0},
    {"CITY", 'C', 20, 0},
    {"STREET", 'C', 30, 0},
    {"AMOUNT", 'N', 10, 2},
    {"DATE", 'D', 8, 0},
    {"FLAG", 'L', 1, 0},
}};

// SMITHSON holds SMITH too, so a search for SMITH selects both surnames. The surname opens the
// NAME field, so those that begin with A add to starts_with_a, while a first name such as ANNA
// does not.
constexpr const char *SURNAMES[] = {
    "SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "GARCIA", "MILLER", "DAVIS",
    "RODRIGUEZ", "MARTINEZ", "HERNANDEZ", "LOPEZ", "GONZALEZ", "WILSON", "ANDERSON", "THOMAS",
    "TAYLOR", "MOORE", "JACKSON", "MARTIN", "LEE", "PEREZ", "THOMPSON", "WHITE",
    "HARRIS", "SANCHEZ", "CLARK", "RAMIREZ", "LEWIS", "ROBINSON", "WALKER", "YOUNG",
    "ALLEN", "KING", "WRIGHT", "SCOTT", "TORRES", "NGUYEN", "HILL", "FLORES",
    "GREEN", "ADAMS", "NELSON", "BAKER", "HALL", "RIVERA", "CAMPBELL", "MITCHELL",
    "CARTER", "ROBERTS", "SMITHSON", "O'BRIEN", "MURPHY", "COOK", "ROGERS", "MORGAN",
    "PETERSON", "COOPER", "REED", "BAILEY", "BELL", "GOMEZ", "KELLY", "ALVAREZ",
};

constexpr const char *FIRST_NAMES[] = {
    "JAMES", "MARY", "ROBERT", "PATRICIA", "JOHN", "JENNIFER", "MICHAEL", "LINDA",
    "DAVID", "ELIZABETH", "WILLIAM", "BARBARA", "RICHARD", "SUSAN", "JOSEPH", "JESSICA",
    "THOMAS", "SARAH", "CHARLES", "KAREN", "ANNA", "ALAN", "EMMA", "OSCAR",
};

constexpr const char *CITIES[] = {
    "NEW YORK", "LOS ANGELES", "CHICAGO", "HOUSTON", "PHOENIX", "PHILADELPHIA",
    "SAN ANTONIO", "SAN DIEGO", "DALLAS", "AUSTIN", "JACKSONVILLE", "COLUMBUS",
    "CHARLOTTE", "INDIANAPOLIS", "SEATTLE", "DENVER", "BOSTON", "NASHVILLE",
    "DETROIT", "PORTLAND", "MEMPHIS", "LOUISVILLE", "BALTIMORE", "MILWAUKEE",
    "ALBUQUERQUE", "TUCSON", "FRESNO", "SACRAMENTO", "ATLANTA", "OMAHA",
    "RALEIGH", "MIAMI",
};

// Smithfield and Goldsmith hold smith only in mixed case, so they match the folded search but not
// the plain one for SMITH.
constexpr const char *STREET_NAMES[] = {
    "Oak", "Maple", "Cedar", "Elm", "Pine", "Main", "Church", "Mill",
    "Park", "Washington", "Lake", "Hill", "Walnut", "Spring", "North", "Ridge",
    "Smithfield", "Sunset", "Jackson", "Highland", "Forest", "River", "Goldsmith", "Meadow",
    "Chestnut", "Willow", "Franklin", "Lincoln", "Center", "Jones", "Adams", "Broad",
};

constexpr const char *STREET_KINDS[] = {
    "Street", "Road", "Avenue", "Lane", "Drive", "Court", "Place", "Way",
};

template <typename T, size_t N> constexpr size_t count_of(const T (&)[N]) { return N; }

// splitmix64: small, fast and the same on every platform.
struct RANDOM {
    uint64_t state;
};

uint64_t next_random(RANDOM *r)
{
    // The state moves on by a fixed step and wraps modulo 2^64; the lines below mix a copy, so
    // they do not affect the next draw.
    uint64_t z = (r->state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

unsigned below(RANDOM *r, unsigned bound) { return static_cast<unsigned>(next_random(r) % bound); }

template <size_t N> const char *pick(RANDOM *r, const char *const (&list)[N])
{
    return list[below(r, static_cast<unsigned>(N))];
}

struct FIELD_SPAN {
    size_t offset;   // within the record, flag byte included
    size_t length;
};

// Lays the fields end to end from offset 1, byte 0 being the deletion flag. With the widths above,
// NAME is at 1, CITY at 21, STREET at 41, AMOUNT at 71, DATE at 81 and FLAG at 89, which makes a
// record of 90 bytes; tw_create must arrive at the same length.
std::array<FIELD_SPAN, FIELD_COUNT> field_spans()
{
    std::array<FIELD_SPAN, FIELD_COUNT> spans{};
    size_t at = 1;
    for (size_t i = 0; i < FIELD_COUNT; i++) {
        spans[i] = {at, FIELDS[i].length};
        at += FIELDS[i].length;
    }
    return spans;
}

const std::array<FIELD_SPAN, FIELD_COUNT> SPANS = field_spans();

// Left-aligned text, cut to the field and filled with blanks.
void put_text(unsigned char *record, FieldIndex field, const std::string &text)
{
    const FIELD_SPAN &span = SPANS[field];
    // Blanks go in first because the buffer still holds the previous record: a short city after a
    // long one would otherwise keep the long one's tail.
    memset(record + span.offset, BLANK, span.length);
    memcpy(record + span.offset, text.data(), std::min(text.size(), span.length));
}

// Right-aligned text, as numeric fields are stored.
void put_right(unsigned char *record, FieldIndex field, const std::string &text)
{
    const FIELD_SPAN &span = SPANS[field];
    memset(record + span.offset, BLANK, span.length);
    // The part that fits is placed to end at the field's last byte: 0.05 in the ten bytes of
    // AMOUNT leaves six blanks before it.
    size_t n = std::min(text.size(), span.length);
    memcpy(record + span.offset + span.length - n, text.data(), n);
}

void make_record(RANDOM *r, unsigned char *record)
{
    record[0] = below(r, 100) < DELETED_PERCENT ? DELETED_FLAG : BLANK;
    put_text(record, NAME, std::string(pick(r, SURNAMES)) + " " + pick(r, FIRST_NAMES));
    put_text(record, CITY, pick(r, CITIES));
    put_text(record, STREET, std::to_string(1 + below(r, 9999)) + " " + pick(r, STREET_NAMES) + " " +
                                 pick(r, STREET_KINDS));
    // Whole cents avoid rounding: 1234567 becomes 12345.67 and 5 becomes 0.05. The largest draw
    // gives 99999.99, eight characters, which fit in AMOUNT.
    unsigned cents = below(r, 10000000);
    char amount[32];
    snprintf(amount, sizeof amount, "%u.%02u", cents / 100, cents % 100);
    put_right(record, AMOUNT, amount);
    char date[16];
    snprintf(date, sizeof date, "%04u%02u%02u", 1990 + below(r, 35), 1 + below(r, 12), 1 + below(r, 28));
    put_text(record, DATE, date);
    put_text(record, FLAG, below(r, 2) ? "T" : "F");
}

// The checks below restate, field by field, what each benchmarked search
// selects, so that the benchmark can tell a fast wrong answer.

std::string_view raw_field(const unsigned char *record, size_t field)
{
    return {reinterpret_cast<const char *>(record) + SPANS[field].offset, SPANS[field].length};
}

// Strips trailing blanks only, so a right-aligned AMOUNT keeps its leading ones, and a field of
// nothing but blanks becomes empty. The view points into the record and holds only until the next
// one is made there.
std::string_view trimmed_field(const unsigned char *record, size_t field)
{
    std::string_view v = raw_field(record, field);
    while (!v.empty() && v.back() == ' ')
        v.remove_suffix(1);
    return v;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Tries the needle at each start and folds the text alone, so the needle must already be upper
// case. In "12 Goldsmith Road", SMITH matches at index 7.
bool contains_folded(std::string_view text, std::string_view upper_needle)
{
    for (size_t i = 0; i + upper_needle.size() <= text.size(); i++) {
        size_t k = 0;
        while (k < upper_needle.size() && fold(text[i + k]) == upper_needle[k])
            k++;
        if (k == upper_needle.size())
            return true;
    }
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [0-9][0-9]*\.5 : some digit directly followed by ".5".
bool has_digit_point_five(std::string_view v)
{
    // One digit is enough, since the pattern's repeated digits may be none: 123.50 matches at the
    // 3, and 123.05 does not match. Values under three characters never enter the loop.
    for (size_t i = 0; i + 2 < v.size(); i++)
        if (is_digit(v[i]) && v[i + 1] == '.' && v[i + 2] == '5')
            return true;
    return false;
}

// Stops at the first field that passes, so a record counts once however many of its fields match.
template <typename Test> bool any_field(Test test)
{
    for (size_t f = 0; f < FIELD_COUNT; f++)
        if (test(f))
            return true;
    return false;
}

// The zero initialisers matter: main declares its COUNTS without a value, and count_record only
// adds to it.
struct COUNTS {
    long records = 0;
    long deleted = 0;
    long smith = 0;             // some field holds SMITH
    long smith_folded = 0;      // some field holds smith in any case
    long absent = 0;            // some field holds ABSENT_LITERAL
    long starts_with_a = 0;     // some trimmed value begins with A
    long digit_point_five = 0;  // some trimmed value matches [0-9][0-9]*\.5
    long smith_or_jones = 0;    // some field holds SMITH or JONES
    long live_name_smith = 0;   // not deleted, and NAME holds SMITH
};

// Deleted records take part in every search count except live_name_smith, which also looks at NAME
// alone.
void count_record(const unsigned char *record, COUNTS *c)
{
    c->records++;
    bool deleted = record[0] == DELETED_FLAG;
    c->deleted += deleted;
    // Searching one field at a time keeps a match from starting in one field and ending in the
    // next.
    auto has = [&](std::string_view s) {
        return any_field([&](size_t f) { return raw_field(record, f).find(s) != std::string_view::npos; });
    };
    c->smith += has("SMITH");
    c->absent += has(ABSENT_LITERAL);
    c->smith_or_jones += has("SMITH") || has("JONES");
    c->smith_folded += any_field([&](size_t f) { return contains_folded(raw_field(record, f), "SMITH"); });
    c->starts_with_a += any_field([&](size_t f) { return trimmed_field(record, f).starts_with('A'); });
    c->digit_point_five += any_field([&](size_t f) { return has_digit_point_five(trimmed_field(record, f)); });
    c->live_name_smith += !deleted && raw_field(record, NAME).find("SMITH") != std::string_view::npos;
}

void print_counts(const COUNTS &c, size_t header_len, size_t record_len)
{
    constexpr long long END_OF_FILE_BYTES = 1;
    // Widened before multiplying, as long may have 32 bits. The default million records give 225 +
    // 1000000 * 90 + 1 = 90000226 bytes.
    long long bytes = static_cast<long long>(header_len) + c.records * static_cast<long long>(record_len) +
                      END_OF_FILE_BYTES;
    printf("records %ld\n", c.records);
    printf("deleted %ld\n", c.deleted);
    printf("undeleted %ld\n", c.records - c.deleted);
    printf("bytes %lld\n", bytes);
    printf("header_len %zu\n", header_len);
    printf("record_len %zu\n", record_len);
    printf("absent_literal %.*s\n", static_cast<int>(ABSENT_LITERAL.size()), ABSENT_LITERAL.data());
    printf("absent %ld\n", c.absent);
    printf("smith %ld\n", c.smith);
    printf("smith_folded %ld\n", c.smith_folded);
    printf("starts_with_a %ld\n", c.starts_with_a);
    printf("digit_point_five %ld\n", c.digit_point_five);
    printf("smith_or_jones %ld\n", c.smith_or_jones);
    printf("live_name_smith %ld\n", c.live_name_smith);
}

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: make_bench_table [--records N] file\n");
    exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    long records = DEFAULT_RECORDS;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
            char *end = nullptr;
            records = strtol(argv[++i], &end, 10);
            // Text left after the number, as in 10x, is refused, and the upper limit keeps the
            // cast to int32_t below from changing the value.
            if (*end != '\0' || records < 0 || records > INT32_MAX)
                usage();
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            usage();
        }
    }
    if (!path)
        usage();

    TABLE_WRITER writer{};
    if (!tw_create(&writer, path, FIELDS.data(), FIELDS.size(), static_cast<int32_t>(records), HEADER_DATE)) {
        fprintf(stderr, "make_bench_table: cannot create %s\n", path);
        return 2;
    }
    RANDOM random{SEED};
    std::string record(tw_record_len(&writer), ' ');
    auto *bytes = reinterpret_cast<unsigned char *>(record.data());
    COUNTS counts;
    for (long i = 0; i < records; i++) {
        make_record(&random, bytes);
        count_record(bytes, &counts);
        tw_append(&writer, bytes);
    }
    // tw_append returns nothing, so a write that failed during the loop comes to light here.
    if (!tw_finish(&writer)) {
        fprintf(stderr, "make_bench_table: cannot write %s\n", path);
        return 2;
    }
    print_counts(counts, tw_header_len(&writer), tw_record_len(&writer));
    return 0;
}
