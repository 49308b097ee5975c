// The one pass of a lesson's open: its text read into the canonical form
// and the lesson scan at once; and the scan alone, for the checks of a
// save.
//
// The reader is written for the texts the app itself writes. Names and
// strings that hold no escape are passed where they lie, and a plain
// decimal that is already its value's shortest form is copied rather than
// converted and written again. A large "pages" array is cut into runs of
// whole pages, read on several threads and joined in order.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "services/document/canonical_json.h"
#include "services/document/lesson_document.h"

namespace vellora {

// When the "pages" array is read apart: in a text of at least
// `from_text_bytes`, in runs of whole pages of at least `run_bytes`. The
// runs being read or waiting to be joined (as many as there are readers, a
// few pages each) then add but a few hundredths of the text to the open's
// memory.
struct PagesApartSizes {
  std::size_t from_text_bytes = std::size_t{32} << 20;
  std::size_t run_bytes = std::size_t{256} << 10;
};

// Where a read apart can be made to fail, for tests: `starting_helper` is
// called before each helper thread starts, with the number started before
// it, and an exception it throws stands for the thread's failure to start;
// `before_run` is called on the thread about to read each run, with the
// run's index, and may throw as the reading can.
struct PagesApartSeams {
  std::function<void(std::size_t)> starting_helper;
  std::function<void(std::size_t)> before_run;
};

// Reads `text` into `writer` and `scan` as parse_json_events does with
// exact numbers through a TeeSink of the two. False when it declines: the
// text is no JSON, or holds a form left to parse_json_events (an escaped
// surrogate); both then hold a prefix of the events and are thrown away.
// Otherwise the writer holds exactly what parse_json_events would have
// given it and the scan the same facts.
//
// The helper threads of a read apart are joined before it returns, or
// throws: an exception on any of them (running out of memory, say) leaves
// here, on the calling thread. A helper that cannot be started leaves its
// share to the others.
bool read_lesson_text(std::string_view text, CanonicalJsonWriter& writer, LessonScan& scan,
                      const PagesApartSizes& sizes = {}, const PagesApartSeams& seams = {});

// The same reading into `scan` alone, with the text read whole: false when
// it declines, as read_lesson_text does.
bool read_lesson_scan(std::string_view text, LessonScan& scan);

// Reads `text` into `scan`, by read_lesson_scan or, where it declines, by
// the event reader with numbers by kind only; false when it is not JSON.
bool scan_lesson_text(std::string_view text, LessonScan& scan);

}  // namespace vellora
