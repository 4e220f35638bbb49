#include <weavelot/merge.h>

namespace weavelot {

PathRules PathRules::Posix() {
    PathRules rules;
    rules.delimiters = "/";
    return rules;
}

PathRules PathRules::Windows(const std::string &leadByteSet) {
    PathRules rules;
    rules.delimiters = "\\:";
    for (unsigned char c : leadByteSet)
        rules.leadBytes[c] = true;
    return rules;
}

PathRules PathRules::Native() {
#ifdef _WIN32
    return Windows();
#else
    return Posix();
#endif
}

namespace {

// Where the file name starts, and where its extension's "." stands (npos if none). The byte after
// a lead byte belongs to the same character, so it is never a delimiter.
struct NameParts {
    std::size_t name = 0;
    std::size_t dot = std::string::npos;
};

NameParts Split(const std::string &path, const PathRules &rules) {
    NameParts parts;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = path[i];
        if (rules.leadBytes[c]) {
            ++i;
        } else if (rules.delimiters.find(static_cast<char>(c)) != std::string::npos) {
            parts.name = i + 1;
            parts.dot = std::string::npos;
        } else if (c == '.') {
            parts.dot = i;
        }
    }
    return parts;
}

} // namespace

std::string OutputPath(const std::string &chosen, const PathRules &rules) {
    const NameParts parts = Split(chosen, rules);
    return chosen.substr(0, parts.dot) + ".htm";
}

std::string DisplayName(const std::string &path, const PathRules &rules) {
    return path.substr(Split(path, rules).name);
}

} // namespace weavelot
