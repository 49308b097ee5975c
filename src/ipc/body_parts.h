// Request bodies the desktop page sends in parts. WebKit holds the page's
// thread for seconds when one fetch carries tens of megabytes to a custom
// scheme, and for a few milliseconds per part when the same bytes go as
// parts of a few megabytes; the host joins the parts and runs the command
// once, with the last part, as if the body had come whole.
//
// Promises: a joined body never passes the cap its command puts on a whole
// body; a body never comes in more than `max_parts` parts; at most
// `max_unfinished` bodies are held at once; and a body whose next part does
// not come within `abandoned_after` is dropped, so an upload the page gave
// up is not held until the page goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace vellora {

// The page's name for one body, and "INDEX/COUNT" (INDEX from 0) of each part.
inline constexpr std::string_view kIpcUploadHeader = "x-vellora-upload";
inline constexpr std::string_view kIpcPartHeader = "x-vellora-part";
// The refusal of a part out of order or with a malformed header.
inline constexpr std::string_view kBadPartText = "Bad body part";
// The refusal of a part that would pass the caps.
inline constexpr std::string_view kPartsTooLargeText = "Payload Too Large";

struct BodyPart {
  std::size_t index = 0;
  std::size_t count = 0;
};

// "INDEX/COUNT" with 0 <= INDEX < COUNT, or nothing.
std::optional<BodyPart> parse_body_part(std::string_view value);

struct BodyPartsLimits {
  // The parts of one body: the page sends parts of 2 MiB, so this is far
  // above any body a command takes whole.
  std::size_t max_parts = 4096;
  // Bodies under way at once; the page sends one command's body at a time
  // and runs only a few commands at once.
  std::size_t max_unfinished = 16;
  // How long a body may wait for its next part before it counts as
  // abandoned; the page sends the next part as soon as the last is answered.
  std::chrono::milliseconds abandoned_after{60'000};
};

class BodyParts {
 public:
  // Refused: out of order or malformed (the body is dropped). TooLarge: the
  // body would pass a cap (it is dropped, or never started).
  enum class Step { More, Whole, Refused, TooLarge };
  struct Added {
    Step step;
    std::string body;  // the joined body when step is Whole
  };

  explicit BodyParts(BodyPartsLimits limits = {}, std::shared_ptr<Clock> clock = std::make_shared<SystemClock>());

  // Adds the next part of `upload`. Parts come in order; a part out of order
  // or with another count refuses and drops the whole body. `max_bytes` is
  // the cap of the body's command on a whole body, if it has one. Bodies
  // abandoned by now are dropped first.
  Added add(const std::string& upload, std::string_view part, std::string bytes,
            std::optional<std::uint64_t> max_bytes = std::nullopt);
  // Drops the bodies abandoned by now; true while some body is unfinished,
  // so the host knows whether to look again later.
  bool drop_abandoned();
  std::size_t unfinished() const { return pending_.size(); }
  // Drops every unfinished body (the page that sent them is gone).
  void clear() { pending_.clear(); }

 private:
  struct Pending {
    std::size_t next = 0;
    std::size_t count = 0;
    std::string bytes;
    std::chrono::steady_clock::time_point last_part;
  };
  const BodyPartsLimits limits_;
  const std::shared_ptr<Clock> clock_;
  std::map<std::string, Pending, std::less<>> pending_;
};

}  // namespace vellora
