#include "platform/transaction/staging_queue.hpp"

#include <algorithm>
#include <functional>

#include "platform/process/interruption.hpp"

namespace transaction {
namespace {

// What the files waiting for the threads may hold in all, and what each
// weighs besides its content (its paths and record).
constexpr std::size_t most_waiting_bytes = 1 << 20;
constexpr std::size_t job_weight = 512;
// How many jobs are posted between two takings of their outcomes: the
// threads put theirs under the same lock.
constexpr std::uint64_t outcomes_per_take = 256;

}  // namespace

StagingQueue::StagingQueue(unsigned threads, StagedRecord& record)
    : record_(record), workers_(threads, most_waiting_bytes) {}

void StagingQueue::post(StageJob job, const std::string& key) {
  const std::size_t weight = job.content.size() + job_weight;
  job.sequence = jobs_posted_++;
  // A transaction without threads starts none: each of its files is
  // written back by its own staging.
  job.write_back = workers_.threads() == 0 || job.content.size() > most_small_bytes;
  if (!job.write_back) writeback_.staged(job.place, job.content.size());
  workers_.post(std::hash<std::string>{}(key), weight, [this, job = std::move(job)] {
    StageOutcome outcome = run(job);
    std::lock_guard lock(outcomes_mutex_);
    outcomes_.push_back(std::move(outcome));
  });
  if (jobs_posted_ % outcomes_per_take == 0) take_outcomes();
}

void StagingQueue::finish() {
  workers_.wait();
  take_outcomes();
}

void StagingQueue::take_failures(Failures& failed) {
  std::sort(failures_.begin(), failures_.end());
  for (const auto& [sequence, description] : failures_) failed.add(Failure(description));
  failures_.clear();
}

void StagingQueue::take_outcomes() {
  std::vector<StageOutcome> done;
  {
    std::lock_guard lock(outcomes_mutex_);
    done.swap(outcomes_);
  }
  if (done.empty()) return;
  interruption::CriticalSection remembered;
  for (StageOutcome& outcome : done) {
    if (outcome.kind == StageOutcome::Kind::failed) {
      failures_.emplace_back(outcome.sequence, outcome.failure->what());
      continue;
    }
    if (outcome.slot == StageJob::no_slot) continue;
    journal::FileChange& file = record_.record.files[outcome.slot];
    if (outcome.kind == StageOutcome::Kind::staged) {
      file.index = outcome.index;
    } else {
      // Kept: where its status is to change, its path moves to the kept
      // files, and the change, now empty, goes at the commit.
      file.staged_name.clear();
      if (outcome.now != outcome.after)
        record_.add_kept(std::move(file.target), outcome.now, outcome.after, record_.staged_order[outcome.slot]);
    }
  }
}

}  // namespace transaction
