#include "platform/process/installation_lock.hpp"

#include <utility>

#include <windows.h>

#include "platform/base/failure.hpp"
#include "platform/base/windows_handle.hpp"
#include "platform/base/windows_text.hpp"

// The owned mutex: released, then its handle closed.
struct InstallationLock::Held {
  WindowsHandle mutex;
  ~Held() { ::ReleaseMutex(mutex.get()); }
};

InstallationLock::InstallationLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
InstallationLock::InstallationLock(InstallationLock&& other) noexcept = default;
InstallationLock& InstallationLock::operator=(InstallationLock&& other) noexcept = default;
InstallationLock::~InstallationLock() = default;

std::optional<InstallationLock> InstallationLock::try_acquire(const std::string& installation_directory) {
  return try_acquire_at(place_for(installation_directory));
}

std::optional<InstallationLock> InstallationLock::try_acquire_at(const std::string& place) {
  // Not inheritable (no security attributes): a program that the setup
  // commands start does not keep the mutex alive.
  WindowsHandle mutex(::CreateMutexW(nullptr, FALSE, to_wide(place).c_str()));
  if (!mutex) throw Failure("não foi possível abrir o mutex", place, last_system_error());
  switch (::WaitForSingleObject(mutex.get(), 0)) {
    case WAIT_OBJECT_0:
    // Its holder ended without releasing it: that installation is over.
    case WAIT_ABANDONED:
      return InstallationLock(std::make_unique<Held>(std::move(mutex)));
    case WAIT_TIMEOUT:
      return std::nullopt;
    default:
      throw Failure("não foi possível aguardar o mutex", place, last_system_error());
  }
}

std::string InstallationLock::place_for(const std::string&) { return "Global\\PulvaneInstaller"; }
