#include "platform/transaction/transaction.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/base/failure.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/journal.hpp"
#include "platform/transaction/recover.hpp"
#include "platform/transaction/writeback_thread.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) { return read_text(path); }

// The assertion needs a function that returns void, and on failure it leaves just this helper: the
// calling test goes on, marked as failed.
void write(const std::string& path, const std::string& text) { ASSERT_FALSE(file_ops::write_file(path, text)); }

// The staged files and backups left in `folder` and under it.
std::vector<std::string> own_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (file_ops::is_own_name(entry.path().filename().string())) names.push_back(entry.path().string());
  return names;
}

// A file's content as the pieces that stage_file takes.
struct Pieces {
  std::string text;
  // Set by the first call, which hands out the whole text; the next call returns an empty span,
  // which marks the end. The span points into text, so the object must outlive its use.
  bool given = false;
  std::span<const std::byte> operator()() {
    if (given) return {};
    given = true;
    return std::as_bytes(std::span(text.data(), text.size()));
  }
};

// The permission bits and times of the files staged here.
const file_ops::Status staged_status{0644, {1700000000, 0}, {1700000000, 0}};

void stage(transaction::Transaction& transaction, const std::string& path, const std::string& text) {
  Pieces pieces{text};
  // std::ref keeps the given flag in this one object even if the callable is copied. As pieces
  // ends with this function, its content has to be taken before stage_file returns.
  transaction.stage_file(path, text.size(), staged_status, std::ref(pieces));
}

// The largest journal that the recoveries here read.
constexpr std::uint64_t largest_journal = 1 << 20;

// Writes `record` as the journal of a transaction in `folder`, whose only place it is.
void write_journal(const ScratchFolder& folder, journal::Record record) {
  record.places = {folder.path.string()};
  write(folder / journal::file_name, journal::encode(record));
}

transaction::Recovery recover(const ScratchFolder& folder) {
  return transaction::finish_interrupted_commit(folder.path.string(), [] { return largest_journal; });
}

// The file system's number for the file, which tells the same file from a new one with equal
// bytes. An error is not reported here.
std::uint64_t index_of(const std::string& path) {
  std::error_code error;
  return file_ops::look_at(path, error).index;
}

TEST(Transaction, CommitsEveryStagedFileAndLeavesNoneOfItsOwn) {
  ScratchFolder folder;
  write(folder / "replaced", "old");
  // As an earlier installation of the same version left it, and the same
  // bytes from another version, which are not compared.
  write(folder / "same", "same");
  // Content, permission bits and times now all equal what is staged below, so this file can be
  // kept; the next one has the same bytes but the time of its writing, so it is replaced.
  ASSERT_FALSE(file_ops::set_status(folder / "same", staged_status));
  write(folder / "same bytes, other time", "same");
  const std::uint64_t kept = index_of(folder / "same");
  {
    transaction::Transaction transaction(folder.path.string());
    EXPECT_TRUE(transaction.make_folders(folder / "new" + "/deeper"));
    stage(transaction, folder / "replaced", "new");
    stage(transaction, folder / "same", "same");
    stage(transaction, folder / "same bytes, other time", "same");
    stage(transaction, folder / "new/deeper/added", "added");
    transaction.stage_text(folder / "config", "{}");
    // Until the commit, the targets hold what they held.
    EXPECT_EQ(read(folder / "replaced"), "old");
    // content_of gives the staged file's path where a change is waiting, and the target's own path
    // where the file is kept, as for "same" below.
    EXPECT_NE(transaction.content_of(folder / "replaced"), folder / "replaced");
    EXPECT_EQ(read(transaction.content_of(folder / "replaced")), "new");
    EXPECT_EQ(transaction.content_of(folder / "same"), folder / "same");
    EXPECT_NE(transaction.content_of(folder / "same bytes, other time"), folder / "same bytes, other time");
    transaction.commit();
  }
  EXPECT_EQ(read(folder / "replaced"), "new");
  EXPECT_EQ(read(folder / "new/deeper/added"), "added");
  EXPECT_EQ(read(folder / "config"), "{}");
  // A file that held the new bytes already is the same file still.
  EXPECT_EQ(index_of(folder / "same"), kept);
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder / journal::file_name));
}

