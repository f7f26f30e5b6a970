// A replaced file exchanged with its staged file in one step, where the file
// system can (renameat2 with RENAME_EXCHANGE): the journal's X lines, the
// recovery of each state that an exchange leaves, and the backup links of a
// file system that refuses it.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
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

const file_ops::Status staged_status{0644, {1700000000, 0}, {1700000000, 0}};

void write(const std::string& path, const std::string& text) { ASSERT_FALSE(file_ops::write_file(path, text)); }

std::uint64_t index_of(const std::string& path) {
  std::error_code error;
  return file_ops::look_at(path, error).index;
}

std::vector<std::string> own_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (file_ops::is_own_name(entry.path().filename().string())) names.push_back(entry.path().string());
  return names;
}

transaction::Recovery recover(const ScratchFolder& folder) {
  return transaction::finish_interrupted_commit(folder.path.string(), [] { return std::uint64_t{1} << 20; });
}

using Answer = std::function<file_ops::gate::Verdict(std::string_view operation, const std::string& path)>;

// What commit_in() saw: the journal's text, where the run stopped after it,
// and the name of every file operation.
struct Committed {
  std::string journal;
  std::vector<std::string> operations;
  std::size_t times(std::string_view operation) const {
    return static_cast<std::size_t>(std::count(operations.begin(), operations.end(), operation));
  }
};

// Stages "new" over the file "replaced" (which holds "old") and a new file
// "added", and commits, each file operation answered by `answer`; with
// `stop_after_journal`, every operation after the journal's own rename fails,
// as after a kill.
Committed commit_in(const ScratchFolder& folder, bool stop_after_journal, const Answer& answer = {}) {
  Committed committed;
  bool journal_in_place = false;
  // The transaction's threads ask too.
  std::mutex asking;
  file_ops::gate::set_hook([&](std::string_view operation, const std::string& path) -> file_ops::gate::Verdict {
    std::lock_guard one_at_a_time(asking);
    committed.operations.emplace_back(operation);
    if (journal_in_place && stop_after_journal) return {std::make_error_code(std::errc::interrupted)};
    if (operation == "rename" && path.ends_with(journal::file_name)) journal_in_place = true;
    return answer ? answer(operation, path) : file_ops::gate::Verdict{};
  });
  try {
    transaction::Transaction transaction(folder.path.string());
    for (const char* name : {"replaced", "added"}) {
      const std::string text = "new";
      bool given = false;
      transaction.stage_file(folder / name, text.size(), staged_status, [&]() -> std::span<const std::byte> {
        if (std::exchange(given, true)) return {};
        return std::as_bytes(std::span(text.data(), text.size()));
      });
    }
    transaction.commit();
  } catch (const Failure&) {
  }
  file_ops::gate::set_hook({});
  if (stop_after_journal) committed.journal = read_text(folder / journal::file_name);
  return committed;
}

