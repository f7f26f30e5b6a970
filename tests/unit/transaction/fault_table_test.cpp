// A fault at every step: an upgrade's transaction and a first installation's,
// with the k-th file operation failed (EIO, ENOSPC, EBUSY, EXDEV, EINVAL, a
// short write) or the run stopped there as a kill would stop it, for every k;
// then the next run's recovery, itself failed or stopped at each of its steps.
// Whatever happens, the next run leaves the whole earlier version or the
// whole new one, and nothing of the transaction's own. Where the file system
// exchanges names, the replaced files are exchanged; EINVAL at the trial of
// the exchange is a file system that refuses it, whose files keep their
// backup links instead.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/failure.hpp"
#include "platform/transaction/fault_gate.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/journal.hpp"
#include "platform/transaction/recover.hpp"
#include "platform/transaction/transaction.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Which operation fails and how; every operation is counted.
struct FaultPlan {
  std::size_t at = 0;  // the failing operation, counted from 1; none when 0
  std::error_code error;
  bool partly = false;  // a write writes half of its bytes first
  bool stop = false;    // from `at` on every operation fails, as after a kill
  std::size_t count = 0;
  // The operation that put the journal in place, counted from 1.
  std::size_t journal_renamed_at = 0;
  // Every operation's name, in order.
  std::vector<std::string> operations;

  file_ops::gate::Verdict operator()(std::string_view operation, const std::string& path) {
    ++count;
    operations.emplace_back(operation);
    if (operation == "rename" && path.ends_with(journal::file_name) && journal_renamed_at == 0)
      journal_renamed_at = count;
    // Before the journal, only the trial of the exchange removes a file of the installer's own.
    if (operation == "remove" && journal_renamed_at == 0 && file_ops::is_own_name(fs::path(path).filename().string()))
      trial_removals.push_back(count);
    if (at == 0 || count < at || (count > at && !stop)) return {};
    return {error, partly && count == at};
  }

  // The removals of the exchange's trial files, counted from 1.
  std::vector<std::size_t> trial_removals;

  std::size_t times(std::string_view operation) const {
    return static_cast<std::size_t>(std::count(operations.begin(), operations.end(), operation));
  }
  // Whether the `at`-th operation is the exchange of the trial files, before the journal.
  bool is_trial_exchange(std::size_t at) const {
    return at < journal_renamed_at && operations[at - 1] == "exchange";
  }
  bool is_trial_removal(std::size_t at) const {
    return std::find(trial_removals.begin(), trial_removals.end(), at) != trial_removals.end();
  }
};

// Sets `plan` as the file operations' hook while it lives; the threads of a
// transaction ask it one at a time.
struct Hooked {
  explicit Hooked(FaultPlan& plan) {
    file_ops::gate::set_hook([&plan, asking = std::make_shared<std::mutex>()](std::string_view operation,
                                                                               const std::string& path) {
      std::lock_guard one_at_a_time(*asking);
      return plan(operation, path);
    });
  }
  ~Hooked() { file_ops::gate::set_hook({}); }
};

// What a tree holds: each path below it, a file's bytes or "<folder>".
using Tree = std::map<std::string, std::string>;

Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    tree[fs::relative(entry.path(), root).generic_string()] =
        entry.is_directory() ? "<folder>" : read_text(entry.path().string());
  return tree;
}

std::string describe(const Tree& tree) {
  std::string text;
  for (const auto& [path, content] : tree) text += "  " + path + ": " + content.substr(0, 24) + "\n";
  return text;
}

const file_ops::Status new_status{0755, {1700000000, 0}, {1700000000, 0}};
const file_ops::Status old_status{0644, {1600000000, 0}, {1600000000, 0}};

// One installation: the earlier version on disk, and what the run stages.
struct Scenario {
  const char* name;
  bool first_installation;
  // The transaction's threads: with none every operation comes in one order,
  // so that each k is the same step in every run.
  unsigned threads = 0;
};

