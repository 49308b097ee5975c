// JSON text in ASCII alone, for a reader that decodes it as UTF-8. A
// browser takes in a body of megabytes several times faster when it holds
// no character beyond Latin-1: one Vietnamese title in a lesson puts
// Chromium's decoder on its two-byte road for the whole text.
#pragma once

#include <string>

namespace vellora {

// `json` (a whole JSON text) with every character outside ASCII written as
// a \uXXXX escape, one beyond the Basic Multilingual Plane as its surrogate
// pair. Such characters stand only inside strings, so the value read back
// is the same. Bytes that are not UTF-8 become \ufffd, one for each maximal
// ill-formed subpart, as a UTF-8 decoder reads them. A text already in
// ASCII is handed back as it is, not copied; one with a few characters to
// escape is escaped in its own buffer when its capacity holds the escapes.
std::string ascii_json(std::string json);

}  // namespace vellora
