// The programs on a sparse table larger than 4 GiB: records on both sides of
// the 4 GiB mark are found, counted and numbered right, and a zap of it
// writes the header alone.
#include "fixture.h"
#include "run.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Records of nearly the largest length, just enough of them to pass 4 GiB.
constexpr uint16_t RECORD_LEN = 65535;
constexpr int32_t RECORDS = 65600;
constexpr off_t FOUR_GIB = off_t(1) << 32;
// The table lies on a tmpfs of this size, where holes read back without
// filling the page cache (an ordinary directory where none can be mounted).
constexpr size_t SMALL_FS_SIZE = 16 << 20;

struct Marked {
    int32_t number;
    std::string name;
    char flag;
};

// The file's length and the bytes at the given places: what the readers must
// leave as it is (the file is too large to compare whole).
std::string sample(const std::string &path, const std::vector<off_t> &places, size_t length)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "cannot open";
    std::string bytes = std::to_string(lseek(fd, 0, SEEK_END)) + ":";
    for (off_t at : places) {
        std::string block(length, '\0');
        ssize_t got = pread(fd, block.data(), length, at);
        block.resize(got > 0 ? size_t(got) : 0);
        bytes += block;
    }
    close(fd);
    return bytes;
}

TEST(Huge, TablePastFourGigabytes)
{
    MountedDir dir(SMALL_FS_SIZE);
    TableLayout layout = table_of({{"NAME", 'C', 250}});
    layout.record_len = RECORD_LEN;
    layout.record_count = RECORDS;
    const std::string path = dir.file("big.dbf");
    write_file(path, layout.bytes());

    auto offset = [&](int32_t r) { return off_t(layout.default_header_len()) + off_t(r - 1) * RECORD_LEN; };
    int32_t straddling = 1;
    while (offset(straddling + 1) < FOUR_GIB)
        straddling++;
    ASSERT_LT(offset(straddling), FOUR_GIB);
    ASSERT_GT(offset(straddling) + RECORD_LEN, FOUR_GIB);
    // All the other records are holes: zero bytes, so a flag that is not '*'.
    const std::vector<Marked> marked = {
        {1, "FIRST", ' '},
        {straddling, "GONE1", '*'},
        {straddling + 1, "GONE2", '*'},
        {RECORDS - 10, "GONE3", '*'},
        {RECORDS, "LAST", ' '},
    };
    {
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, offset(RECORDS + 1)), 0);
        for (const Marked &m : marked) {
            TableLayout one = table_of(layout.fields);
            one.add({m.name}, m.flag);
            const std::string &record = one.records[0];
            ASSERT_EQ(pwrite(fd, record.data(), record.size(), offset(m.number)), ssize_t(record.size()));
        }
        close(fd);
    }
    std::vector<off_t> places = {0};
    for (const Marked &m : marked)
        places.push_back(offset(m.number));
    const std::string before = sample(path, places, RECORD_LEN);
    RunOptions here = in_dir(dir.path);

    RunResult r = run_program("dbtally", {"big.dbf"}, here);
    EXPECT_EQ(r.out, "big.dbf:       65600  (65597)\n");
    EXPECT_EQ(r.status, 0);

    // Every record is read whole: the empty string occurs in each.
    r = run_program("dbfind", {"-c", "", "big.dbf"}, here);
    EXPECT_EQ(r.out, "big.dbf: 65600\n");
    EXPECT_EQ(r.status, 0);

    r = run_program("dbregex", {"^[FGL]", "big.dbf"}, here);
    std::string listed;
    for (const Marked &m : marked)
        listed += "big.dbf(" + std::to_string(m.number) + ")= " + m.name + "\n";
    EXPECT_EQ(r.out, listed);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sample(path, places, RECORD_LEN), before);

    // A zap reads and writes the header alone.
    auto zapped_on = [&](const struct tm &day) {
        TableLayout zapped = layout;
        zapped.record_count.reset();
        zapped.year = static_cast<unsigned char>(day.tm_year);
        zapped.month = static_cast<unsigned char>(day.tm_mon + 1);
        zapped.day = static_cast<unsigned char>(day.tm_mday);
        return zapped.bytes();
    };
    struct tm day_before = local_today();
    r = run_program("dbzap", {"-s", "big.dbf"}, here);
    struct tm day_after = local_today();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string bytes = read_file(path);
    if (bytes != zapped_on(day_before)) {
        EXPECT_EQ(bytes, zapped_on(day_after));
    }
}

} // namespace