class Installation {
 public:
  explicit Installation(const ScratchFolder& scratch, const Scenario& scenario)
      : root_(scratch.path), install_((scratch.path / "install").string()), lib_((scratch.path / "lib").string()),
        scenario_(scenario) {}

  void make_earlier() const {
    fs::create_directories(lib_);
    write(lib_ + "/libx.so", "old lib");
    if (scenario_.first_installation) return;
    fs::create_directories(install_ + "/sub");
    write(install_ + "/replaced.sh", "old script");
    write(install_ + "/kept.bin", "the same bytes");
    ASSERT_FALSE(file_ops::set_status(install_ + "/kept.bin", new_status));
    write(install_ + "/Config.json", "{\"old\":1}");
    write(install_ + "/sub/inner", "old inner");
    write(install_ + "/obsolete.txt", "left by the earlier version");
  }

  // Stages the new version and commits it, as a run does.
  void run_transaction() const {
    transaction::Transaction transaction(install_, {lib_}, scenario_.threads);
    for (const char* folder : {"", "/sub", "/dados", "/dados/deep"}) transaction.make_folders(install_ + folder);
    stage(transaction, install_ + "/replaced.sh", "new script");
    stage(transaction, install_ + "/kept.bin", "the same bytes");
    stage(transaction, install_ + "/added.txt", "added by the new version");
    stage(transaction, install_ + "/sub/inner", "new inner");
    stage(transaction, install_ + "/dados/parte0", std::string(3000, 'a'));
    stage(transaction, install_ + "/dados/deep/parte1", "deep");
    stage(transaction, lib_ + "/libx.so", "new lib");
    transaction.stage_text(install_ + "/Config.json", "{\"new\":2}");
    for (const char* folder : {"/dados/deep", "/dados", "/sub", ""})
      transaction.set_folder_status(install_ + folder, new_status);
    transaction.commit();
  }

  // What the next run does first.
  void recover() const {
    transaction::finish_interrupted_commit(install_, [] { return std::uint64_t{1} << 20; });
    transaction::remove_leftovers({lib_}, {install_});
  }

  Tree earlier() const {
    Tree tree{{"lib", "<folder>"}, {"lib/libx.so", "old lib"}};
    if (scenario_.first_installation) return tree;
    tree.insert({{"install", "<folder>"},
                 {"install/replaced.sh", "old script"},
                 {"install/kept.bin", "the same bytes"},
                 {"install/Config.json", "{\"old\":1}"},
                 {"install/sub", "<folder>"},
                 {"install/sub/inner", "old inner"},
                 {"install/obsolete.txt", "left by the earlier version"}});
    return tree;
  }

  Tree new_version() const {
    Tree tree{{"lib", "<folder>"},
              {"lib/libx.so", "new lib"},
              {"install", "<folder>"},
              {"install/replaced.sh", "new script"},
              {"install/kept.bin", "the same bytes"},
              {"install/added.txt", "added by the new version"},
              {"install/Config.json", "{\"new\":2}"},
              {"install/sub", "<folder>"},
              {"install/sub/inner", "new inner"},
              {"install/dados", "<folder>"},
              {"install/dados/parte0", std::string(3000, 'a')},
              {"install/dados/deep", "<folder>"},
              {"install/dados/deep/parte1", "deep"}};
    if (!scenario_.first_installation) tree["install/obsolete.txt"] = "left by the earlier version";
    return tree;
  }

  Tree now() const { return tree_of(root_); }

  // Whether `tree` is the earlier version: for a first installation, with or
  // without the installation directory, empty, which a run killed before its
  // journal leaves (nothing tells the next run that no one else made it).
  bool is_earlier(const Tree& tree) const {
    if (tree == earlier()) return true;
    Tree without = tree;
    return scenario_.first_installation && without.erase("install") == 1 && without == earlier() &&
           fs::is_empty(install_);
  }

