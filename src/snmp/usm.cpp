#include "snmp/usm.hpp"

#include <algorithm>

namespace snmp::usm {
namespace {

std::string_view as_text(const Key& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

}  // namespace

Key password_to_key(std::string_view password) {
  constexpr std::size_t total = 1048576;
  // The password repeated 64 times fills whole 64-octet blocks, and the stream of
  // RFC 3414's algorithm is that piece over and over: hashed in large pieces
  // instead of octet by octet, it takes a tenth of the time.
  std::string piece;
  piece.reserve(password.size() * 64);
  for (int copy = 0; copy < 64; ++copy) piece += password;
  crypto::Md5 md5;
  std::size_t left = total;
  for (; left >= piece.size(); left -= piece.size()) md5.update(piece.data(), piece.size());
  md5.update(piece.data(), left);
  return md5.finish();
}

Key localize_key(const Key& key, std::string_view engine_id) {
  crypto::Md5 md5;
  md5.update(key.data(), key.size());
  md5.update(engine_id.data(), engine_id.size());
  md5.update(key.data(), key.size());
  return md5.finish();
}

void sign(std::string& message, std::size_t offset, const Key& key) {
  crypto::Md5Digest digest = crypto::hmac_md5(as_text(key), message);
  std::copy_n(digest.begin(), digest_size, message.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool verify(std::string_view message, std::size_t offset, const Key& key) {
  if (offset > message.size() || message.size() - offset < digest_size) return false;
  std::string zeroed(message);
  std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(offset), digest_size, '\0');
  crypto::Md5Digest digest = crypto::hmac_md5(as_text(key), zeroed);
  // Every octet is compared, so the time taken tells nothing of where a forgery differs.
  unsigned difference = 0;
  for (std::size_t index = 0; index < digest_size; ++index)
    difference |= digest[index] ^ static_cast<std::uint8_t>(message[offset + index]);
  return difference == 0;
}

void AgentClock::set(std::int32_t boots, std::int32_t time, Instant now) {
  boots_ = boots;
  time_ = time;
  latest_received_time_ = time;
  learned_at_ = now;
}

std::int32_t AgentClock::boots() const { return boots_; }

std::int32_t AgentClock::time(Instant now) const {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - learned_at_).count();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{time_} + elapsed, 0, max_clock_value));
}

bool AgentClock::accept(std::int32_t boots, std::int32_t time, Instant now) {
  if (boots > boots_ || (boots == boots_ && time > latest_received_time_)) set(boots, time, now);
  if (boots_ == max_clock_value || boots < boots_) return false;
  return !(boots == boots_ && time < this->time(now) - time_window);
}

}  // namespace snmp::usm
