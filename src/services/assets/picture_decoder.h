// Whether bytes are a picture that a lesson takes (PNG, JPEG, GIF, WebP), as
// the format's own decoder tells: libpng, libjpeg-turbo, giflib, libwebp. A
// picture is taken only when its decoder reads every pixel of it: a header
// that decodes over data that does not (an empty or broken IDAT, a JPEG
// without tables, an LZW stream that ends early, a WebP chunk of one byte)
// draws nowhere, and is no picture.
//
// Promises:
//  - a picture is read row by row and thrown away as it is read: memory
//    stays bounded by a few rows, except where the decoder itself keeps the
//    whole picture (a progressive JPEG's coefficients, a lossless WebP's
//    pixels), which the pixel limit bounds; libjpeg is held to what a 48 MP
//    progressive photograph needs, and a JPEG that needs more is refused;
//  - sizes are checked from the header before the decoder allocates
//    anything for the picture: a side or a pixel count past the limits is
//    refused unread; a PNG chunk before the image data declaring more bytes
//    than follow is cut short before libpng allocates the length it
//    declares;
//  - what the decoder will hold is known from the header too
//    (`picture_read_memory`), and a picture that needs more than a read may
//    hold is refused unread (OverMemoryLimit): a lossless WebP keeps every
//    pixel of its frame, four bytes each, so a header of a few dozen bytes
//    can name a gigabyte. A lossless WebP's header runs on to its entropy
//    image (`read_webp_lossless_header`), whose groups of codes each cost
//    libwebp tables of 12 KB and more: it is read up to there (each of its
//    sub-images at most a sixteenth of the pixels), and a stream that
//    breaks there is no picture;
//  - what the check does not use costs only a pass over its bytes: a PNG's
//    text, profile and other ancillary chunks are stepped over, never
//    inflated;
//  - a JPEG of more scans than encoders write, or whose scans together go
//    over its blocks more often than encoders' do, is refused: each scan
//    costs a pass over the picture, data or none;
//  - a PNG is judged by its rows, as the page's own decoder judges it: once
//    every row of every pass has come, the zlib stream's end and checksum
//    are not asked for; the image data's chunks must be whole, with right
//    CRCs, and the next chunk's length and type must follow them (without
//    them the page cannot tell the image data has ended, and draws
//    nothing); what follows that (the end chunk's CRC, text chunks, a cut)
//    is left alone. An animated PNG whose first frame is not the whole
//    picture is refused;
//  - a JPEG whose data runs out before its picture does is cut short; one
//    whose data is damaged but there (codes no table has, a marker inside
//    a scan) is a picture, as the page draws it, grey where the damage is;
//  - an animation is judged by its first frame, which must be whole: a
//    GIF's up to its data's end, a WebP's frame decoded. What follows it
//    (more frames, a trailer, a cut) is left to the player, as the web
//    engines leave it. A GIF's screen of no size takes its frame's;
//  - nothing is written to stderr: every decoder's warnings are kept quiet
//    and its fatal errors come back here instead of ending the process;
//  - no lock, no shared state: any thread may call it (callers bound what
//    the reads running at once hold, by `picture_read_memory`).
#pragma once

#include <cstdint>
#include <string_view>

namespace vellora {

// The most pixels a picture may have. The web engines that draw the board
// (WebKitGTK in the window, Chromium for the page served on its own) refuse
// a picture of 2^29 pixels or more outright: 23,171 × 23,171 is a broken
// picture in both, where 23,170 × 23,170 still opens. Short of that bound,
// Chromium cannot make the bitmap that the exports draw: 23,170 × 23,170
// fails there, 20,000 × 20,000 works. Half the bound keeps clear of that
// edge, and of a 2 GiB bitmap of which an export holds a second copy beside
// the board's: 2^28 pixels, 16,384 × 16,384, is 1 GiB decoded.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 28;

enum class PictureRead {
  Picture,
  NotPicture,
  // The bytes end before the picture does, and what there is reads as one:
  // for a file's first bytes, the rest decides; for a whole file, it is not
  // a picture.
  CutShort,
  // Reading it would hold more than kMaxPictureReadMemory; it is not read.
  OverMemoryLimit,
};

// The most memory one read may hold, whatever the picture.
inline constexpr std::uint64_t kMaxPictureReadMemory = std::uint64_t{512} << 20;

PictureRead read_picture(std::string_view bytes);

// The most memory a read of the bytes will hold, from what their header
// says, found without decoding anything; a small figure for bytes whose
// header says nothing of it (not a picture, or cut short before its size).
// A read holds no more than this, give or take the decoders' bookkeeping.
std::uint64_t picture_read_memory(std::string_view bytes);

}  // namespace vellora