  bool journal_left() const { return fs::exists(fs::path(install_) / journal::file_name); }

 private:
  static void write(const std::string& path, const std::string& text) {
    ASSERT_FALSE(file_ops::write_file(path, text));
    ASSERT_FALSE(file_ops::set_status(path, old_status));
  }

  static void stage(transaction::Transaction& transaction, const std::string& path, const std::string& text) {
    // In two pieces, so that a short write leaves part of a file.
    const std::size_t half = text.size() / 2;
    std::size_t piece = 0;
    transaction.stage_file(path, text.size(), new_status, [&, piece]() mutable -> std::span<const std::byte> {
      const std::string_view part = piece == 0 ? std::string_view(text).substr(0, half)
                                    : piece == 1 ? std::string_view(text).substr(half)
                                                 : std::string_view();
      ++piece;
      return std::as_bytes(std::span(part.data(), part.size()));
    });
  }

  fs::path root_;
  std::string install_, lib_;
  Scenario scenario_;
};

// The file operations that `action` makes on a fresh installation of
// `scenario`, counted.
FaultPlan operations_of(const Scenario& scenario, const std::function<void(const Installation&)>& before,
                          const std::function<void(const Installation&)>& action) {
  ScratchFolder scratch;
  Installation installation(scratch, scenario);
  installation.make_earlier();
  before(installation);
  FaultPlan counting;
  {
    Hooked hooked(counting);
    action(installation);
  }
  return counting;
}

// The faults of the table: each system error, a short write, and a stop.
struct Fault {
  const char* name;
  std::errc error;
  bool partly, stop;
};

const Fault faults[] = {
    {"EIO", std::errc::io_error, false, false},
    {"ENOSPC", std::errc::no_space_on_device, false, false},
    {"EBUSY", std::errc::device_or_resource_busy, false, false},
    {"EXDEV", std::errc::cross_device_link, false, false},
    {"EINVAL", std::errc::invalid_argument, false, false},
    {"a short write", std::errc::no_space_on_device, true, false},
    {"a stop", std::errc::interrupted, false, true},
};

const Scenario scenarios[] = {{"an upgrade", false}, {"a first installation", true}};
// The same on threads, where the k-th operation is another step from run to
// run: what holds for each must hold whatever it is.
const Scenario threaded_scenarios[] = {{"an upgrade on four threads", false, 4},
                                       {"a first installation on four threads", true, 4}};

// Runs `action` with `plan`; whether it ended without a Failure.
bool succeeds_with(FaultPlan& plan, const std::function<void()>& action) {
  Hooked hooked(plan);
  try {
    action();
    return true;
  } catch (const Failure&) {
    return false;
  }
}

// The transaction with `plan`; whether commit() returned.
bool run_with(const Installation& installation, FaultPlan& plan) {
  return succeeds_with(plan, [&] { installation.run_transaction(); });
}

// The next run's recovery with `plan`; false when it failed.
bool recover_with(const Installation& installation, FaultPlan& plan) {
  return succeeds_with(plan, [&] { installation.recover(); });
}

