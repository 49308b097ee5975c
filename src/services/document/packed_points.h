// A lesson's reply with its strokes' points as numbers in binary rather
// than JSON text: a page that fetches it takes in about a third of the bytes
// and builds the points arrays from one buffer it is handed whole, instead
// of parsing a million decimals and receiving them by structured clone.
//
// The frame, little-endian:
//   u32 H, then H bytes: the JSON text with each `"points"` array of numbers
//     replaced by the marker ["\u0000",i], i the array's run
//   zero bytes up to a multiple of 8
//   u32 R (runs), u32 D (doubles), then R pairs of u32: the run's length and
//     its scale k (0: the run is doubles)
//   D doubles: the runs of scale 0, in order
//   the rest: the runs of scale k, in order, each value v as the zigzag
//     varint of n - m, n = v * k exactly as an int32 and m the n three places
//     before in the same run (0 for the first three): a stroke's x, y and
//     pressure each follow their own previous one.
// Decoding gives every number back bit for bit, -0 included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellora {

/** The marker's first item; no text that holds a NUL character goes packed. */
inline constexpr std::string_view kPackedPointsMark = "\\u0000";

/**
 * `json` (one JSON text) as a frame, or nullopt where the text holds a NUL
 * escape (the marker would be ambiguous) or nests deeper than `max_depth`
 * (the page reads such a document its own way). The depth is counted
 * bracket by bracket, so a text whose brackets do not balance is a broken
 * invariant (a panic): `json` is always a reply the core wrote.
 */
std::optional<std::string> pack_points(std::string_view json, std::size_t max_depth);

/**
 * Whether pack_points(json, max_depth) surely gives a frame, known without
 * packing it: a writer that sends a reply's first part before its rest is
 * packed decides first that the rest will pack. Every bracket is counted,
 * a points array's too (packing leaves those out), so a text within one
 * level of the bound may be refused here that packing would take.
 */
bool packs(std::string_view json, std::size_t max_depth);

/**
 * packs() for a text whose deepest nesting `depth` is already known, every
 * bracket outside strings counted as packs() counts them: the same answer
 * without reading the brackets again.
 */
bool packs(std::string_view json, std::size_t depth, std::size_t max_depth);

}  // namespace vellora
