// Merges the same pages with the engine and with the model, and tells where they differ.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace weavelot::model {

/// What a merge hands the body copy: the two answers and the pages' raw bytes.
struct MergeCase {
    bool bookmarks = false;
    bool lines = false;
    std::vector<std::string> pages;
};

/// A case from any bytes (a fuzzer's input): the first byte holds the answers (bit 0 bookmarks,
/// bit 1 lines) and the number of pages less one (bits 2 and 3); the rest is cut into that many
/// pages of about equal size.
MergeCase DecodeCase(std::string_view input);

/// The document as the model writes it: header, separators, bodies and trailer.
std::string ModelDocument(const MergeCase &merge);

/// One way of handing the pages to the engine.
struct Feeding {
    std::size_t chunk;        ///< bytes per BodyCopier::Feed, or CopyBody's read size
    std::size_t writerBuffer; ///< the pipeline's buffer size
    bool throughCopyBody;     ///< read from a file descriptor by CopyBody
    unsigned workers;         ///< the pipeline's workers; 1: the calling thread alone
};

/// The ways the engine is checked in: byte by byte, odd and page-sized pieces, its own read size,
/// a writer buffer small enough that the step back meets its edge, and through the pipeline with
/// one worker and with more, whose blocks then end in every place.
std::vector<Feeding> Feedings();

/// The same document as the engine writes it, fed as told.
std::string EngineDocument(const MergeCase &merge, const Feeding &feeding);

/// Empty when each vector block copy of the engine copies `bytes` as the portable one does;
/// else where one differs.
std::string BlockCopyDifferences(std::string_view bytes);

/// Empty when the engine agrees with the model in every feeding; else the first difference.
std::string Differences(const MergeCase &merge, const std::vector<Feeding> &feedings = Feedings());

} // namespace weavelot::model