TEST(Transaction, ManySmallFilesOnThreadsAreCommittedWholeOrNotAtAll) {
  // Enough small files for their file system to be written back beside the
  // staging, twice; half of them replace earlier ones.
  constexpr std::size_t file_bytes = 12 << 10;
  constexpr std::size_t files = 2 * transaction::WritebackThread::bytes_between / (file_bytes + 4096) + 1;
  const auto path_of = [](const ScratchFolder& folder, std::size_t index) {
    return folder / ("file" + std::to_string(index));
  };
  const auto content_of = [](std::size_t index, char version) {
    return std::string(file_bytes - 8, version) + std::to_string(10000000 + index);
  };
  for (const bool committed : {true, false}) {
    ScratchFolder folder;
    for (std::size_t index = 0; index < files; index += 2) write(path_of(folder, index), content_of(index, 'a'));
    {
      transaction::Transaction transaction(folder.path.string(), {}, 2);
      for (std::size_t index = 0; index < files; ++index)
        stage(transaction, path_of(folder, index), content_of(index, 'b'));
      if (committed) transaction.commit();
    }
    for (std::size_t index = 0; index < files; ++index) {
      const bool there = committed || index % 2 == 0;
      ASSERT_EQ(fs::exists(path_of(folder, index)), there) << index;
      if (there) {
        ASSERT_EQ(read(path_of(folder, index)), content_of(index, committed ? 'b' : 'a')) << index;
      }
    }
    EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
  }
}

TEST(Transaction, OneNotCommittedLeavesEverythingAsItWas) {
  ScratchFolder folder;
  write(folder / "replaced", "old");
  {
    transaction::Transaction transaction(folder.path.string());
    // The folder is made at once, before any commit, so the transaction's end has to remove it
    // again along with the file staged inside.
    transaction.make_folders(folder / "new");
    stage(transaction, folder / "replaced", "new");
    stage(transaction, folder / "new/added", "added");
  }
  EXPECT_EQ(read(folder / "replaced"), "old");
  EXPECT_FALSE(fs::exists(folder / "new"));
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
}

TEST(Transaction, OfTwoChangesOfOneFileTheLaterHolds) {
  // Two paths of the payload that lead to one file (a link in the installation
  // to another file of the payload): what the later staging gives stays.
  ScratchFolder folder;
  write(folder / "shared", "old");
  write(folder / "kept", "same");
  ASSERT_FALSE(file_ops::set_status(folder / "kept", staged_status));
  {
    transaction::Transaction transaction(folder.path.string());
    stage(transaction, folder / "shared", "first");
    stage(transaction, folder / "shared", "second");
    stage(transaction, folder / "kept", "other");
    // The target already holds these bytes with this status, so nothing needs staging, but the
    // "other" staged just before must be dropped as well. Otherwise the commit would put "other"
    // in place.
    stage(transaction, folder / "kept", "same");
    EXPECT_EQ(read(transaction.content_of(folder / "shared")), "second");
    EXPECT_EQ(transaction.content_of(folder / "kept"), folder / "kept");
    transaction.commit();
  }
  EXPECT_EQ(read(folder / "shared"), "second");
  EXPECT_EQ(read(folder / "kept"), "same");
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
}

// What a run that died in its commit left of one file's change, and which way
// the next run finishes the commit.
struct Left {
  const char* name;
  // Which of the files exist when the next run starts: the staged one under its own name, the
  // backup of the earlier file, and the new file already at the target.
  bool staged, backup, renamed;
  transaction::Recovery recovery;
};

class RecoveryFrom : public ::testing::TestWithParam<Left> {};