// Every fault at every step of `scenario`'s transaction, then the next run's recovery.
void check_every_step_of_the_transaction(const Scenario& scenario) {
  const FaultPlan counted = operations_of(scenario, [](const Installation&) {},
                                          [](const Installation& installation) { installation.run_transaction(); });
  const std::size_t steps = counted.count;
  ASSERT_GT(steps, 30u) << scenario.name;
  ASSERT_GT(counted.journal_renamed_at, 0u) << scenario.name;
#ifndef _WIN32
  // The replaced files exchanged, after one trial on their one file system; no backup link.
  ASSERT_EQ(counted.times("exchange"), scenario.first_installation ? 2u : 5u) << scenario.name;
  ASSERT_EQ(counted.times("link"), 0u) << scenario.name;
#else
  ASSERT_EQ(counted.times("exchange"), 0u) << scenario.name;
#endif
  for (std::size_t at = 1; at <= steps; ++at)
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(scenario.name) + ", " + fault.name + " at operation " + std::to_string(at) + " of " +
                   std::to_string(steps));
      ScratchFolder scratch;
      Installation installation(scratch, scenario);
      installation.make_earlier();
      FaultPlan plan{at, std::make_error_code(fault.error), fault.partly, fault.stop};
      const bool committed = run_with(installation, plan);
      const bool refused = fault.error == std::errc::invalid_argument && counted.is_trial_exchange(at);
      if (refused) {
        // A file system that refuses the exchange: every replaced file there keeps a backup link.
        EXPECT_TRUE(committed);
        EXPECT_EQ(plan.times("link"), counted.times("exchange") - 1);
        EXPECT_EQ(plan.times("exchange"), 1u);
      } else if (!fault.stop && counted.is_trial_removal(at)) {
        // A trial file that stays is a leftover, which the next run removes.
        EXPECT_TRUE(committed);
      } else if (!fault.stop && at < counted.journal_renamed_at) {
        // Failed before its commit began: the earlier version as it was, nothing left.
        EXPECT_FALSE(committed);
        EXPECT_EQ(installation.now(), installation.earlier()) << describe(installation.now());
      }
      if (committed && !installation.journal_left()) {
        Tree shown = installation.now();
        std::erase_if(shown, [](const auto& entry) {
          return file_ops::is_own_name(fs::path(entry.first).filename().string());
        });
        EXPECT_EQ(shown, installation.new_version()) << describe(installation.now());
      }
      FaultPlan none;
      EXPECT_TRUE(recover_with(installation, none));
      const Tree after = installation.now();
      if (committed) {
        EXPECT_EQ(after, installation.new_version()) << describe(after);
      } else {
        EXPECT_TRUE(installation.is_earlier(after) || after == installation.new_version()) << describe(after);
      }
    }
}

TEST(FaultTable, EveryStepOfATransactionFailedOrStoppedLeavesOneWholeVersion) {
  for (const Scenario& scenario : scenarios) check_every_step_of_the_transaction(scenario);
}

TEST(FaultTable, EveryStepOfATransactionOnThreadsFailedOrStoppedLeavesOneWholeVersion) {
  for (const Scenario& scenario : threaded_scenarios) check_every_step_of_the_transaction(scenario);
}

TEST(FaultTable, EveryStepOfARecoveryFailedOrStoppedLeavesOneWholeVersion) {
  const Fault recovery_faults[] = {faults[0], faults[4], faults[6]};
  for (const Scenario& scenario : scenarios) {
    const std::size_t steps = operations_of(scenario, [](const Installation&) {}, [](const Installation& installation) {
                                installation.run_transaction();
                              }).count;
    for (std::size_t killed_at = 1; killed_at <= steps; ++killed_at) {
      // The runs that a stop leaves with a journal: killed in their commit.
      const auto killed = [&](const Installation& installation) {
        FaultPlan kill{killed_at, std::make_error_code(std::errc::interrupted), false, true};
        run_with(installation, kill);
      };
      {
        ScratchFolder scratch;
        Installation installation(scratch, scenario);
        installation.make_earlier();
        killed(installation);
        if (!installation.journal_left()) continue;
      }
      const std::size_t recovery_steps =
          operations_of(scenario, killed, [](const Installation& installation) { installation.recover(); }).count;
      for (std::size_t at = 1; at <= recovery_steps; ++at)
        for (const Fault& fault : recovery_faults) {
          SCOPED_TRACE(std::string(scenario.name) + ", killed at operation " + std::to_string(killed_at) + ", " +
                       fault.name + " at the recovery's operation " + std::to_string(at) + " of " +
                       std::to_string(recovery_steps));
          ScratchFolder scratch;
          Installation installation(scratch, scenario);
          installation.make_earlier();
          killed(installation);
          FaultPlan plan{at, std::make_error_code(fault.error), false, fault.stop};
          recover_with(installation, plan);
          FaultPlan none;
          EXPECT_TRUE(recover_with(installation, none));
          const Tree after = installation.now();
          EXPECT_TRUE(installation.is_earlier(after) || after == installation.new_version()) << describe(after);
        }
    }
  }
}

