// USD to OBJ: the core reads no USD itself; it runs a converter the user has
// installed, `usd2obj` first and Blender in background mode second, each
// found by its bare name on PATH.
//
// Promises:
//  - the output file is removed before each attempt, so a file left by an
//    earlier run is never taken for this one's result;
//  - an attempt succeeds only when the program ends with exit code 0 within
//    the time limit and the output then is a regular file itself (not a link
//    to one); anything else left at the output is removed. A program still running at the limit is killed with its
//    whole process group, and so is whatever a finished one left running;
//  - the converters' own output is read and dropped; which one failed, and
//    how, is not reported;
//  - no lock is taken; the caller keeps two conversions into one output
//    apart.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

using ConvertStatus = std::expected<void, std::string>;

// The message when no converter produced the OBJ.
extern const std::string_view kNoUsdConverterMessage;
// The script Blender runs: import the USD named by the second-to-last
// argument into an empty scene, export it as OBJ to the last.
extern const std::string_view kBlenderConvertScript;

struct UsdConverterSettings {
  std::string usd2obj = "usd2obj";
  std::string blender = "blender";
  // A generous limit for one attempt: a large scene takes Blender minutes.
  std::chrono::milliseconds time_limit{600'000};
};

class UsdConverter {
 public:
  explicit UsdConverter(UsdConverterSettings settings = {});

  ConvertStatus convert_usd_to_obj(const std::filesystem::path& input, const std::filesystem::path& output) const;

 private:
  // True when the program ended with exit code 0 and left an acceptable
  // file at `output`.
  bool attempt(const std::string& program, std::vector<std::string> args, const std::filesystem::path& output) const;

  UsdConverterSettings settings_;
};

}  // namespace vellora
