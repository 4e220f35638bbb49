// Resolves each input against one of a few bases (its first byte chooses) and stops where a
// result does not parse to itself, where a path and its file: URL do not lead back to each
// other, or where a relative URL does not lead back to its target.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url.h"

namespace {

const char *const kBases[] = {
    "file:///home/u/notes/page.htm",
    "file:///C:/Users/u/page.htm",
    "file://srv/share/d/page.htm",
    "file:///",
    "http://example.org/foo/bar",
    "non-spec:/a/b",
    "data:text/plain,x",
};

[[noreturn]] void Fail(const char *what, const std::string &url) {
    std::fprintf(stderr, "url: %s: %s\n", what, url.c_str());
    std::abort();
}

// The file a file: URL names, with its query and fragment (the URL percent-decoded where it
// names none), the drive letter in either case.
std::string Names(std::string link) {
    if (link.size() > 9 && link.compare(0, 8, "file:///") == 0 && link[9] == ':')
        link[8] = static_cast<char>(link[8] | 0x20);
    auto path = weavelot::url::ToPath(link, false);
    if (!path)
        path = weavelot::url::ToPath(link, true);
    if (!path) {
        std::string decoded;
        for (std::size_t i = 0; i < link.size(); ++i) {
            if (link[i] == '%' && i + 2 < link.size() &&
                std::isxdigit(static_cast<unsigned char>(link[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(link[i + 2]))) {
                decoded += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += link[i];
            }
        }
        return decoded;
    }
    const std::size_t rest = link.find_first_of("?#");
    return *path + (rest == std::string::npos ? "" : link.substr(rest));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    namespace url = weavelot::url;
    if (size == 0)
        return 0;
    const std::string base = kBases[data[0] % (sizeof kBases / sizeof *kBases)];
    const std::string_view reference(reinterpret_cast<const char *>(data) + 1, size - 1);
    url::StaysAsItIs(reference);
    url::SrcsetUrls(reference);
    const auto resolved = url::Resolve(reference, base);
    if (!resolved)
        return 0;
    if (url::Resolve(*resolved, base) != resolved)
        Fail("does not parse to itself", *resolved);
    for (const bool windows : {false, true}) {
        const auto path = url::ToPath(*resolved, windows);
        if (path && url::ToPath(url::FromPath(*path, windows), windows) != path)
            Fail(windows ? "Windows path does not lead back" : "path does not lead back",
                 *resolved);
    }
    if (const auto relative = url::Relative(*resolved, base)) {
        const auto back = url::Resolve(*relative, base);
        if (!back || Names(*back) != Names(*resolved))
            Fail(("relative URL " + *relative + " leads elsewhere from").c_str(), *resolved);
    }
    return 0;
}
