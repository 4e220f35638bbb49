/*
 * Writes the fixed HTML that surrounds the merged pages: the header first, then one bookmark link
 * per page, a separator before each page's body, and the trailer last. The anchors named "a" plus
 * a number tie each bookmark to its separator.
 */
#include "document.h"

namespace weavelot {

void WriteHeader(TextWriter &out, const std::string &timestamp, bool utf8) {
    out.Write(std::string("<html><head>") + (utf8 ? "<meta charset=\"utf-8\">" : "") +
              "<title>Tarnwick - Weavelot,   " + timestamp + "</title></head><body>\n");
}

void WriteBookmarks(TextWriter &out, const std::vector<std::string> &names) {
    // The index i becomes the anchor number, so page i's separator must be written with number i
    // for its link to land.
    for (std::size_t i = 0; i < names.size(); ++i)
        out.Write("  <li><a href=\"#a" + std::to_string(i) + "\"><b>" + names[i] +
                  "</b></a></li>\n");
}

void WriteSeparator(TextWriter &out, bool bookmarks, bool lines, const std::string &name,
                    std::size_t number) {
    const std::string anchor = "<a name=\"a" + std::to_string(number) + "\"></a>";
    const std::string title = "<hr><p align=center><b><big>" + name + "</big></b></p><hr>";
    if (bookmarks && lines)
        out.Write("\n\n" + title + anchor + "\n\n");
    else if (bookmarks)
        out.Write("\n\n" + anchor + "\n\n");
    else if (lines)
        out.Write("\n\n" + title + "\n\n");
    else
        out.Write("\n\n<p align=center></p>\n\n");
}

void WriteTrailer(TextWriter &out) {
    out.Write("\n</body></html>");
}

} // namespace weavelot
