// Writes the pages that both systems' mergers are given to show they write the same bytes: every
// hand-worked page, and the pages of every seed of the fuzzer's corpus, one file each.
//   weavelot-test-pages DIR CORPUS
#include <cstdio>
#include <filesystem>
#include <string>

#include "differential.h"
#include "pages.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace weavelot;

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: weavelot-test-pages DIR CORPUS\n");
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    for (const test::PageCase &c : test::HandWorkedPages())
        test::WriteFile((dir / (std::string(c.name) + ".htm")).u8string(), c.page);
    for (const auto &seed : fs::directory_iterator(argv[2])) {
        const model::MergeCase merge = model::DecodeCase(test::ReadFile(seed.path().u8string()));
        for (std::size_t i = 0; i < merge.pages.size(); ++i)
            test::WriteFile(
                (dir / (seed.path().filename().u8string() + "-" + std::to_string(i) + ".htm"))
                    .u8string(),
                merge.pages[i]);
    }
    return 0;
}
