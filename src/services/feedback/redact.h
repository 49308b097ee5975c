// Removal of personal data from free text before it leaves the user's hands
// (feedback, its attached log lines, usage-event properties, crash summaries
// and front-end error records all pass through here).
//
// Promises: home-folder user names, bearer tokens, e-mail addresses, keys
// with a known vendor prefix or JSON Web Tokens, and Vietnamese phone
// numbers become "[user]", "[token]", "[email]", "[secret]" and "[phone]";
// every other byte, white space included, comes out as it went in. Pure and
// safe to call from any thread, the panic hook included.
#pragma once

#include <string>
#include <string_view>

namespace vellora {

std::string redact_text(std::string_view text);

}  // namespace vellora
