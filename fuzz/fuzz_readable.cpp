// Merges each input's pages readably, then a page of its own, and stops where the merge fails or
// where that last page is not in the document as its own element with its own text: whatever a
// page leaves open must be closed before the next.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "differential.h"
#include "html.h"
#include <weavelot/merge.h>

namespace {

// Ui answers the merge's prompts without a user. Saving always goes to the fixed output path, only
// the Bookmarks question gets a yes, and opening in the shell does nothing.
class Ui : public weavelot::MergeUi {
public:
    explicit Ui(std::string output) : output_(std::move(output)) {}
    std::optional<std::string> SaveDialog() override { return output_; }
    bool ConfirmBox(weavelot::Question question) override {
        return question == weavelot::Question::Bookmarks;
    }
    void OpenInShell(const std::string &) override {}

private:
    std::string output_;
};

// Finds the last page's wrapper and what follows it.
class Finder : public weavelot::html::Handler {
public:
    explicit Finder(std::string wrapper) : wrapper_(std::move(wrapper)) {}
    void Text(std::string_view bytes) override {
        if (inside_)
            text += bytes;
    }
    // The close is checked before the open, so the first closing div after the wrapper ends it.
    // Text is collected only in between.
    void TagSeen(const weavelot::html::Tag &tag) override {
        if (inside_ && tag.end && tag.name == "div")
            inside_ = false;
        for (const auto &a : tag.attributes)
            if (!tag.end && tag.name == "div" && a.name == "id" && a.value == wrapper_)
                found = inside_ = true;
    }
    // Comments, doctypes and long tags add nothing to the collected text.
    void Markup(weavelot::html::Open, std::string_view, bool) override {}
    void LongTag(bool, const std::string &, std::string_view, bool) override {}

    bool found = false;
    std::string text;

private:
    std::string wrapper_;
    bool inside_ = false;
};

// The folder is made once per process with mkdtemp and reused by every input, whose files
// overwrite the last run's. The process aborts if the folder cannot be made.
const std::string &Folder() {
    static const std::string folder = [] {
        std::string name =
            (std::filesystem::temp_directory_path() / "weavelot-fuzz-readable-XXXXXX").string();
        if (!mkdtemp(name.data()))
            std::abort();
        return name;
    }();
    return folder;
}

void Write(const std::string &path, const std::string &bytes) {
    // trunc keeps a shorter page from leaving bytes of an earlier run's longer one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const weavelot::model::MergeCase merge =
        weavelot::model::DecodeCase(std::string_view(reinterpret_cast<const char *>(data), size));
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < merge.pages.size(); ++i) {
        pages.push_back(Folder() + "/page" + std::to_string(i) + ".html");
        Write(pages.back(), merge.pages[i]);
    }
    // The extra page has known text, so its part of the document can be found and checked.
    pages.push_back(Folder() + "/last.html");
    Write(pages.back(), "<body>the last page</body>");
    Ui ui(Folder() + "/all.htm");
    weavelot::MergeOptions options;
    options.readable = true;
    const weavelot::MergeResult result =
        weavelot::MergeFiles(ui, pages, weavelot::LocalTime, options);
    if (result.status != weavelot::MergeStatus::Written) {
        std::fprintf(stderr, "the readable merge did not write its document\n");
        std::abort();
    }
    // The wrapper's id is "w" and the last page's index. With two decoded pages, three are merged
    // and the finder looks for "w2".
    Finder finder("w" + std::to_string(pages.size() - 1));
    weavelot::html::Tokenizer tokenizer(finder);
    tokenizer.Feed(Read(Folder() + "/all.htm"));
    tokenizer.Finish();
    // This fails when the wrapper is missing or its text is not exactly the page's, as when an
    // element left open by an earlier page takes it in.
    if (!finder.found || finder.text != "the last page") {
        std::fprintf(stderr, "a page swallowed the next: %s, text \"%s\"\n",
                     finder.found ? "its part" : "no part", finder.text.c_str());
        std::abort();
    }
    return 0;
}
