#include "support.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace weavelot::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "weavelot-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ListDir(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

namespace {
const std::string kBeforeStamp = "<html><head><title>Tarnwick - Weavelot,   ";
const std::string kAfterStamp = "</title></head><body>\r\n";
} // namespace

const std::string kHeader = kBeforeStamp + "{stamp}" + kAfterStamp;
const std::string kTrailer = "\r\n</body></html>";

Stamped TakeStamp(const std::string &doc) {
    std::size_t end = doc.find(kAfterStamp);
    if (doc.compare(0, kBeforeStamp.size(), kBeforeStamp) != 0 || end == std::string::npos)
        return {doc, ""};
    return {kBeforeStamp + "{stamp}" + doc.substr(end),
            doc.substr(kBeforeStamp.size(), end - kBeforeStamp.size())};
}

} // namespace weavelot::test
