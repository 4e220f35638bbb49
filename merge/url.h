// URLs as the readable document needs them: a page's own file: URL, a reference in it resolved
// after the WHATWG URL standard, and written again relative to the document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weavelot::url {

/// Whether paths are Windows' (drive letters, "\", UNC) by default.
constexpr bool kWindowsPaths =
#ifdef _WIN32
    true;
#else
    false;
#endif

/// The file: URL of an absolute path (UTF-8): "/a b/c.htm" gives "file:///a%20b/c.htm"; on
/// Windows "C:\a\c.htm" gives "file:///C:/a/c.htm" and "\\server\share\c.htm"
/// "file://server/share/c.htm". `windows` chooses the path rules (the system's by default).
/// An empty string for a path that is not absolute, or whose server name is not ASCII.
std::string FromPath(const std::string &absolute, bool windows = kWindowsPaths);
/// The absolute path a file: URL names (percent-decoded; query and fragment ignored), or nothing
/// for another scheme or for a URL that does not name a local file.
std::optional<std::string> ToPath(const std::string &url, bool windows = kWindowsPaths);

/// `reference` (an attribute's value, with character references decoded) parsed against `base`
/// (an absolute URL) as the URL standard does: leading and trailing C0 controls and spaces
/// removed, tabs and newlines removed, "\" as "/" for special schemes, dot segments, percent-
/// encoding of each component's set, "file:" quirks (drive letters, "C|", hosts). The result is
/// serialised; nothing when it does not parse. A host that is not ASCII after percent-decoding
/// (which would need IDNA) does not parse in a special URL.
std::optional<std::string> Resolve(std::string_view reference, const std::string &base);

/// Whether a reference is left as it stands in the readable document: empty, only a fragment
/// ("#x"), or of a scheme other than file: (http:, https:, data:, javascript:, mailto:, ...).
bool StaysAsItIs(std::string_view reference);

/// An absolute URL split at its fragment: the part before "#" and the fragment without "#"
/// (nothing when there is no "#").
std::pair<std::string, std::optional<std::string>> SplitFragment(const std::string &url);

/// The shortest relative URL that leads from a document in folder `from` (a file: URL ending in
/// "/"; one that does not stands for its folder) to `target` (a file: URL), query and fragment
/// kept: "../img/a.png". Nothing when no relative URL can (another host, another drive).
std::optional<std::string> Relative(const std::string &target, const std::string &from);

/// The begin and end (byte offsets) of every URL in a srcset attribute's value, after the HTML
/// standard's parsing of image candidate strings. Descriptors are skipped, not judged: the URL
/// of a candidate that a browser drops for its descriptors is listed too.
std::vector<std::pair<std::size_t, std::size_t>> SrcsetUrls(std::string_view srcset);

} // namespace weavelot::url
