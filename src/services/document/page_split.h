// A lesson's text cut so that a reader can show its first pages before the
// rest has arrived: the document with only its leading pages (and the page
// it opens on) whole, every other page standing as a shell (its members but
// each array emptied: its id, name, size and paper, no items), and those
// pages' whole texts apart, in order, put together only when asked for: the
// first part need not wait for the rest's megabytes to be copied.
//
// Putting each whole page back over its shell gives the document's value
// exactly: the shells keep every member in its place, and the pages' texts
// are copied as they stand. The text is read as the store wrote it (one JSON
// object); anything this cut does not plainly understand leaves the document
// whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

struct PageSplit {
  std::string first;                          // the document, later pages as shells
  std::vector<std::size_t> later;             // the shells' indexes in `pages`, rising
  std::vector<std::string_view> later_texts;  // those pages whole, in the document cut
  std::size_t rest_depth = 1;                 // rest()'s deepest nesting, every bracket outside strings a level

  /** A JSON array: the later pages whole, in that order. */
  std::string rest() const;
};

/**
 * `document` cut after its first `leading` pages (the page at its
 * `activePageIndex` kept whole too), or nullopt when no page would be left
 * for later or the text is not an object with a `pages` array. The later
 * pages' texts point into `document`, which must outlive them.
 */
std::optional<PageSplit> split_pages(std::string_view document, std::size_t leading);

}  // namespace vellora
