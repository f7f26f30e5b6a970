/*
 * Stages one file by giving the transaction its size, its status and a callback that reads the
 * content piece by piece. The source is looked at and opened first, so one that is missing or
 * cannot be opened throws before anything is staged.
 */
#include "platform/transaction/stage_copy.hpp"

#include <cstddef>
#include <span>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/transaction.hpp"

namespace transaction {
namespace {

const char* const unreadable_file = "não foi possível ler o arquivo";

// Files are read in pieces of this size.
constexpr std::size_t piece_size = 256 << 10;

}  // namespace

void stage_file_copy(const std::string& source, const std::string& target, Transaction& transaction,
                     const std::string& shown, std::optional<std::uint32_t> mode) {
  std::error_code error;
  const file_ops::Found found = file_ops::look_through(source, error);
  // Absence is a kind here, not an error of the look, so it is turned into one.
  if (!error && found.kind != file_ops::Found::Kind::file)
    error = std::make_error_code(found.kind == file_ops::Found::Kind::absent ? std::errc::no_such_file_or_directory
                                                                              : std::errc::is_a_directory);
  if (error) throw Failure(unreadable_file, shown, error);
  file_ops::ReadFile in(source, error);
  if (error) throw Failure(unreadable_file, shown, error);
  file_ops::Status status = found.status;
  if (mode) status.mode = *mode;
  std::vector<std::byte> buffer(piece_size);
  // Every span points into the same `buffer`: a piece is valid only until the next call. A failed
  // read leaves through stage_file as a Failure.
  transaction.stage_file(target, found.size, status, [&]() -> std::span<const std::byte> {
    std::error_code failed;
    const std::size_t count = in.read(buffer.data(), buffer.size(), failed);
    if (failed) throw Failure(unreadable_file, shown, failed);
    return {buffer.data(), count};
  });
}

}  // namespace transaction
