// The program name derived from argument 0.
#include "toolframe.h"

#include <gtest/gtest.h>

#include <string>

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
