// The cost of dbfind's sift, apart from reading: copies a table's file into
// memory, then, block by block as the stream would hold it, copies each
// 4096-byte block into a buffer (as the kernel copies it into the stream's)
// and runs the sift over the whole records lying in it (those that cross
// from one block into the next, one a block, are left out). The time of the
// copies alone is taken off, pass by pass, each pass of the copies alone
// next to one with the sift. Prints, for each string, the records marked
// and the nanoseconds per record, the lower quartile over the passes: the
// difference between a string that is found often and one that is found
// nowhere, over the marks, is what each found record costs the sift.
//
// Exit status: 0 when every string was timed, 1 when the table could not be
// opened or read, 2 for a bad command line.
#include "dbtable.h"
#include "fsearch.h"
#include "search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t BLOCK_BYTES = 4096;     // the reading programs' stream buffer
constexpr std::size_t PAGE_BYTES = 4096;
constexpr std::size_t BUFFER_LEAD = 64;       // where the stream buffer starts in its page
constexpr int DEFAULT_PASSES = 200;

enum { EXIT_TIMED = 0, EXIT_UNREADABLE = 1, EXIT_USAGE = 2 };

struct STRING_TO_TIME {
    std::string bytes;
    bool ignore_case;
};

int usage()
{
    std::fputs("usage: sift_cost [--passes N] TABLE [-i] STRING [[-i] STRING ...]\n", stderr);
    return EXIT_USAGE;
}

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The file's bytes, or false.
bool read_whole(const char *name, std::vector<unsigned char> *bytes)
{
    FILE *f = std::fopen(name, "rb");
    if (!f)
        return false;
    unsigned char chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes->insert(bytes->end(), chunk, chunk + got);
    const bool read = !std::ferror(f);
    std::fclose(f);
    return read;
}

// One pass over the file block by block; with `fs`, the sift runs over each
// block's whole records. Returns the records marked.
long one_pass(const std::vector<unsigned char> &file, const DB *db, unsigned char *buffer, FS_PATTERN *fs,
              SEARCH_MARK *marks)
{
    const std::size_t header = db->header_len, record_len = db->record_len;
    const std::size_t records_end = header + std::size_t(db->record_count) * record_len;
    long marked = 0;
    for (std::size_t block = 0; block < records_end; block += BLOCK_BYTES) {
        const std::size_t held = std::min(BLOCK_BYTES, file.size() - block);
        std::memcpy(buffer, file.data() + block, held);
        if (!fs) {
            asm volatile("" : : "r"(buffer) : "memory");
            continue;
        }
        // The first record that starts in the block, and those after it that end in it.
        const std::size_t first = block <= header ? 0 : (block - header + record_len - 1) / record_len;
        const std::size_t start = header + first * record_len;
        const std::size_t end = std::min(block + held, records_end);
        if (start + record_len > end)
            continue;
        const auto count = static_cast<int32_t>((end - start) / record_len);
        marked += fs_records_sift(db, buffer + (start - block), count, fs, marks);
    }
    return marked;
}

} // namespace

int main(int argc, char **argv)
{
    int passes = DEFAULT_PASSES;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--passes") == 0) {
        passes = std::atoi(argv[arg + 1]);
        arg += 2;
    }
    if (passes < 1 || arg + 1 >= argc)
        return usage();
    const char *table = argv[arg++];
    std::vector<STRING_TO_TIME> strings;
    for (bool fold = false; arg < argc; arg++) {
        if (std::strcmp(argv[arg], "-i") == 0 && !fold) {
            fold = true;
            continue;
        }
        strings.push_back(STRING_TO_TIME{argv[arg], fold});
        fold = false;
    }
    if (strings.empty())
        return usage();

    DB *db = db_open(table);
    std::vector<unsigned char> file;
    if (!db || !read_whole(table, &file)) {
        std::fprintf(stderr, "sift_cost: cannot read %s\n", table);
        if (db)
            db_close(db);
        return EXIT_UNREADABLE;
    }
    const std::size_t header = db->header_len, record_len = db->record_len;
    if (record_len == 0 || file.size() < header + std::size_t(db->record_count) * record_len) {
        std::fprintf(stderr, "sift_cost: %s is shorter than its header says\n", table);
        db_close(db);
        return EXIT_UNREADABLE;
    }
    std::vector<unsigned char> area(2 * PAGE_BYTES + BLOCK_BYTES);
    unsigned char *buffer = area.data() + (PAGE_BYTES - reinterpret_cast<std::uintptr_t>(area.data()) % PAGE_BYTES)
                            + BUFFER_LEAD;
    std::vector<SEARCH_MARK> marks(BLOCK_BYTES);

    std::printf("%s: %ld records of %zu bytes; the lower quartile of %d passes\n", table, long(db->record_count),
                record_len, passes);
    std::printf("| string | records marked | sift ns per record |\n|---|---:|---:|\n");
    for (const STRING_TO_TIME &s : strings) {
        FS_PATTERN fs;
        fs_prepare(&fs, s.bytes.data(), s.bytes.size(), s.ignore_case);
        fs_begin_table(db, &fs);
        std::vector<long long> above_copy;
        long marked = 0;
        for (int p = 0; p < passes; p++) {
            long long t0 = now_ns();
            one_pass(file, db, buffer, nullptr, marks.data());
            long long t1 = now_ns();
            marked = one_pass(file, db, buffer, &fs, marks.data());
            long long t2 = now_ns();
            above_copy.push_back((t2 - t1) - (t1 - t0));
        }
        // The machine this was written on runs in a fast and a slow state
        // that change within seconds; the lower quartile of the pairs is
        // taken in the fast one.
        std::sort(above_copy.begin(), above_copy.end());
        const long long quartile = above_copy[above_copy.size() / 4];
        const double per_record = double(std::max(0LL, quartile)) / double(std::max(1, db->record_count));
        std::printf("| %s%s | %ld | %.2f |\n", s.ignore_case ? "-i " : "", s.bytes.c_str(), marked, per_record);
    }
    db_close(db);
    return EXIT_TIMED;
}
