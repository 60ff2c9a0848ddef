// What the tests of the scan and of its callers share: the bytes as the
// scan compares them, and the scan's paths. A suite whose fixture derives from
// ScanPathTest, instantiated with
//   INSTANTIATE_TEST_SUITE_P(EveryPath, Suite, ::testing::ValuesIn(EVERY_SCAN_PATH), scan_path_name);
// runs each of its tests once on each path, every scan the test prepares
// taking that path; a path the processor lacks is skipped, and shown so.
#ifndef SCAN_SUPPORT_H
#define SCAN_SUPPORT_H

#include "scan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// The bytes as the matchers compare them: case-folded under fold.
inline std::string folded(std::string s, bool fold)
{
    if (fold)
        for (char &c : s)
            c = static_cast<char>(case_fold_table[static_cast<unsigned char>(c)]);
    return s;
}

inline constexpr SCAN_PATH EVERY_SCAN_PATH[] = {SCAN_PATH_WIDE, SCAN_PATH_BLOCKS16, SCAN_PATH_WORDS};

inline std::string scan_path_name(const ::testing::TestParamInfo<SCAN_PATH> &info)
{
    switch (info.param) {
    case SCAN_PATH_WIDE: return "Wide";
    case SCAN_PATH_BLOCKS16: return "Blocks16";
    case SCAN_PATH_WORDS: return "Words";
    }
    return "Unknown";
}

// As the tests show a path they ran on.
inline void PrintTo(SCAN_PATH path, std::ostream *out)
{
    *out << scan_path_name({path, 0});
}

class ScanPathTest : public ::testing::TestWithParam<SCAN_PATH> {
protected:
    void SetUp() override
    {
        if (!scan_set_path(GetParam()))
            GTEST_SKIP() << "the processor has no " << scan_path_name({GetParam(), 0}) << " path";
    }
    void TearDown() override { scan_set_path(scan_offered_path()); }
};

#endif
