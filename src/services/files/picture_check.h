// Pictures are taken by what their bytes are, not by what they are called:
// a text file named "bai.png", or a link of that name to some other file,
// is refused before anything is stored, with a message that names it.
//
// Promises:
//  - a file with one of the picture kind's extensions ("png", "jpg",
//    "jpeg", "gif", "webp", ASCII case ignored) is stored only when its
//    bytes are a whole picture of one of those formats that the board can
//    draw, as that format's own decoder tells (`read_picture`; any of the
//    formats: a JPEG named ".png" is still a picture);
//  - a picture whose read would hold more than a read may
//    (`kMaxPictureReadMemory`) is refused unread, and the message says so;
//  - the reads running at once hold no more memory than a budget between
//    them, and a picture whose read needs little never waits for the reads
//    of large ones;
//  - a refusal is E_INPUT with detail `name` when the file has one.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/app_error.h"

namespace vellora {

// Bytes read from a file's start to settle a drop at once: a picture no
// longer than this is decoded whole, and a longer one as far as its first
// bytes go, so that data broken early is refused at once. The rest of a
// longer picture is judged when its whole file is read.
inline constexpr std::size_t kPictureHeadBytes = 256 * 1024;

bool is_picture_extension(std::string_view ext);

// The whole content of the file at `from` (whose name the refusal shows).
Status check_picture_file(std::string_view bytes, const std::filesystem::path& from);
// The whole content of a picture that came without a file (a paste).
Status check_picture_bytes(std::string_view bytes);
// The first bytes of the file at `from`: a header the head leaves undecided
// passes here, for the whole file's check to settle.
Status check_picture_head(std::string_view head, const std::filesystem::path& from);

// Whether content stored under this extension (ASCII case ignored) is a
// picture to the page: the picker's kinds and the other names pictures go
// by ("jpe", "jfif", "bmp", "svg", …). The page draws whatever bytes such an
// asset holds, so none is stored unchecked.
bool is_stored_picture_extension(std::string_view ext);

// The check of content about to be stored under `ext`, for every road that
// stores some (a paste, a presentation's slides, a backup, an old lesson's
// embedded pictures): a picture must pass check_picture_bytes, so a kind
// other than PNG, JPEG, GIF or WebP never does; other content passes.
Status check_stored_picture(std::string_view bytes, std::string_view ext);

}  // namespace vellora
