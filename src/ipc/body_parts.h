// Request bodies the desktop page sends in parts. WebKit holds the page's
// thread for seconds when one fetch carries tens of megabytes to a custom
// scheme, and for a few milliseconds per part when the same bytes go as
// parts of a few megabytes; the host joins the parts and runs the command
// once, with the last part, as if the body had come whole.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// The page's name for one body, and "INDEX/COUNT" (INDEX from 0) of each part.
inline constexpr std::string_view kIpcUploadHeader = "x-vellora-upload";
inline constexpr std::string_view kIpcPartHeader = "x-vellora-part";
// The refusal of a part out of order or with a malformed header.
inline constexpr std::string_view kBadPartText = "Bad body part";

struct BodyPart {
  std::size_t index = 0;
  std::size_t count = 0;
};

// "INDEX/COUNT" with 0 <= INDEX < COUNT, or nothing.
std::optional<BodyPart> parse_body_part(std::string_view value);

class BodyParts {
 public:
  enum class Step { More, Whole, Refused };
  struct Added {
    Step step;
    std::string body;  // the joined body when step is Whole
  };

  // Adds the next part of `upload`. Parts come in order; a part out of order
  // or with another count refuses and drops the whole body.
  Added add(const std::string& upload, std::string_view part, std::string bytes);
  // Drops every unfinished body (the page that sent them is gone).
  void clear() { pending_.clear(); }

 private:
  struct Pending {
    std::size_t next = 0;
    std::size_t count = 0;
    std::string bytes;
  };
  std::map<std::string, Pending, std::less<>> pending_;
};

}  // namespace vellora
