#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vellora::test {

// Makes every listing of one folder fail midway, as a disk going bad or a
// network folder dropping away does: readdir(3) gives the folder's names
// in the file system's own order up to `withheld`, and fails there with
// `error` instead of giving it. Every other folder is listed as ever, by
// the C library itself; so is this one once the fault is gone.
//
// The fault sits under the code it is put to: the standard library's
// directory iterators and the core's own listings all end in readdir(3).
// One fault at a time. `withheld` must not be the first name listed, so
// that the listing has given something before it fails.
class ListingFault {
 public:
  ListingFault(const std::filesystem::path& folder, const std::string& withheld, int error = EIO);
  ~ListingFault();
  ListingFault(const ListingFault&) = delete;
  ListingFault& operator=(const ListingFault&) = delete;

  // How many listings of the folder have failed so far.
  int failures() const;
};

// The names in `folder` in the order its listing gives them (without "."
// and ".."), which is the file system's own.
std::vector<std::string> listing_order(const std::filesystem::path& folder);

}  // namespace vellora::test
