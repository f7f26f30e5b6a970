/*
 * Runs transactions and recoveries on real files in a scratch folder and judges them by what the
 * folder holds afterwards. The transaction tests stage changes, look at them through content_of
 * while the targets are still untouched, and close an inner block so that the transaction is
 * destroyed before the final checks. The recovery tests start no transaction: they lay out by hand
 * the files and the journal of a run that stopped partway, then call finish_interrupted_commit and
 * compare its answer with the files. own_names shows whether staged files or backups were left
 * behind.
 */
#include "platform/transaction/transaction.hpp"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/journal.hpp"
#include "platform/transaction/recover.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
  std::error_code error;
  return file_ops::read_file(path, error);
}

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
  // Taken before the rename, which does not change a file's index, so the journal's number fits
  // the new file both under its staged name and at the target.
  const std::uint64_t index = index_of(staged);
  if (left.backup) {
    ASSERT_FALSE(file_ops::keep_backup(target, backup));
  }
  if (left.renamed) {
    ASSERT_FALSE(file_ops::rename_over(staged, target));
  }
  // Neither staged nor renamed means that the new content is gone altogether, and only going back
  // is possible.
  if (!left.staged && !left.renamed) {
    ASSERT_FALSE(file_ops::remove_file(staged));
  }
  // A second file whose staged file is there, so that going back has work to do.
  write(folder / ".pulvane-cccccc", "second");
  journal::Record record;
  record.files = {{target, ".pulvane-aaaaaa", ".pulvane-bbbbbb", index}, {folder / "second", ".pulvane-cccccc", "", 0}};
  write(folder / journal::file_name, journal::encode(record));

  EXPECT_EQ(transaction::finish_interrupted_commit(folder.path.string()), left.recovery);
  const bool forward = left.recovery == transaction::Recovery::finished;
  EXPECT_EQ(read(target), forward ? "new" : "old");
  // The second file's staged content is there in each case, yet it may appear only if the first
  // can be finished too: the commit holds for all files or for none.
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

TEST(Recovery, AFolderAddedWholeGoesForwardWhenStagedAndBackWhenAFileIsLost) {
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "a file lost" : "all there");
    ScratchFolder folder;
    fs::create_directories(folder / ".pulvane-tttttt/sub");
    write(folder / ".pulvane-tttttt/sub/file", "new");
    write(folder / "kept", "old");
    write(folder / ".pulvane-ffffff", "new");
    journal::Record record;
    // A tree is recorded by the index of its top folder; the files inside it are not listed.
    record.trees = {{folder / "added", ".pulvane-tttttt", index_of(folder / ".pulvane-tttttt")}};
    record.files = {{folder / "kept", ".pulvane-ffffff", "", index_of(folder / ".pulvane-ffffff")}};
    // The lost file is not part of the tree, so the tree could still be moved into place; the
    // checks below want it removed instead, because the other change cannot be finished.
    if (lost) {
      ASSERT_FALSE(file_ops::remove_file(folder / ".pulvane-ffffff"));
    }
    write(folder / journal::file_name, journal::encode(record));

    EXPECT_EQ(transaction::finish_interrupted_commit(folder.path.string()),
              lost ? transaction::Recovery::undone : transaction::Recovery::finished);
    EXPECT_EQ(fs::exists(folder / "added/sub/file"), !lost);
    EXPECT_EQ(read(folder / "kept"), lost ? "old" : "new");
    EXPECT_EQ(own_names(folder.path), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder / ".pulvane-tttttt"));
  }
}

TEST(Recovery, WithoutAJournalThereIsNothingToFinish) {
  ScratchFolder folder;
  // An empty folder gives none, which is distinct from both finished and undone.
  EXPECT_EQ(transaction::finish_interrupted_commit(folder.path.string()), transaction::Recovery::none);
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
