// Vellora's own icon (icons/), built into the program as PNG files of
// every size from 16 to 256 px and set as the default icon of its windows.
#pragma once

#include <cstddef>
#include <span>

namespace vellora::gtk {

struct IconImage {
  const unsigned char* png;
  std::size_t size;
};

// Generated at build time from icons/vellora-*.png.
std::span<const IconImage> app_icon_images();

// Every window made from now on carries the icon; false when none of the
// images could be read.
bool set_default_window_icon();

}  // namespace vellora::gtk
