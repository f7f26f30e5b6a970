#include "platform/transaction/stage_job.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "platform/process/interruption.hpp"

namespace transaction {
namespace {

const char* const write_failed = "não foi possível gravar o arquivo";

// Whether the file at `path`, which has the size of `content`, holds exactly
// `content`, and its status after the reading; nothing when it differs or
// cannot be read.
std::optional<file_ops::Status> same_content(const std::string& path, std::span<const std::byte> content) {
  std::error_code error;
  file_ops::ReadFile file(path, error);
  if (error) return std::nullopt;
  std::array<std::byte, 64 << 10> buffer;
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t count = file.read(buffer.data(), std::min(buffer.size(), content.size() - at), error);
    if (error || count == 0 || std::memcmp(buffer.data(), content.data() + at, count) != 0) return std::nullopt;
    at += count;
  }
  const file_ops::Status now = file.status(error);
  if (error) return std::nullopt;
  return now;
}

StageOutcome failed(const StageJob& job, const char* action, std::error_code error) {
  StageOutcome outcome;
  outcome.kind = StageOutcome::Kind::failed;
  outcome.slot = job.slot;
  outcome.failure.emplace(action, job.shown, error);
  return outcome;
}

}  // namespace

std::error_code create_staged(std::optional<file_ops::NewFile>& file, const std::string& place, bool in_new_folder,
                              file_ops::NewFile::Access access) {
  interruption::CriticalSection made;
  std::error_code error;
  file.emplace(place, error, access, file_ops::NewFile::Place::at_path);
  // Not removed before, since it is there only where the path was staged
  // already: told by what stands there, as every system reports it its own way.
  std::error_code unseen;
  if (error && in_new_folder && file_ops::look_at(place, unseen).kind == file_ops::Found::Kind::file) {
    error = file_ops::remove_file(place);
    if (!error) file.emplace(place, error, access, file_ops::NewFile::Place::at_path);
  }
  return error;
}

namespace {

StageOutcome stage(const StageJob& job) {
  if (job.compare)
    if (auto now = same_content(job.earlier_path, job.content)) {
      StageOutcome kept;
      kept.kind = StageOutcome::Kind::kept;
      kept.slot = job.slot;
      kept.now = *now;
      kept.after = job.status;
      return kept;
    }
  std::optional<file_ops::NewFile> file;
  const std::error_code error = create_staged(file, job.place, job.in_new_folder, file_ops::NewFile::Access::as_folder);
  if (error) {
    if (job.in_new_folder) return failed(job, write_failed, error);
    return failed(job, "não foi possível criar um arquivo temporário ao lado de", error);
  }
  if (auto failure = file->write(job.content)) return failed(job, write_failed, failure);
  if (job.write_back) file->start_writeback();
  if (auto failure = file->finish(job.earlier ? &*job.earlier : nullptr, job.status, true))
    return failed(job, write_failed, failure);
  StageOutcome staged;
  staged.slot = job.slot;
  staged.index = file->index();
  return staged;
}

}  // namespace

StageOutcome run(const StageJob& job) {
  StageOutcome outcome = stage(job);
  outcome.sequence = job.sequence;
  return outcome;
}

}  // namespace transaction
