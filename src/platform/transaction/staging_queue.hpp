#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/base/non_copyable.hpp"
#include "platform/transaction/stage_job.hpp"
#include "platform/transaction/stage_workers.hpp"
#include "platform/transaction/staged_record.hpp"
#include "platform/transaction/writeback_thread.hpp"

namespace transaction {

// The files that a transaction hands to its threads, and what comes back of
// them: each job's outcome goes into the record on the caller's thread (the
// record is the interruption's to read, inside critical sections), each
// failure is kept, to be named in the order staged.
class StagingQueue : NonCopyable {
 public:
  // The largest file whose content is held in memory and staged by a thread;
  // a larger one is written piece by piece as it is read.
  static constexpr std::uint64_t most_held_bytes = 1 << 20;
  // The largest file left to the WritebackThread rather than written back
  // by its staging thread.
  static constexpr std::size_t most_small_bytes = 16 << 10;

  StagingQueue(unsigned threads, StagedRecord& record);

  // Hands `job` to the thread of `key` (the path it stages).
  void post(StageJob job, const std::string& key);

  // Waits for every job posted and records what each did.
  void finish();

  // Adds the jobs' failures to `failed`, in the order of their files, and forgets them.
  void take_failures(Failures& failed);

  // The threads themselves, for other work of the commit.
  StageWorkers& workers() { return workers_; }

 private:
  // Records what the jobs did, as far as they are done.
  void take_outcomes();

  StagedRecord& record_;
  WritebackThread writeback_;
  StageWorkers workers_;
  std::mutex outcomes_mutex_;
  std::vector<StageOutcome> outcomes_;
  std::vector<std::pair<std::uint64_t, std::string>> failures_;
  std::uint64_t jobs_posted_ = 0;
};

}  // namespace transaction