TEST_P(RecoveryFrom, FinishesTheCommitOrPutsTheEarlierFileBack) {
  const Left left = GetParam();
  ScratchFolder folder;
  const std::string target = folder / "file", staged = folder / ".pulvane-aaaaaa", backup = folder / ".pulvane-bbbbbb";
  write(target, "old");
  write(staged, "new");
  const std::uint64_t index = index_of(staged);
  if (left.backup) {
    ASSERT_FALSE(file_ops::keep_backup(target, backup));
  }
  if (left.renamed) {
    ASSERT_FALSE(file_ops::rename_over(staged, target));
  }
  if (!left.staged && !left.renamed) {
    ASSERT_FALSE(file_ops::remove_file(staged));
  }
  // A second file whose staged file is there, so that going back has work to do.
  write(folder / ".pulvane-cccccc", "second");
  journal::Record record;
  record.files = {{target, ".pulvane-aaaaaa", ".pulvane-bbbbbb", index}, {folder / "second", ".pulvane-cccccc", "", 0}};
  write_journal(folder, record);

  EXPECT_EQ(recover(folder), left.recovery);
  const bool forward = left.recovery == transaction::Recovery::finished;
  EXPECT_EQ(read(target), forward ? "new" : "old");
  EXPECT_EQ(fs::exists(folder / "second"), forward);
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder / journal::file_name));
}