TEST(Exchange, AReplacedFileIsExchangedAndTheJournalSaysSo) {
  ScratchFolder folder;
  write(folder / "replaced", "old");
  const std::string text = commit_in(folder, true).journal;
  EXPECT_NE(text.find("\nX " + folder / "replaced" + " .pulvane-"), std::string::npos) << text;
  EXPECT_NE(text.find("\nF " + folder / "added" + " .pulvane-"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("pulvane-journal 3\n")) << text;
  EXPECT_EQ(recover(folder), transaction::Recovery::finished);
  EXPECT_EQ(read_text(folder / "replaced"), "new");
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
}

// EINVAL at the exchange of the trial files, as a file system answers that
// has no RENAME_EXCHANGE (a FUSE file system of libfuse 2, bindfs).
file_ops::gate::Verdict refuse_exchanges(std::string_view operation, const std::string&) {
  if (operation == "exchange") return {std::make_error_code(std::errc::invalid_argument)};
  return {};
}

TEST(Exchange, WhereTheTrialIsRefusedTheFileKeepsABackupLink) {
  ScratchFolder folder;
  write(folder / "replaced", "old");
  const Committed stopped = commit_in(folder, true, refuse_exchanges);
  EXPECT_NE(stopped.journal.find("\nF " + folder / "replaced" + " .pulvane-"), std::string::npos) << stopped.journal;
  EXPECT_EQ(stopped.journal.find("\nX "), std::string::npos) << stopped.journal;
  EXPECT_EQ(recover(folder), transaction::Recovery::finished);
  EXPECT_EQ(read_text(folder / "replaced"), "new");

  write(folder / "replaced", "old");
  const Committed committed = commit_in(folder, false, refuse_exchanges);
  // The trial only: the commit links a backup and renames over.
  EXPECT_EQ(committed.times("exchange"), 1u);
  EXPECT_EQ(committed.times("link"), 1u);
  EXPECT_EQ(read_text(folder / "replaced"), "new");
  EXPECT_EQ(read_text(folder / "added"), "new");
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
}

TEST(Exchange, ATargetGoneBeforeItsExchangeIsRenamedInto) {
  ScratchFolder folder;
  write(folder / "replaced", "old");
  const Committed committed =
      commit_in(folder, false, [&](std::string_view operation, const std::string& path) -> file_ops::gate::Verdict {
        if (operation == "exchange" && path == folder / "replaced") fs::remove(path);
        return {};
      });
  EXPECT_EQ(committed.times("exchange"), 2u);
  EXPECT_EQ(read_text(folder / "replaced"), "new");
  EXPECT_EQ(read_text(folder / "added"), "new");
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder / journal::file_name));
}

// What a run that died in its commit left of one exchanged file, and which
// way the next run finishes the commit.
struct Left {
  const char* name;
  bool exchanged, staged_name_there;
  transaction::Recovery recovery;
};

class RecoveryOfAnExchange : public ::testing::TestWithParam<Left> {};

TEST_P(RecoveryOfAnExchange, FinishesTheCommitOrPutsTheEarlierFileBack) {
  const Left left = GetParam();
  ScratchFolder folder;
  const std::string target = folder / "file", staged = folder / ".pulvane-aaaaaa";
  write(target, "old");
  write(staged, "new");
  const std::uint64_t index = index_of(staged);
  if (left.exchanged) {
    ASSERT_FALSE(file_ops::exchange(staged, target));
  }
  if (!left.staged_name_there) {
    ASSERT_FALSE(file_ops::remove_file(staged));
  }
  // A second file whose staged file is there, so that going back has work to do.
  write(folder / ".pulvane-cccccc", "second");
  journal::Record record;
  record.places = {folder.path.string()};
  record.files = {{target, ".pulvane-aaaaaa", "", index, true}, {folder / "second", ".pulvane-cccccc", "", 0}};
  write(folder / journal::file_name, journal::encode(record));

  EXPECT_EQ(recover(folder), left.recovery);
  const bool forward = left.recovery == transaction::Recovery::finished;
  EXPECT_EQ(read_text(target), forward ? "new" : "old");
  EXPECT_EQ(fs::exists(folder / "second"), forward);
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder / journal::file_name));
}

INSTANTIATE_TEST_SUITE_P(
    Left, RecoveryOfAnExchange,
    ::testing::Values(Left{"staged", false, true, transaction::Recovery::finished},
                      Left{"exchanged", true, true, transaction::Recovery::finished},
                      Left{"cleaned", true, false, transaction::Recovery::finished},
                      Left{"lost", false, false, transaction::Recovery::undone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Exchange, AnExchangedFileIsPutBackFromItsStagedName) {
  // Exchanged, and another file of the same commit lost: the recovery goes
  // back, and the earlier file comes back from the staged name.
  ScratchFolder folder;
  const std::string target = folder / "file", staged = folder / ".pulvane-aaaaaa";
  write(target, "old");
  write(staged, "new");
  const std::uint64_t index = index_of(staged);
  ASSERT_FALSE(file_ops::exchange(staged, target));
  EXPECT_EQ(read_text(staged), "old");
  journal::Record record;
  record.places = {folder.path.string()};
  record.files = {{target, ".pulvane-aaaaaa", "", index, true}, {folder / "second", ".pulvane-cccccc", "", 9}};
  write(folder / journal::file_name, journal::encode(record));

  EXPECT_EQ(recover(folder), transaction::Recovery::undone);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_FALSE(fs::exists(folder / "second"));
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
}

}  // namespace
