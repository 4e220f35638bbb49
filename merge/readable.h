// The readable copy of a page: its body decoded to UTF-8, every relative URL pointing at its
// file from wherever the document is, links between merged pages kept inside the document, its
// ids made its own, and whatever it leaves open closed at its end, so that it reads in the
// document as it does alone. Every other byte goes into the document as the page has it.
//
// Page N's part sits in <div id="wN">; an id or name x that the page defines becomes "wN-x", and
// a link to merged page P goes to its bookmark's anchor "aP" (with bookmarks) or to "wP", or to
// "wP-x" for an element of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "file.h"
#include "pipeline.h"

namespace weavelot {

class ReadableMerge {
public:
    /// For `pages` as the list names them, into a document at `document` (empty for a stream,
    /// which has no place of its own), with bookmarks or without.
    ReadableMerge(const std::vector<std::string> &pages, const std::string &document,
                  bool bookmarks);

    /// Copies page `index`, open as `page`, into worker.out. Where the page cannot be made
    /// readable (its encoding unknown to the system), it is copied as it stands and `asItStands`
    /// tells why. Returns why the page could not be read.
    std::error_code Copy(std::size_t index, file::Page &page, Worker &worker,
                         std::error_code &asItStands) const;

    /// The entry whose file the URL (without its fragment) names, the first where a page is
    /// listed twice.
    std::optional<std::size_t> PageAt(const std::string &url) const;
    /// Where a reference to merged page `index` points: its bookmark's anchor or its part.
    std::string PageTarget(std::size_t index) const;
    /// A reference to `url`, a file the document does not hold, as the document writes it:
    /// relative where the document and the file lie in the folder that holds every page, else
    /// the absolute URL.
    std::string Outside(const std::string &url) const;
    /// The file: URL of entry `index`.
    const std::string &PageUrl(std::size_t index) const { return urls_[index]; }

private:
    std::vector<std::string> urls_;
    std::unordered_map<std::string, std::size_t> first_;
    std::string root_;                  // the folder URL that holds every page, with its "/"
    std::optional<std::string> folder_; // the document's folder URL, where it lies in root_
    bool bookmarks_;
};

/// The name the document gives id or name `id` of page `index`.
std::string OwnId(std::size_t index, const std::string &id);

/// Text escaped for an HTML attribute value in double quotes, or for text.
std::string EscapeHtml(const std::string &text);

} // namespace weavelot
