// The pieces of the merged document around the pages' bodies, in the order they are written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "textfile.h"

namespace weavelot {

/// The title line, with the time of the merge; with `utf8`, saying the document is UTF-8.
void WriteHeader(TextWriter &out, const std::string &timestamp, bool utf8 = false);
/// One link for each page, to its anchor, under the page's display name.
void WriteBookmarks(TextWriter &out, const std::vector<std::string> &names);
/// What goes before page `number`, for the two answers.
void WriteSeparator(TextWriter &out, bool bookmarks, bool lines, const std::string &name,
                    std::size_t number);
/// The document's end, with no line break after it.
void WriteTrailer(TextWriter &out);

} // namespace weavelot
