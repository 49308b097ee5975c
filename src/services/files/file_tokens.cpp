/*
 * Maps random tokens to the paths they stand for. Issuing stores a path with its time and
 * direction; taking checks the token's form, existence, age and direction, in that order, before
 * giving the path back. Both work on the one map under its lock, and a broken lock is returned as
 * an error.
 */
#include "services/files/file_tokens.h"

#include "util/random.h"

namespace vellora {

namespace {

AppError token_error(const char* message) { return AppError{ErrorCode::Token, message, false, {}}; }

// 24 random bytes written in hex make 48 digits; anything else is refused before the lock is
// taken.
bool well_formed(std::string_view token) {
  if (token.size() != 48) return false;
  for (char ch : token) {
    bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

FileTokenRegistry::FileTokenRegistry(std::shared_ptr<Clock> clock, const Config& config)
    : clock_(std::move(clock)), lifetime_seconds_(config.file_token_lifetime_seconds) {}

bool FileTokenRegistry::expired(const FileTokenEntry& e, std::chrono::steady_clock::time_point now) const {
  // Age is cut to whole seconds: with a lifetime of 600, 599.9 s counts as 599 and is still valid,
  // 600 is expired.
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - e.issued).count();
  return age >= lifetime_seconds_;
}

void FileTokenRegistry::prune_file_tokens(Map& map, std::chrono::steady_clock::time_point now) const {
  std::erase_if(map, [&](const auto& kv) { return expired(kv.second, now); });
}

Result<std::string> FileTokenRegistry::issue_file_token(const std::filesystem::path& path, bool for_write) {
  auto token = random_hex(24);
  if (!token) return fail(app_error_new(ErrorCode::Io, "Không tạo được token ngẫu nhiên"));
  auto map = tokens_.lock();
  if (!map) return fail(map.error());
  auto now = clock_->monotonic();
  // Tokens that are never presented leave the map only here, so each issue sweeps out the expired
  // ones.
  prune_file_tokens(**map, now);
  (**map).insert_or_assign(*token, FileTokenEntry{path, now, for_write});
  return *token;
}

Result<std::filesystem::path> FileTokenRegistry::take_file_token(std::string_view token, bool for_write) {
  if (!well_formed(token)) return fail(token_error("Token tệp không hợp lệ"));
  auto map = tokens_.lock();
  if (!map) return fail(map.error());
  auto it = (**map).find(std::string(token));
  if (it == (**map).end()) return fail(token_error("Token tệp không tồn tại hoặc đã dùng"));
  // The expired entry goes at once, so a second try is told that the token does not exist.
  if (expired(it->second, clock_->monotonic())) {
    (**map).erase(it);
    return fail(token_error("Token tệp đã hết hạn, hãy chọn lại tệp"));
  }
  if (it->second.for_write != for_write) return fail(token_error("Token tệp sai loại thao tác"));
  // Copied before the erase, which destroys the entry; the direction check above comes earlier
  // still, so a mismatch uses nothing up.
  std::filesystem::path path = it->second.path;
  if (it->second.for_write) (**map).erase(it);
  return path;
}

}  // namespace vellora
