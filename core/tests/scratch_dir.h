// A test's own folder under the system's temporary one: its name and the
// process id, so that two builds running their suites at once (a sanitizer
// build beside the main one) never share one.
#ifndef KR_TEST_SCRATCH_DIR_H
#define KR_TEST_SCRATCH_DIR_H

#include <unistd.h>

#include <filesystem>
#include <string>

namespace kr_test {

// temp/NAME.PID, emptied.
inline std::filesystem::path fresh_scratch_dir(const std::string &name)
{
    const std::filesystem::path p =
        std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

} // namespace kr_test

#endif
