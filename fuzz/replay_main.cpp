// Driver for a fuzz target built without libFuzzer (any compiler, the
// release flags of the library): runs LLVMFuzzerTestOneInput once on every
// file named on the command line (a directory stands for the files in it),
// then on N generated inputs when -random=N is given.  Stops at the first
// failure, as the target aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

void run_file(const std::filesystem::path &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        std::exit(2);
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)),
                                  std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", path.string().c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long files = 0, generated = 0;
    for (int a = 1; a < argc; ++a) {
        if (std::strncmp(argv[a], "-random=", 8) == 0) {
            generated = std::strtoul(argv[a] + 8, nullptr, 10);
            continue;
        }
        const std::filesystem::path p(argv[a]);
        if (std::filesystem::is_directory(p)) {
            for (const auto &entry : std::filesystem::directory_iterator(p))
                if (entry.is_regular_file()) {
                    run_file(entry.path());
                    ++files;
                }
        } else {
            run_file(p);
            ++files;
        }
    }
    // Generated inputs: lengths 1 to 512, bytes from a fixed generator.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    std::vector<std::uint8_t> buf;
    for (unsigned long i = 0; i < generated; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        buf.resize(1 + state % 512);
        for (std::uint8_t &b : buf) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            b = static_cast<std::uint8_t>(state >> 56);
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("%s: %lu files and %lu generated inputs passed\n", argv[0], files, generated);
    return 0;
}
