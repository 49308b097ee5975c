/*
 * Makes the reading of one folder fail at a chosen name, by defining readdir and readdir64 in the
 * test program itself. The constructor records the folder's device and inode, the name and the
 * error, then arms the fault. While it is armed, entries from the real functions are compared with
 * that record; the destructor disarms it, and reads pass through unchanged again.
 */
#include "support/listing_fault.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vellora::test {

namespace {

struct Fault {
  dev_t device = 0;
  ino_t inode = 0;
  std::string withheld;
  int error = 0;
};

std::atomic<bool> g_armed{false};
std::mutex g_lock;
Fault g_fault;
std::atomic<int> g_failures{0};

using ReadDir = dirent* (*)(DIR*);

// RTLD_NEXT looks past this program's own definition; finding that one instead would make readdir
// call itself without end.
ReadDir real_readdir(const char* name) {
  auto found = reinterpret_cast<ReadDir>(::dlsym(RTLD_NEXT, name));
  if (!found) std::abort();
  return found;
}

// One entry of `dir` from the C library, or the fault where it stands.
dirent* faulty_readdir(ReadDir real, DIR* dir) {
  // The real read comes first, so the stream has already moved past the withheld name when the
  // error is given.
  dirent* entry = real(dir);
  if (!entry || !g_armed.load()) return entry;
  struct stat st {};
  if (::fstat(::dirfd(dir), &st) != 0) return entry;
  std::lock_guard lock(g_lock);
  if (st.st_dev != g_fault.device || st.st_ino != g_fault.inode || g_fault.withheld != entry->d_name) return entry;
  ++g_failures;
  // A null entry alone means the end of the folder; only errno tells the caller that the read
  // failed.
  errno = g_fault.error;
  return nullptr;
}

}  // namespace

std::vector<std::string> listing_order(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

ListingFault::ListingFault(const std::filesystem::path& folder, const std::string& withheld, int error) {
  auto names = listing_order(folder);
  auto at = std::find(names.begin(), names.end(), withheld);
  // The name may not come first, so at least one other is read before the failure: of "a", "b" in
  // that order, only "b" can be withheld.
  if (at == names.end() || at == names.begin())
    throw std::invalid_argument(withheld + " is not listed in " + folder.string() + " after another name");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw std::runtime_error("no folder at " + folder.string());
  std::lock_guard lock(g_lock);
  if (g_armed.load()) throw std::logic_error("one listing fault at a time");
  g_fault = Fault{st.st_dev, st.st_ino, withheld, error};
  g_failures = 0;
  g_armed = true;
}

ListingFault::~ListingFault() {
  std::lock_guard lock(g_lock);
  g_armed = false;
}

int ListingFault::failures() const { return g_failures.load(); }

}  // namespace vellora::test

// The test program's own readdir(3), which the C++ library's directory
// iterators and the core reach before the C library's. Unarmed, it is the
// C library's.
extern "C" dirent* readdir(DIR* dir) {
  static const auto real = vellora::test::real_readdir("readdir");
  return vellora::test::faulty_readdir(real, dir);
}

extern "C" dirent64* readdir64(DIR* dir) {
  static const auto real = reinterpret_cast<dirent64* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir64"));
  if (!real) std::abort();
  return reinterpret_cast<dirent64*>(
      vellora::test::faulty_readdir(reinterpret_cast<vellora::test::ReadDir>(real), dir));
}
