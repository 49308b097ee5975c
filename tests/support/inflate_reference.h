// A zlib stream inflated both by zlib's own inflate (a 32 KiB window, the
// checksum not checked, as the picture check asks it) and by our streaming
// inflater, from the same pieces: where each stopped and what each gave.
#pragma once

#include <zlib.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/zlib_inflate.h"

namespace vellora::test {

struct Inflated {
  InflateEnd end = InflateEnd::Broken;
  std::string out;
  bool operator==(const Inflated&) const = default;
};

inline const char* end_name(InflateEnd end) {
  switch (end) {
    case InflateEnd::Stopped: return "stopped";
    case InflateEnd::StreamEnd: return "stream end";
    case InflateEnd::Broken: return "broken";
    case InflateEnd::InputEnded: return "input ended";
  }
  return "?";
}

// The stream cut at `cuts` (offsets, rising) into the pieces each is fed.
inline std::vector<std::string_view> pieces_of(std::string_view stream, const std::vector<std::size_t>& cuts) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    cut = std::min(std::max(cut, from), stream.size());
    pieces.push_back(stream.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(stream.substr(from));
  return pieces;
}

inline Inflated zlib_inflated(const std::vector<std::string_view>& pieces) {
  Inflated result;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return result;
  inflateValidate(&z, 0);
  unsigned char out[4096];
  std::size_t next = 0;
  for (;;) {
    z.next_out = out;
    z.avail_out = sizeof out;
    int status = inflate(&z, Z_NO_FLUSH);
    result.out.append(reinterpret_cast<const char*>(out), sizeof out - z.avail_out);
    if (status == Z_STREAM_END) {
      result.end = InflateEnd::StreamEnd;
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      result.end = InflateEnd::Broken;
      break;
    }
    if (z.avail_in == 0 && z.avail_out > 0) {
      if (next == pieces.size()) {
        result.end = InflateEnd::InputEnded;
        break;
      }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[next].data()));
      z.avail_in = static_cast<uInt>(pieces[next].size());
      ++next;
    }
  }
  inflateEnd(&z);
  return result;
}

inline Inflated ours_inflated(const std::vector<std::string_view>& pieces) {
  Inflated result;
  std::size_t next = 0;
  result.end = inflate_zlib_stream(
      [&](std::span<const unsigned char>& piece) {
        if (next == pieces.size()) return false;
        piece = {reinterpret_cast<const unsigned char*>(pieces[next].data()), pieces[next].size()};
        ++next;
        return true;
      },
      [&](std::span<const unsigned char> out) {
        result.out.append(reinterpret_cast<const char*>(out.data()), out.size());
        return true;
      });
  return result;
}

}  // namespace vellora::test
