// Runs a fuzz target once on every file of the given corpus folders (or on the given files), as libFuzzer does with
// its corpus before it starts mutating, so that an ordinary build replays the committed corpus under CTest.
// A failed property aborts; the last input named on stdout is the one that broke it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool collect(const fs::path& argument, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_regular_file(argument, error)) {
        inputs.push_back(argument);
        return true;
    }
    if (!fs::is_directory(argument, error)) {
        std::fprintf(stderr, "fuzz replay: %s is neither a file nor a folder\n", argument.c_str());
        return false;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(argument, error)) {
        if (entry.is_regular_file(error)) {
            inputs.push_back(entry.path());
        }
    }
    if (error) {
        std::fprintf(stderr, "fuzz replay: cannot list %s: %s\n", argument.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

bool replay(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (!file || error) {
        std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
        return false;
    }
    // Exactly as large as the input, like libFuzzer's copy, so that ASan sees a read past its end.
    const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size]);
    if (!file.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(size))) {
        std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::printf("%s (%ju bytes)\n", path.c_str(), size);
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(data.get(), static_cast<std::size_t>(size));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) {
            return 1;
        }
    }
    // An empty corpus would pass without testing anything.
    if (inputs.empty()) {
        std::fprintf(stderr, "fuzz replay: no inputs\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        if (!replay(input)) {
            return 1;
        }
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