// Enough replaced files, in four folders, for the commit to rename them on
// threads: a fault or a stop at one of those renames (the first, the middle
// or the last of them, whichever thread makes it), then the next run's
// recovery, leave one whole version and nothing of the transaction's own.
TEST(FaultTable, AFaultAmongTheRenamesOnThreadsLeavesOneWholeVersion) {
  constexpr std::size_t folders = 4, files_per_folder = 40;
  const auto version = [&](const char* which) {
    Tree tree;
    for (std::size_t folder = 0; folder < folders; ++folder) {
      const std::string name = "folder" + std::to_string(folder);
      tree[name] = "<folder>";
      for (std::size_t file = 0; file < files_per_folder; ++file)
        tree[name + "/file" + std::to_string(file)] = std::string(which) + " " + std::to_string(folder * 100 + file);
    }
    return tree;
  };
  const Tree earlier = version("old"), new_version = version("new");
  const auto make_earlier = [&](const ScratchFolder& scratch) {
    for (const auto& [path, content] : earlier)
      if (content == "<folder>")
        fs::create_directories(scratch / path);
      else
        ASSERT_FALSE(file_ops::write_file(scratch / path, content));
  };
  const auto upgrade = [&](const ScratchFolder& scratch) {
    transaction::Transaction transaction(scratch.path.string(), {}, 4);
    for (const auto& [path, content] : new_version) {
      if (content == "<folder>") continue;
      bool given = false;
      transaction.stage_file(scratch / path, content.size(), new_status, [&]() -> std::span<const std::byte> {
        if (given) return {};
        given = true;
        return std::as_bytes(std::span(content.data(), content.size()));
      });
    }
    transaction.commit();
  };
  FaultPlan counted;
  {
    ScratchFolder scratch;
    make_earlier(scratch);
    Hooked hooked(counted);
    upgrade(scratch);
  }
  // The renames (exchanges, or links and renames) follow the journal's rename
  // and the flush of its folder where there is one, in an order of the
  // threads' making.
  ASSERT_GT(counted.journal_renamed_at, 0u);
  const auto& operations = counted.operations;
  std::size_t first_rename = counted.journal_renamed_at + 1;
  if (operations[first_rename - 1] == "flush") ++first_rename;
  const auto is_rename = [](const std::string& operation) {
    return operation == "exchange" || operation == "link" || operation == "rename";
  };
  std::size_t renames = 0;
  while (first_rename - 1 + renames < operations.size() && is_rename(operations[first_rename - 1 + renames])) ++renames;
  ASSERT_GE(renames, folders * files_per_folder);
  for (const std::size_t rename : {std::size_t{1}, renames / 2, renames})
    for (const Fault& fault : {faults[0], faults[6]}) {
      SCOPED_TRACE(std::string(fault.name) + " at rename " + std::to_string(rename) + " of " + std::to_string(renames));
      ScratchFolder scratch;
      make_earlier(scratch);
      FaultPlan plan{first_rename - 1 + rename, std::make_error_code(fault.error), false, fault.stop};
      const bool committed = succeeds_with(plan, [&] { upgrade(scratch); });
      EXPECT_FALSE(committed);
      FaultPlan none;
      EXPECT_TRUE(succeeds_with(none, [&] {
        transaction::finish_interrupted_commit(scratch.path.string(), [] { return std::uint64_t{1} << 20; });
        transaction::remove_leftovers({}, {scratch.path.string()});
      }));
      const Tree after = tree_of(scratch.path);
      EXPECT_TRUE(after == earlier || after == new_version) << describe(after);
    }
}

}  // namespace
