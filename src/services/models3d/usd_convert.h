// USD to OBJ: the core reads no USD itself; it runs a converter the user has
// installed, `usd2obj` first and Blender in background mode second, each
// found by its bare name on PATH.
//
// Promises:
//  - the output file is removed before each attempt, so a file left by an
//    earlier run is never taken for this one's result;
//  - an attempt succeeds only when the program ends with exit code 0 within
//    the time limit and the output then holds bytes and is a regular file
//    itself: it is opened without following a link and judged on that open
//    file, so a link or a folder left there is never taken for the model.
//    Anything else left at the output is removed;
//  - nothing a converter starts outlives its attempt, not even a helper that
//    left its session: when the converter ends, at the time limit and at the
//    core's closing, everything below it is killed;
//  - a failure says which converter failed last and how (its exit, the time
//    limit, no output, an output that is no file), or that none is
//    installed; what the converters print is read and dropped;
//  - no lock is taken; the caller keeps two conversions into one output
//    apart.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/closing_flag.h"

namespace vellora {

enum class ConvertFailure {
  NoConverter,  // neither program is installed
  Failed,       // it could not start, or ended with an exit code other than 0 or by a signal
  TimedOut,     // it ran past the time limit and was stopped
  NoOutput,     // it ended with 0 but left nothing, or an empty file, at the output
  NotAFile,     // it left something other than a regular file there: a link, a folder
  Stopped,      // the core's closing stopped it
};

struct ConvertAttempt {
  ConvertFailure failure = ConvertFailure::Failed;
  std::string converter;  // the program's file name
};

// How a conversion failed: how each installed converter failed, in the
// order they ran; none when neither is installed.
struct ConvertError {
  std::vector<ConvertAttempt> attempts;
  std::chrono::milliseconds time_limit{0};

  // The last converter's failure, or NoConverter.
  ConvertFailure last() const { return attempts.empty() ? ConvertFailure::NoConverter : attempts.back().failure; }
};

// What the user is told: what happened to each converter that ran, or how
// to install one.
std::string convert_error_message(const ConvertError& error);

using ConvertStatus = std::expected<void, ConvertError>;

// The message when no converter is installed.
extern const std::string_view kNoUsdConverterMessage;
// The script Blender runs: import the USD named by the second-to-last
// argument into an empty scene, export it as OBJ to the last.
extern const std::string_view kBlenderConvertScript;

struct UsdConverterSettings {
  std::string usd2obj = "usd2obj";
  std::string blender = "blender";
  // A generous limit for one attempt: a large scene takes Blender minutes.
  std::chrono::milliseconds time_limit{600'000};
  // The core's closing ends a running converter.
  ClosingWatch closing;
};

class UsdConverter {
 public:
  explicit UsdConverter(UsdConverterSettings settings = {});

  ConvertStatus convert_usd_to_obj(const std::filesystem::path& input, const std::filesystem::path& output) const;

 private:
  struct Attempt {
    bool installed = false;
    std::optional<ConvertFailure> failure;  // none: the OBJ is at the output
  };
  Attempt attempt(const std::string& program, std::vector<std::string> args, const std::filesystem::path& output) const;

  UsdConverterSettings settings_;
};

}  // namespace vellora
