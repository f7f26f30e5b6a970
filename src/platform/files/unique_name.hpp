#pragma once

#include <optional>

// Making something new (a file, a folder) under a name that nothing holds yet:
// the first free one of a numbered series of names. Windows needs this; POSIX
// has mkdtemp and mkostemp, which pick and try their own names.
namespace unique_name {

// How one attempt under one name went.
enum class Attempt { created, name_taken, failed };

// How many names of a series are tried before giving up.
inline constexpr unsigned attempts = 101;

// Calls `try_create(attempt)` for attempt 0, 1, ... until it has created what
// it makes, which returns that attempt's number. Nothing when one fails for
// another reason than a name taken, or when all `attempts` names were taken.
template <class TryCreate>
std::optional<unsigned> create_first_free(TryCreate&& try_create) {
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    switch (try_create(attempt)) {
      case Attempt::created:
        return attempt;
      case Attempt::failed:
        return std::nullopt;
      case Attempt::name_taken:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace unique_name
