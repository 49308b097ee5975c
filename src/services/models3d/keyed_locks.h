// One mutex per key, made when a key is first asked for and dropped when
// its last user lets go, so the table holds only the keys in use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vellora {

class KeyedLocks {
 public:
  class Guard {
   public:
    Guard(KeyedLocks& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) owner_->release(key_);
    }

   private:
    KeyedLocks* owner_;
    std::string key_;
  };

  // Waits while another guard holds `key`.
  Guard lock(std::string key) {
    std::unique_lock lk(mutex_);
    auto& entry = entries_[key];
    ++entry.users;
    freed_.wait(lk, [&] { return !entry.held; });
    entry.held = true;
    return Guard(*this, std::move(key));
  }

  // Holders and waiters of `key`: lets a test see a second caller queued.
  std::size_t users(std::string_view key) const {
    std::lock_guard lk(mutex_);
    auto it = entries_.find(key);
    return it == entries_.end() ? 0 : it->second.users;
  }

 private:
  struct Entry {
    std::size_t users = 0;
    bool held = false;
  };

  void release(const std::string& key) {
    {
      std::lock_guard lk(mutex_);
      auto it = entries_.find(key);
      it->second.held = false;
      if (--it->second.users == 0) entries_.erase(it);
    }
    freed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vellora
