// Raw recorder files of a short synthetic night (6 files of 300 bins, no
// noise) for the tests that read them back: each test writes them to a
// fresh folder of its own under the system's temporary directory, named
// after the test (suite and name, so no two tests share one), and removed
// afterwards.
#ifndef KR_TEST_NIGHT_FILES_H
#define KR_TEST_NIGHT_FILES_H

#include "input/licel.h"
#include "synthetic_night.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kr_test {

class NightFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kr_test::fresh_scratch_dir("kr-night-" + std::string(info->test_suite_name()) + "-" +
                                          info->name());
        night_.count = 6;
        night_.bins = 300;
        night_.noise = false;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // File i of the night, changed by `edit`, written under `name`.
    std::string write(uint32_t i, const std::string &name, void (*edit)(kr::LicelFile &) = nullptr)
    {
        kr::LicelFile f = kr::synthetic_night_file(night_, i);
        if (edit)
            edit(f);
        const std::string path = (dir_ / name).string();
        kr::write_licel_file(path, f);
        return path;
    }

    std::filesystem::path dir_;
    kr::NightOptions night_;
};

} // namespace kr_test

#endif
