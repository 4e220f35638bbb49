// What windows_files_test runs as a process of its own:
//   windows_merge_helper stop READY OUTPUT PAGE...
//     merges the pages into OUTPUT and stops after the first page, once it has made READY, until
//     it is ended from outside;
//   windows_merge_helper streams RESULT
//     closes its standard descriptors, reserves them, and writes to RESULT the descriptor that a
//     file opened next gets, and whether writing to standard output fails.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

#include <weavelot/merge.h>

namespace {

class StoppingUi : public weavelot::MergeUi {
public:
    StoppingUi(std::string output, std::string ready)
        : output_(std::move(output)), ready_(std::move(ready)) {}
    std::optional<std::string> SaveDialog() override { return output_; }
    bool ConfirmBox(weavelot::Question) override { return false; }
    void OpenInShell(const std::string &) override {}
    bool Progress(std::size_t done, std::size_t, const std::string &) override {
        if (done == 1) {
            if (FILE *ready = std::fopen(ready_.c_str(), "w"))
                std::fclose(ready);
            Sleep(INFINITE);
        }
        return true;
    }

private:
    std::string output_, ready_;
};

} // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "stop") == 0) {
        StoppingUi ui(argv[3], argv[2]);
        weavelot::MergeFiles(ui, std::vector<std::string>(argv + 4, argv + argc));
        return 3; // not reached while the merge stops
    }
    if (argc == 3 && std::strcmp(argv[1], "streams") == 0) {
        for (int fd = 0; fd <= 2; ++fd)
            _close(fd);
        weavelot::ReserveStandardStreams();
        const int opened = _open(argv[2], _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
        const bool writes = _write(1, "x", 1) == 1;
        const std::string result = std::to_string(opened) + (writes ? " writes" : " fails");
        return _write(opened, result.data(), static_cast<unsigned>(result.size())) ==
                       static_cast<int>(result.size())
                   ? 0
                   : 1;
    }
    return 2;
}
