// The frame: the program name derived from argument 0, the standard
// descriptors, the walk over the table arguments.
#include "fixture.h"
#include "toolframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Three table-driven tests hold the program frame to exact results. The walk test runs real table
// files through walk_begin, walk_next and walk_status, comparing names, warnings, status and open
// descriptors. It and the descriptor test change process-wide state, the working directory and
// descriptors 0 to 2, and put it back themselves.
TEST(MakeProgname, CutsDirectoriesLowersAndStopsAtThePoint)
{
    struct Row { const char *argv0; const char *name; };
    // Both slash kinds separate directories, and only a point after the last one ends the name:
    // "DB.FIND.EXE" gives "db", while "dir.d/dbstruct" keeps "dbstruct".
    const Row rows[] = {
        {"C:\\TOOLS\\DBTALLY.EXE", "dbtally"}, {"C:\\BIN\\DBFIND.EXE", "dbfind"}, {"DBZAP", "dbzap"},
        {"DBFIND", "dbfind"},                  {"DB.FIND.EXE", "db"},            {"./dbtally", "dbtally"},
        {"/usr/bin/dbtally", "dbtally"},       {"a/b\\C/DbPack.x", "dbpack"},     {"dir.d/dbstruct", "dbstruct"},
        {"", ""},                              {"trailing/", ""},                 {"MiXeD_9", "mixed_9"},
    };
    for (const Row &r : rows) {
        // make_progname takes writable characters, so it gets a copy of the literal, which lives
        // until the comparison is done.
        std::string arg = r.argv0;
        EXPECT_STREQ(make_progname(arg.data()), r.name) << r.argv0;
    }
}

static int open_descriptors()
{
    // The iterator's own descriptor is counted too, in every call alike, so differences between
    // two counts stay exact.
    auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<int>(std::distance(begin(entries), end(entries)));
}

// The walk over the table arguments: each table that opens is handed out in
// order and closed before the next opens; the warnings and the status follow
// what became of each.
TEST(TableWalk, HandsOutEachTableThatOpensAndEndsWithItsStatus)
{
    TempDir dir;
    dir.put("a.dbf", people_table());
    dir.put("b.dbf", people_table());
    char argv0[] = "dbtally";
    tool_begin(&TOOL_DBTALLY, argv0);
    enum Work { DONE, FAILED, UNUSABLE };
    struct Row {
        const char *name;
        std::vector<std::string> tables;
        // Indexed by order of handing out, not by argument: in "one missing" the single entry
        // belongs to a.dbf, the second argument.
        std::vector<Work> work;                // for each table handed out
        std::vector<std::string> handed_out;
        std::string err;
        int status;
    } rows[] = {
        {"all done", {"a.dbf", "b.dbf"}, {DONE, DONE}, {"a.dbf", "b.dbf"}, "", EXIT_TABLES_OPENED},
        {"one missing", {"x.dbf", "a.dbf"}, {DONE}, {"a.dbf"}, "dbtally: cannot open `x.dbf'\n", EXIT_TABLES_OPENED},
        {"all missing", {"x.dbf", "y.dbf"}, {}, {}, "dbtally: cannot open `x.dbf'\ndbtally: cannot open `y.dbf'\n",
         EXIT_TALLY_NONE_OPENED},
        {"work failed", {"a.dbf", "b.dbf"}, {FAILED, DONE}, {"a.dbf", "b.dbf"}, "", EXIT_WRITE_ERROR},
        {"unusable", {"a.dbf", "b.dbf"}, {UNUSABLE, DONE}, {"a.dbf", "b.dbf"}, "dbtally: cannot open `a.dbf'\n",
         EXIT_TABLES_OPENED},
    };
    std::string here = std::filesystem::current_path();
    // The rows name tables without a directory, so the walk must run inside the temporary one for
    // them to open.
    std::filesystem::current_path(dir.path);
    for (const Row &r : rows) {
        std::vector<std::string> args = {"dbtally"};
        args.insert(args.end(), r.tables.begin(), r.tables.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        static TABLE_WALK walk;
        // The static walk outlives the row; without this reset, any_work_failed from "work failed"
        // could carry over into "unusable".
        walk = TABLE_WALK{};
        std::vector<std::string> handed_out;
        testing::internal::CaptureStderr();
        // Counted after the capture starts, since the capture holds descriptors of its own until
        // GetCapturedStderr ends it.
        const int descriptors = open_descriptors();
        walk_begin(&walk, static_cast<int>(argv.size()), argv.data(), 1);
        while (DB *db = walk_next(&walk)) {
            // Exactly one more than the baseline: a previous table still open would make it two.
            EXPECT_EQ(open_descriptors(), descriptors + 1) << r.name;
            EXPECT_EQ(walk.db, db);
            handed_out.push_back(walk.name);
            // at() throws if the walk hands out more tables than the row provides for, where plain
            // indexing would read past the end.
            Work work = r.work.at(handed_out.size() - 1);
            if (work == FAILED)
                walk.any_work_failed = true;
            if (work == UNUSABLE)
                walk_unusable(&walk);
        }
        EXPECT_EQ(open_descriptors(), descriptors) << r.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err) << r.name;
        EXPECT_EQ(handed_out, r.handed_out) << r.name;
        EXPECT_EQ(walk_status(&walk), r.status) << r.name;
    }
    std::filesystem::current_path(here);
}

// Descriptors the program was started without, opened where every use fails:
// the others are left as they are.
TEST(StandardDescriptors, ClosedOnesOpenOnDevNullInTheDirectionNoUseTakes)
{
    constexpr int SAVED_ABOVE = 10;
    // Descriptor 0 is opened only for writing, so reads fail; 1 and 2 only for reading, so writes
    // fail.
    const int useless[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1, 2}};
    for (const std::vector<int> &closed : closings) {
        int saved[3];
        struct stat before[3] = {}, after[3] = {};
        int access[3];
        for (int fd = 0; fd < 3; fd++) {
            // The copies get numbers from 10 up, leaving 0 to 2 to the descriptors under test.
            saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, SAVED_ABOVE);
            fstat(fd, &before[fd]);
        }
        for (int fd : closed)
            close(fd);
        tool_open_standard_descriptors();
        for (int fd = 0; fd < 3; fd++) {
            access[fd] = fcntl(fd, F_GETFL) & O_ACCMODE;
            fstat(fd, &after[fd]);
            // Restored before any expectation runs, because a failure report needs working output;
            // the access mode and identity must be taken first, as dup2 replaces the descriptor.
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
        for (int fd = 0; fd < 3; fd++) {
            SCOPED_TRACE("closed " + testing::PrintToString(closed) + ", descriptor " + std::to_string(fd));
            bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            const struct stat &expected = was_closed ? null_device : before[fd];
            // Device and inode together identify the open file.
            EXPECT_EQ(after[fd].st_dev, expected.st_dev);
            EXPECT_EQ(after[fd].st_ino, expected.st_ino);
            if (was_closed) {
                EXPECT_EQ(access[fd], useless[fd]);
            }
        }
    }
}
