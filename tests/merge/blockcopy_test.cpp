// Which block copy the body copy uses: the processor's fastest, or the one WEAVELOT_BLOCK_COPY
// names. The choice of the process itself is checked as ctest runs this suite: once without the
// variable and once (the *.portable cases) with the portable copy forced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "blockcopy.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace weavelot::detail {
namespace {

std::vector<std::string> Names(const std::vector<NamedBlockCopy> &copies) {
    std::vector<std::string> names;
    for (const NamedBlockCopy &copy : copies)
        names.emplace_back(copy.name);
    return names;
}

TEST(BlockCopyTest, ListsTheCopiesAProcessorRuns) {
    EXPECT_EQ(Names(BlockCopies(false)), std::vector<std::string>{"portable"});
#if defined(__x86_64__)
    EXPECT_EQ(Names(BlockCopies(true)), (std::vector<std::string>{"portable", "avx2"}));
#else
    EXPECT_EQ(Names(BlockCopies(true)), std::vector<std::string>{"portable"});
#endif
    EXPECT_EQ(BlockCopies(false).front().copy, &CopyPortable);
}

#if defined(__x86_64__) && defined(__linux__)
TEST(BlockCopyTest, FindsAvx2AsTheKernelDoes) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool listed = false;
    while (std::getline(cpuinfo, line))
        if (line.rfind("flags", 0) == 0)
            listed = (line + " ").find(" avx2 ") != std::string::npos;
    EXPECT_EQ(HasAvx2(), listed);
}
#elif defined(__x86_64__) && defined(_WIN32)
TEST(BlockCopyTest, FindsAvx2AsTheSystemDoes) {
    EXPECT_EQ(HasAvx2(),
              static_cast<bool>(IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE)));
}
#endif

TEST(BlockCopyTest, ChoosesByNameAndProcessor) {
    const std::string fastest = BlockCopies(true).back().name; // avx2 where the build has it
    const struct {
        const char *name; // WEAVELOT_BLOCK_COPY, null when unset
        bool avx2;
        std::string chosen;
    } cases[] = {
        {nullptr, true, fastest},
        {nullptr, false, "portable"},
        {"portable", true, "portable"},
        {"portable", false, "portable"},
        {"avx2", true, fastest},
        {"avx2", false, "portable"}, // not run where it would crash: the fastest that runs
        {"", true, fastest},
        {"AVX2", true, fastest}, // names are exact
        {"portable ", true, fastest},
        {"sse9", true, fastest},
        {"sse9", false, "portable"},
    };
    for (const auto &c : cases) {
        const std::string name = c.name ? c.name : "(unset)";
        const NamedBlockCopy chosen = Choose(c.name, c.avx2);
        EXPECT_EQ(chosen.name, c.chosen) << name << ", avx2 " << c.avx2;
        // The function is the one of that name.
        for (const NamedBlockCopy &copy : BlockCopies(true)) {
            if (copy.name == c.chosen) {
                EXPECT_EQ(chosen.copy, copy.copy) << name << ", avx2 " << c.avx2;
            }
        }
    }
}

TEST(BlockCopyTest, TheProcessUsesWhatItsEnvironmentNames) {
    const char *forced = std::getenv("WEAVELOT_BLOCK_COPY");
    const NamedBlockCopy &chosen = ChosenBlockCopy();
    if (!forced) {
        EXPECT_STREQ(chosen.name, HasAvx2() ? "avx2" : "portable");
    } else if (std::string(forced) == "portable") {
        EXPECT_STREQ(chosen.name, "portable");
        EXPECT_EQ(chosen.copy, &CopyPortable);
    } else {
        GTEST_SKIP() << "WEAVELOT_BLOCK_COPY=" << forced << " is for other suites";
    }
    EXPECT_EQ(&ChosenBlockCopy(), &chosen) << "chosen once";
}

} // namespace
} // namespace weavelot::detail