// In the first three cases the new bytes still exist, staged or at the target, so the commit is
// finished. In "lost" they are nowhere, so "old" stays. The names become parts of the test names,
// which take only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Left, RecoveryFrom,
    ::testing::Values(Left{"staged", true, false, false, transaction::Recovery::finished},
                      Left{"backed_up", true, true, false, transaction::Recovery::finished},
                      Left{"renamed", false, true, true, transaction::Recovery::finished},
                      Left{"lost", false, false, false, transaction::Recovery::undone}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a folder added whole stands when the run ends, and whether a file
// of the same commit was lost, which sends the recovery back.
struct TreeLeft {
  const char* name;
  bool renamed, file_lost;
};

class RecoveryOfAFolder : public ::testing::TestWithParam<TreeLeft> {};

TEST_P(RecoveryOfAFolder, GoesWholeEitherWayByItsMarkerNotItsNumber) {
  const TreeLeft left = GetParam();
  ScratchFolder folder;
  // As the transaction stages it: its files under their own names, its marker under its staged name.
  fs::create_directories(folder / ".pulvane-tttttt/sub");
  write(folder / ".pulvane-tttttt/sub/file", "new");
  write(folder / ".pulvane-tttttt/.pulvane-tttttt", "");
  write(folder / "kept", "old");
  write(folder / ".pulvane-ffffff", "new");
  journal::Record record;
  record.trees = {{folder / "added", ".pulvane-tttttt", staged_status}};
  record.files = {{folder / "kept", ".pulvane-ffffff", "", index_of(folder / ".pulvane-ffffff")}};
  if (left.renamed) {
    // A folder's number may change at a mount; nothing of the journal depends on it.
    ASSERT_FALSE(file_ops::rename_folder(folder / ".pulvane-tttttt", folder / "added"));
  }
  if (left.file_lost) {
    ASSERT_FALSE(file_ops::remove_file(folder / ".pulvane-ffffff"));
  }
  write_journal(folder, record);

  EXPECT_EQ(recover(folder), left.file_lost ? transaction::Recovery::undone : transaction::Recovery::finished);
  EXPECT_EQ(fs::exists(folder / "added"), !left.file_lost);
  EXPECT_EQ(fs::exists(folder / "added/sub/file"), !left.file_lost);
  EXPECT_EQ(read(folder / "kept"), left.file_lost ? "old" : "new");
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder / journal::file_name));
  if (!left.file_lost) {
    // Its own status again once its marker is gone (the listing above read it: not its access time).
    std::error_code error;
    const file_ops::Status status = file_ops::look_at(folder / "added", error).status;
    EXPECT_EQ(status.modified, staged_status.modified);
#ifndef _WIN32
    EXPECT_EQ(status.mode, staged_status.mode);
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(Left, RecoveryOfAFolder,
                         ::testing::Values(TreeLeft{"staged", false, false}, TreeLeft{"renamed", true, false},
                                           TreeLeft{"staged_and_a_file_lost", false, true},
                                           TreeLeft{"renamed_and_a_file_lost", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Recovery, AJournalThatDoesNotProveItselfChangesNothing) {
  ScratchFolder folder;
  write(folder / "file", "old");
  write(folder / ".pulvane-aaaaaa", "new");
  journal::Record record;
  record.files = {{folder / "file", ".pulvane-aaaaaa", "", index_of(folder / ".pulvane-aaaaaa")}};
  record.places = {folder.path.string()};
  std::string text = journal::encode(record);
  text[text.size() / 2] ^= 0x04;
  write(folder / journal::file_name, text);
  try {
    recover(folder);
    ADD_FAILURE() << "a damaged journal was acted on";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find(quoted(folder / journal::file_name)), std::string::npos)
        << failure.what();
  }
  EXPECT_EQ(read(folder / "file"), "old");
  EXPECT_EQ(read(folder / ".pulvane-aaaaaa"), "new");
  EXPECT_EQ(read(folder / journal::file_name), text);
}

TEST(Recovery, WithoutAJournalThereIsNothingToFinish) {
  ScratchFolder folder;
  EXPECT_EQ(recover(folder), transaction::Recovery::none);
}

TEST(Recovery, LeftoversAreOnlyTheInstallersOwnNames) {
  ScratchFolder folder;
  fs::create_directories(folder / "sub");
  // A folder with such a name goes with all it holds, even though "inside" and "file" are ordinary
  // names.
  fs::create_directories(folder / ".pulvane-dddddd/inside");
  for (const char* name : {".pulvane-aB3dE9", "sub/.pulvane-000000", ".pulvane-notes", ".pulvane-journal", "kept",
                           ".pulvane-dddddd/inside/file"})
    write(folder / name, "x");
  transaction::remove_leftovers({}, {folder.path.string()});
  EXPECT_FALSE(fs::exists(folder / ".pulvane-dddddd"));
  EXPECT_FALSE(fs::exists(folder / ".pulvane-aB3dE9"));
  EXPECT_FALSE(fs::exists(folder / "sub/.pulvane-000000"));
  // The removed names have six letters or digits after the hyphen; "notes" has five and "journal"
  // seven, so the prefix alone is not enough for removal.
  for (const char* name : {".pulvane-notes", ".pulvane-journal", "kept"}) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

}  // namespace

namespace {

TEST(Transaction, StagingOrCommittingAfterTheCommitFailsLoudly) {
  ScratchFolder folder;
  transaction::Transaction transaction(folder.path.string());
  stage(transaction, folder / "file", "new");
  transaction.commit();
  EXPECT_THROW(stage(transaction, folder / "other", "late"), std::logic_error);
  EXPECT_THROW(transaction.stage_text(folder / "config", "{}"), std::logic_error);
  EXPECT_THROW(transaction.make_folders(folder / "late"), std::logic_error);
  EXPECT_THROW(transaction.commit(), std::logic_error);
  EXPECT_FALSE(fs::exists(folder / "other"));
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
}

TEST(Transaction, StagingOutsideItsPlacesFails) {
  ScratchFolder folder;
  fs::create_directories(folder / "installation");
  fs::create_directories(folder / "elsewhere");
  transaction::Transaction transaction(folder / "installation");
  EXPECT_THROW(stage(transaction, folder / "elsewhere/file", "x"), Failure);
  EXPECT_THROW(stage(transaction, folder / "installation/../elsewhere/file", "x"), Failure);
  EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
}

}  // namespace
