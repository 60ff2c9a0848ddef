// The program name derived from argument 0, and the standard descriptors.
#include "toolframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TEST(MakeProgname, CutsDirectoriesLowersAndStopsAtThePoint)
{
    struct Row { const char *argv0; const char *name; };
    const Row rows[] = {
        {"C:\\TOOLS\\DBTALLY.EXE", "dbtally"}, {"C:\\BIN\\DBFIND.EXE", "dbfind"}, {"DBZAP", "dbzap"},
        {"DBFIND", "dbfind"},                  {"DB.FIND.EXE", "db"},            {"./dbtally", "dbtally"},
        {"/usr/bin/dbtally", "dbtally"},       {"a/b\\C/DbPack.x", "dbpack"},     {"dir.d/dbstruct", "dbstruct"},
        {"", ""},                              {"trailing/", ""},                 {"MiXeD_9", "mixed_9"},
    };
    for (const Row &r : rows) {
        std::string arg = r.argv0;
        EXPECT_STREQ(make_progname(arg.data()), r.name) << r.argv0;
    }
}

// Descriptors the program was started without, opened where every use fails:
// the others are left as they are.
TEST(StandardDescriptors, ClosedOnesOpenOnDevNullInTheDirectionNoUseTakes)
{
    constexpr int SAVED_ABOVE = 10;
    const int useless[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1, 2}};
    for (const std::vector<int> &closed : closings) {
        int saved[3];
        struct stat before[3] = {}, after[3] = {};
        int access[3];
        for (int fd = 0; fd < 3; fd++) {
            saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, SAVED_ABOVE);
            fstat(fd, &before[fd]);
        }
        for (int fd : closed)
            close(fd);
        tool_open_standard_descriptors();
        for (int fd = 0; fd < 3; fd++) {
            access[fd] = fcntl(fd, F_GETFL) & O_ACCMODE;
            fstat(fd, &after[fd]);
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
        for (int fd = 0; fd < 3; fd++) {
            SCOPED_TRACE("closed " + testing::PrintToString(closed) + ", descriptor " + std::to_string(fd));
            bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            const struct stat &expected = was_closed ? null_device : before[fd];
            EXPECT_EQ(after[fd].st_dev, expected.st_dev);
            EXPECT_EQ(after[fd].st_ino, expected.st_ino);
            if (was_closed) {
                EXPECT_EQ(access[fd], useless[fd]);
            }
        }
    }
}
