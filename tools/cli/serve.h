// `vellora-cli serve`: the front end and its IPC over HTTP on 127.0.0.1, for
// browser tests that drive the real core.
#pragma once

#include <filesystem>
#include <string>

#include "lib/core.h"

namespace vellora::cli {

// Serves until the process is stopped. Prints the address line first.
int serve(Core& core, const std::filesystem::path& dist, int port);

// The page's view of the bridge, injected into index.html before its scripts.
std::string bridge_script(const std::string& token);

}  // namespace vellora::cli
