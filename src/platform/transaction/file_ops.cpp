/*
 * Makes and recognises the installer's own random names, and keeps the hook that the gate asks.
 * create_fresh draws names from fresh_name_in until its callback makes something, fails, or runs
 * out of attempts; is_own_name accepts the form that fresh_name_in gives. The hook is one static
 * without a lock, so it must be set before other threads call ask.
 */
#include "platform/transaction/file_ops.hpp"

#include <random>

#include "platform/files/file_system.hpp"
#include "platform/transaction/fault_gate.hpp"

namespace file_ops {

using file_system::join;
using file_system::parent_of;
namespace {

// The characters of a random part: letters and digits only.
constexpr std::string_view random_characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// How many fresh names are tried before giving up.
constexpr int name_attempts = 100;

// The tests' hook; set only while no transaction runs.
gate::Hook& hook() {
  static gate::Hook installed;
  return installed;
}

}  // namespace

void gate::set_hook(Hook hook_to_use) { hook() = std::move(hook_to_use); }

gate::Verdict gate::ask(std::string_view operation, const std::string& path) {
  const Hook& installed = hook();
  // A default Verdict holds no error and so converts to false, which callers read as "go on".
  return installed ? installed(operation, path) : Verdict{};
}

std::string create_fresh(const std::string& folder, const std::function<Attempt(const std::string& path)>& create) {
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    std::string path = fresh_name_in(folder);
    const Attempt tried = create(path);
    if (tried == Attempt::made) return path;
    if (tried == Attempt::failed) break;
  }
  return {};
}

std::error_code write_file(const std::string& path, std::string_view text) {
  return write_file(path, [text](const Write& write) { return write(text); });
}

bool is_own_name(std::string_view name) {
  // The prefix has 9 characters, so an own name has 9 + 6 = 15, as ".pulvane-aB3xY9" has.
  if (name.size() != own_prefix.size() + random_part || !name.starts_with(own_prefix)) return false;
  return name.substr(own_prefix.size()).find_first_not_of(random_characters) == std::string_view::npos;
}

std::string fresh_name_in(const std::string& folder) {
  // Each thread seeds a generator of its own, so drawing names needs no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name(own_prefix);
  for (std::size_t index = 0; index < random_part; ++index)
    name += random_characters[random() % random_characters.size()];
  return join(folder, name);
}

}  // namespace file_ops
