/*
 * File and system helpers for the tests. They make a private temporary folder that is removed with
 * everything in it, read and write whole files in binary, and list folders in sorted order. They
 * also give file identities and modes, the error code for each Os value on the current system, and
 * the split of a document's header from its stamp.
 */
#include "support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace weavelot::test {

TempDir::TempDir() {
    // As mkdtemp makes it, on every system: a new folder of a random name, for the user alone.
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false when the name is taken, so only a clash tries again; after
    // 101 clashes it throws.
    for (int tries = 0; path_.empty(); ++tries) {
        const fs::path dir = base / ("weavelot-test-" + std::to_string(random()));
        if (fs::create_directory(dir)) {
            // owner_all alone leaves group and others no access.
            fs::permissions(dir, fs::perms::owner_all);
            path_ = dir.u8string();
        } else if (tries == 100) {
            throw std::runtime_error("cannot make a folder in " + base.u8string());
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload is used, so the destructor never throws.
    fs::remove_all(fs::u8path(path_), ignored);
}

std::string TempDir::operator/(const std::string &name) const {
    return SystemPath((fs::u8path(path_) / fs::u8path(name)).u8string());
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checking after the flush catches a failed open as well as a failed write, since the stream
    // stays failed.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ListDir(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(fs::u8path(path)))
        names.push_back(entry.path().filename().u8string());
    // Sorted, since directory_iterator gives no set order.
    std::sort(names.begin(), names.end());
    return names;
}

std::uint64_t FileId(const std::string &path) {
#ifdef _WIN32
    // Zero access with FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too. When the
    // information is unavailable, the expectation fails and the zeroed info gives 0.
    const HANDLE file = CreateFileW(fs::u8path(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    EXPECT_TRUE(known) << path;
    return std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
#else
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
#endif
}

std::error_code SystemReason(Os what) {
#ifdef _WIN32
    const auto windows = [](DWORD code) {
        return std::error_code(static_cast<int>(code), std::system_category());
    };
    const std::error_code reasons[] = {windows(ERROR_FILE_NOT_FOUND), windows(ERROR_PATH_NOT_FOUND),
                                       windows(ERROR_INVALID_HANDLE), windows(ERROR_ACCESS_DENIED),
                                       windows(ERROR_ACCESS_DENIED)};
    // Indexed by the Os value's position, so both tables keep the same five entries in the same
    // order.
    return reasons[static_cast<int>(what)];
#else
    const std::errc reasons[] = {
        std::errc::no_such_file_or_directory, std::errc::no_such_file_or_directory,
        std::errc::bad_file_descriptor, std::errc::bad_file_descriptor, std::errc::is_a_directory};
    return std::make_error_code(reasons[static_cast<int>(what)]);
#endif
}

std::string SystemPath(const std::string &path) {
    return fs::u8path(path).make_preferred().u8string();
}

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    return st.st_mode & 07777;
}

std::tm Moment(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0; all other fields, tm_isdst among them,
    // stay zero.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

namespace {
const std::string kBeforeStamp = "<html><head><title>Tarnwick - Weavelot,   ";
const std::string kAfterStamp = "</title></head><body>\r\n";
} // namespace

const std::string kHeader = kBeforeStamp + "{stamp}" + kAfterStamp;
const std::string kTrailer = "\r\n</body></html>";

// A document that starts with kBeforeStamp and holds kAfterStamp comes back as kHeader followed by
// the rest, with the text between as the stamp. Any other document comes back unchanged with an
// empty stamp.
Stamped TakeStamp(const std::string &doc) {
    std::size_t end = doc.find(kAfterStamp);
    if (doc.compare(0, kBeforeStamp.size(), kBeforeStamp) != 0 || end == std::string::npos)
        return {doc, ""};
    return {kBeforeStamp + "{stamp}" + doc.substr(end),
            doc.substr(kBeforeStamp.size(), end - kBeforeStamp.size())};
}

} // namespace weavelot::test
