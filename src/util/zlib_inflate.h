// A zlib stream (RFC 1950 around DEFLATE data, RFC 1951) inflated as it is
// read, its output handed on a span at a time and not kept: a check that
// walks what a stream unpacks to holds a window of a few hundred kilobytes,
// whatever the stream's size.
//
// It takes and refuses what zlib's own inflate (a 32 KiB window, the
// checksum not checked) takes and refuses, byte for byte and at the same
// place: a caller that stops it part-way gets the verdict zlib would give
// for the output up to there. The trailer is read, not checked.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace vellora {

enum class InflateEnd {
  Stopped,     // the output's taker asked for no more
  StreamEnd,   // the stream and its trailer have ended
  Broken,      // not a stream zlib would take, from where it stopped
  InputEnded,  // the input ran out before the stream ended
};

// The next piece of input: true with `piece` set (it may be empty), false
// when there is none. A piece stays readable until the next call.
using InflateInput = std::function<bool(std::span<const unsigned char>& piece)>;

// Each new span of output in order; false to stop. Every byte the stream
// unpacks to before it stops is handed on, also when it stops broken or
// out of input, so a taker's verdict on the output so far comes first.
using InflateOutput = std::function<bool(std::span<const unsigned char> out)>;

// Pieces are asked for only when the stream needs bits beyond those read,
// as zlib asks for more input.
InflateEnd inflate_zlib_stream(const InflateInput& input, const InflateOutput& output);

}  // namespace vellora
