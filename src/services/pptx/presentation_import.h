// Presentation import: a picked PPTX or Keynote file becomes lesson assets
// (each slide picture, or the Keynote preview PDF) and the slides' text.
//
// Promises:
//  - the picked file is opened without waiting on it (anything but a regular
//    file is refused at once) and its size on disk is checked before it is
//    read, so a file over `max_file_bytes` is refused without reading it;
//  - the package is read from the file entry by entry and each picture goes
//    from its entry straight into the asset store, so memory holds one
//    picture at a time, never the whole package;
//  - pictures go through the asset store, so one picture shown on several
//    slides is stored once and every slide carries the same reference;
//  - each picture passes the check every stored picture passes; one it
//    refuses is left out of its slides and counted ("droppedPictures"),
//    for the teacher to be told;
//  - nothing is rolled back: assets stored before a failure stay;
//  - no lock of the application is taken; the token registry takes its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "services/assets/asset_store.h"
#include "services/files/file_tokens.h"
#include "services/lesson_store/lesson_store.h"
#include "services/pptx/presentation_reader.h"

namespace vellora {

struct PresentationImportLimits {
  std::uint64_t max_file_bytes = 104'857'600;  // 100 MiB, this size itself accepted
  PresentationLimits reader;
};

class PresentationImporter {
 public:
  PresentationImporter(FileTokenRegistry& tokens, const LessonStore& lessons, AssetStore& assets,
                       PresentationImportLimits limits = {})
      : tokens_(tokens), lessons_(lessons), assets_(assets), limits_(limits) {}

  // The JSON form of the import: {"kind":"slides","slides":[…],
  // "droppedPictures":N} or {"kind":"previewPdf","asset":{…}}.
  Result<std::string> import_presentation(std::string_view lesson_id, std::string_view token) const;

 private:
  FileTokenRegistry& tokens_;
  const LessonStore& lessons_;
  AssetStore& assets_;
  PresentationImportLimits limits_;
};

}  // namespace vellora
