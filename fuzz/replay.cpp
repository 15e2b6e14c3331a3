// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Runs the fuzzer's check over saved inputs, with any compiler and no
// libFuzzer, so that ctest replays the seed corpus and every finding added
// to it:
//
//   chunk_replay FILE-OR-FOLDER...
//
// The check aborts on the first input whose result differs from the
// reference; each input is named before it runs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main(int argc, char **argv)
{
    std::set<std::filesystem::path> inputs;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path given = argv[i];
        if (std::filesystem::is_directory(given)) {
            for (const auto &entry : std::filesystem::directory_iterator(given))
                if (entry.is_regular_file())
                    inputs.insert(entry.path());
        } else {
            inputs.insert(given);
        }
    }
    if (inputs.empty()) {
        (void)std::fprintf(stderr, "%s: no inputs\n", argv[0]);
        return 2;
    }
    for (const auto &input : inputs) {
        (void)std::printf("%s\n", input.c_str());
        (void)std::fflush(stdout);
        std::ifstream file(input, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.eof() && file.fail()) {
            (void)std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    (void)std::printf("%zu inputs, each as the reference parses it\n", inputs.size());
    return 0;
}
