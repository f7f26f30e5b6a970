/*
 * Drives the merge walk over a source tree held in memory, so that each step can be made to fail
 * and the order of the steps can be compared exactly. A test builds a tree, names the questions
 * that are to fail, runs merge, and then looks at the returned messages and at the record in
 * asked. The walk has two phases: it stages every file while it lists the source, and then either
 * commits all of them or, after a failure, discards them and removes the folders it made. Only a
 * failure at the top folder is thrown.
 */
#include "platform/files/file_copy_walk.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/failure.hpp"

namespace {

using file_copy::DirectoryIdentity;
using file_copy::EntryKind;

// A source tree held in memory, failures set up for any primitive and path,
// and a record of what the walk asked of the tree, in order. Paths are joined
// with a slash, as the POSIX build joins them (host_system::join_path).
class StandInTree {
 public:
  // Stands for an open folder. It carries its path so that answer can check that a folder and a
  // name given together lead to the path given beside them.
  struct Folder {
    std::string path;
  };
  struct Status {
    EntryKind kind = EntryKind::file;
    DirectoryIdentity identity;
  };
  // Remembers the target it was staged for, so that commit_file and discard_file can check that
  // they get the path that belongs to it.
  struct Staged {
    std::string target;
  };

  // An entry of the source: a file, a directory (with its entries in the
  // order in which it lists them) or something else.
  struct Node {
    // The default kind makes an empty Node a file, which is why the tests add files with = {}.
    EntryKind kind = EntryKind::file;
    std::vector<std::string> entries;
    // Where a link leads, the directory's identity is the one it leads to.
    DirectoryIdentity identity;
  };

  // Keyed by the whole source path, such as src/d/x. The names in a directory's entries need a
  // node of their own, or status answers that there is no such file.
  std::map<std::string, Node> nodes;
  // "primitive path" -> what it fails with.
  std::map<std::string, std::error_code> failing;
  // The target directories that make_target finds there already.
  std::set<std::string> existing;
  // A listing that fails after giving this many of its entries.
  std::map<std::string, std::pair<std::size_t, std::error_code>> listing_breaks;
  std::vector<std::string> asked;

  // Adds a directory and gives it an identity of its own.
  void directory(const std::string& path, std::vector<std::string> entries) {
    // The map grows with each new path, so its size gives each directory another number: in
    // small_tree, src gets {7, 1} and src/d gets {7, 3}.
    nodes[path] = {EntryKind::directory, std::move(entries), {7, nodes.size() + 1}};
  }

  static EntryKind kind_of(const Status& status) { return status.kind; }
  static DirectoryIdentity identity_of(const Status& status) { return status.identity; }

  std::error_code status(const Folder* folder, const std::string& name, const std::string& path, Status& status) {
    // A failure that was set up comes before the lookup, so a path can fail even though it has a
    // node. In both failing cases the status is left as it was.
    if (auto error = answer("status", folder, name, path)) return error;
    auto node = nodes.find(path);
    if (node == nodes.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    status = {node->second.kind, node->second.identity};
    return {};
  }

  std::error_code open_source(const Folder* folder, const std::string& name, const std::string& path, Status&,
                              Folder& opened) {
    opened.path = path;
    return answer("open_source", folder, name, path);
  }

  template <class Visit>
  std::error_code list(Folder& source, const std::string& path, Visit&& visit) {
    // The folder that was opened must be the one whose path is listed. Failures of a listing come
    // from listing_breaks alone; an entry "list ..." in failing has no effect.
    EXPECT_EQ(source.path, path);
    asked.push_back("list " + path);
    const auto& entries = nodes.at(path).entries;
    const auto broken = listing_breaks.find(path);
    // Runs one step past the last entry so that a listing can also break after giving all of them.
    // With the entries a, d, b, a break at 1 gives only a, and a break at 3 gives all three and
    // then fails.
    for (std::size_t index = 0; index <= entries.size(); ++index) {
      if (broken != listing_breaks.end() && broken->second.first == index) return broken->second.second;
      if (index < entries.size()) visit(entries[index]);
    }
    return {};
  }

  std::error_code make_target(const Folder* folder, const std::string& name, const std::string& path, bool& made) {
    auto error = answer("make_target", folder, name, path);
    // A folder that was there already is a success too, but not one that the walk made, and so not
    // one that it may remove after a failure.
    made = !error && !existing.count(path);
    return error;
  }

  std::error_code open_target(const Folder* folder, const std::string& name, const std::string& path,
                              Folder& opened) {
    opened.path = path;
    return answer("open_target", folder, name, path);
  }

  std::error_code stage_file(Folder& source, Folder& target, const std::string& name, const std::string& source_path,
                             const std::string& target_path, const Status& status, Staged& staged) {
    // Only files may be staged; directories go through make_target and take_status.
    EXPECT_EQ(status.kind, EntryKind::file);
    EXPECT_EQ(source.path + "/" + name, source_path);
    // Set before the answer, so that a staging that fails can still be discarded under the right
    // path.
    staged.target = target_path;
    return answer("stage_file", &target, name, target_path);
  }

  std::error_code commit_file(const std::string& target_path, Staged& staged) {
    EXPECT_EQ(target_path, staged.target);
    asked.push_back("commit_file " + staged.target);
    return failure_of("commit_file " + staged.target);
  }

  void discard_file(const std::string& target_path, const Staged& staged) {
    EXPECT_EQ(target_path, staged.target);
    asked.push_back("discard_file " + staged.target);
  }

  void remove_if_empty(const std::string& path) { asked.push_back("remove_if_empty " + path); }

  std::error_code take_status(const std::string& target_path, const Status& status) {
    // Expects the status of the source directory, though the question is recorded under the
    // target's path.
    EXPECT_EQ(status.kind, EntryKind::directory);
    asked.push_back("take_status " + target_path);
    return failure_of("take_status " + target_path);
  }

 private:
  // Records the question, checks that `name` in `folder` is `path`, and
  // answers the failure set up for it, if any.
  std::error_code answer(const std::string& primitive, const Folder* folder, const std::string& name,
                         const std::string& path) {
    // The top has no folder above it, so its name is the whole path: src or dst. Below it, the
    // folder src/d and the name x must give src/d/x.
    EXPECT_EQ(folder ? folder->path + "/" + name : name, path) << primitive;
    asked.push_back(primitive + " " + path);
    return failure_of(primitive + " " + path);
  }

  std::error_code failure_of(const std::string& question) const {
    // The whole text must match, primitive and path. The steps on the target, stage_file among
    // them, are recorded with the target's path, so a failure is set up as "stage_file dst/a" and
    // not with src/a.
    auto failure = failing.find(question);
    return failure == failing.end() ? std::error_code() : failure->second;
  }
};

std::vector<std::string> merge(StandInTree& tree) { return file_copy::MergeWalk<StandInTree>(tree).run("src", "dst"); }

std::string copy_failure(const std::string& source, const std::string& target, std::errc reason) {
  // The reason's text comes from the standard library, as it does for the failures set up in the
  // tests, so the comparison does not depend on its wording.
  return "não foi possível copiar '" + source + "' para '" + target + "': " + std::make_error_code(reason).message();
}

// src: the file a, the directory d with the file x, the file b.
StandInTree small_tree() {
  StandInTree tree;
  // The directory stands between two files, so the tests can see that the walk goes down into d
  // before it goes on to b.
  tree.directory("src", {"a", "d", "b"});
  tree.nodes["src/a"] = {};
  tree.directory("src/d", {"x"});
  tree.nodes["src/d/x"] = {};
  tree.nodes["src/b"] = {};
  return tree;
}

TEST(MergeWalk, StagesInListingOrderThenCommitsAndGivesEachDirectoryItsStatusAfterItsEntries) {
  StandInTree tree = small_tree();
  EXPECT_TRUE(merge(tree).empty());
  // Every file is staged before the first commit. Putting a file into a directory changes the
  // directory's times, so take_status must come after the commits, the inner directory before the
  // outer.
  EXPECT_EQ(tree.asked, (std::vector<std::string>{
      "status src", "open_source src", "make_target dst", "open_target dst", "list src",
      "status src/a", "stage_file dst/a",
      "status src/d", "open_source src/d", "make_target dst/d", "open_target dst/d", "list src/d",
      "status src/d/x", "stage_file dst/d/x",
      "status src/b", "stage_file dst/b",
      "commit_file dst/a", "commit_file dst/d/x", "commit_file dst/b",
      "take_status dst/d",
      "take_status dst",
  }));
}

TEST(MergeWalk, GathersEveryFailureWithItsPathsInWalkOrderAndGoesOnThenCommitsNothing) {
  StandInTree tree = small_tree();
  // The three failures come from different steps and depths. A file whose status cannot be read is
  // not staged, but its message still names the target path it would have had.
  tree.failing["status src/a"] = std::make_error_code(std::errc::permission_denied);
  tree.failing["stage_file dst/d/x"] = std::make_error_code(std::errc::no_space_on_device);
  tree.failing["stage_file dst/b"] = std::make_error_code(std::errc::text_file_busy);
  EXPECT_EQ(merge(tree), (std::vector<std::string>{
      copy_failure("src/a", "dst/a", std::errc::permission_denied),
      copy_failure("src/d/x", "dst/d/x", std::errc::no_space_on_device),
      copy_failure("src/b", "dst/b", std::errc::text_file_busy),
  }));
}

TEST(MergeWalk, AfterAFailureEveryStagedFileAndEveryFolderMadeIsRemovedAndNothingCommitted) {
  StandInTree tree = small_tree();
  tree.failing["stage_file dst/d/x"] = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(merge(tree), (std::vector<std::string>{
      copy_failure("src/d/x", "dst/d/x", std::errc::no_space_on_device)}));
  EXPECT_EQ(tree.asked, (std::vector<std::string>{
      "status src", "open_source src", "make_target dst", "open_target dst", "list src",
      "status src/a", "stage_file dst/a",
      "status src/d", "open_source src/d", "make_target dst/d", "open_target dst/d", "list src/d",
      // What the failed staging made goes at once.
      "status src/d/x", "stage_file dst/d/x", "discard_file dst/d/x",
      "status src/b", "stage_file dst/b",
      "discard_file dst/a", "discard_file dst/b",
      // The deepest first; each only if it holds nothing.
      "remove_if_empty dst/d", "remove_if_empty dst",
  }));
}

TEST(MergeWalk, AfterAFailureAFolderThatWasThereAlreadyIsKept) {
  StandInTree tree = small_tree();
  // Now make_target reports dst as not made, while dst/d is still new; only dst/d may be removed.
  tree.existing = {"dst"};
  tree.failing["stage_file dst/b"] = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(merge(tree).size(), 1u);
  EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "remove_if_empty dst/d"), 1);
  EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "remove_if_empty dst"), 0);
}

TEST(MergeWalk, FailuresOfTheCommitAreGatheredAndTheRestIsCommitted) {
  StandInTree tree = small_tree();
  // Staging succeeds here, so the commit begins. A file that fails then is discarded, but the
  // others still go in place and the directories still take their status: a failure this late does
  // not undo the merge.
  tree.failing["commit_file dst/a"] = std::make_error_code(std::errc::no_space_on_device);
  tree.failing["take_status dst/d"] = std::make_error_code(std::errc::operation_not_permitted);
  tree.failing["take_status dst"] = std::make_error_code(std::errc::read_only_file_system);
  EXPECT_EQ(merge(tree), (std::vector<std::string>{
      copy_failure("src/a", "dst/a", std::errc::no_space_on_device),
      copy_failure("src/d", "dst/d", std::errc::operation_not_permitted),
      copy_failure("src", "dst", std::errc::read_only_file_system),
  }));
  const auto commit = std::find(tree.asked.begin(), tree.asked.end(), "commit_file dst/a");
  // Compares everything from the first commit to the end, so a removal of folders after these
  // failures would show as well.
  EXPECT_EQ(std::vector<std::string>(commit, tree.asked.end()), (std::vector<std::string>{
      "commit_file dst/a", "discard_file dst/a", "commit_file dst/d/x", "commit_file dst/b",
      "take_status dst/d", "take_status dst",
  }));
}

TEST(MergeWalk, ADirectoryThatCannotBeEnteredOrMadeIsReportedOnceAndSkipped) {
  // Each of the three steps that lead into src/d fails in turn, and each must give the same single
  // message.
  for (const char* question : {"open_source src/d", "make_target dst/d", "open_target dst/d"}) {
    StandInTree tree = small_tree();
    tree.failing[question] = std::make_error_code(std::errc::permission_denied);
    EXPECT_EQ(merge(tree), (std::vector<std::string>{copy_failure("src/d", "dst/d", std::errc::permission_denied)}))
        << question;
    EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "list src/d"), 0) << question;
    // The walk goes on with what follows; after the failure nothing takes its status.
    EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "stage_file dst/b"), 1) << question;
    EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "take_status dst"), 0) << question;
    EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "commit_file dst/b"), 0) << question;
  }
}

TEST(MergeWalk, AListingThatFailsIsReportedAfterTheEntriesItGave) {
  StandInTree tree = small_tree();
  // The listing gives a and then breaks, so d and b are never seen. The failure to stage a comes
  // first in the result because it happened while the listing was still running.
  tree.listing_breaks["src"] = {1, std::make_error_code(std::errc::io_error)};
  tree.failing["stage_file dst/a"] = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(merge(tree), (std::vector<std::string>{
      copy_failure("src/a", "dst/a", std::errc::no_space_on_device),
      copy_failure("src", "dst", std::errc::io_error),
  }));
  // The clean-up still runs after a broken listing. Since d was never reached, dst is the only
  // folder to remove.
  EXPECT_EQ(tree.asked.back(), "remove_if_empty dst");
  EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "status src/d"), 0);
}

TEST(MergeWalk, WhatIsNeitherFileNorDirectoryIsNotSupported) {
  StandInTree tree = small_tree();
  // No failure is set up here; the walk itself must refuse the kind before it stages anything.
  tree.nodes["src/a"].kind = EntryKind::other;
  EXPECT_EQ(merge(tree), (std::vector<std::string>{copy_failure("src/a", "dst/a", std::errc::not_supported)}));
  EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "stage_file dst/a"), 0);
}

TEST(MergeWalk, ALinkBackToADirectoryBeingCopiedIsRefusedAndOneToAnotherIsFollowed) {
  StandInTree tree = small_tree();
  tree.nodes["src/d"].entries = {"up", "x"};
  // src/d/up leads back to src; src/d2 leads to src/d, which is not its ancestor.
  tree.nodes["src/d/up"] = tree.nodes["src"];
  tree.nodes["src"].entries.push_back("d2");
  // Shares its identity with src/d, whose copy is finished by the time d2 is reached. Only the
  // directories above an entry count as a loop, so x is copied twice, to dst/d and to dst/d2.
  tree.nodes["src/d2"] = {EntryKind::directory, {"x"}, tree.nodes["src/d"].identity};
  tree.nodes["src/d2/x"] = {};
  EXPECT_EQ(merge(tree),
            (std::vector<std::string>{copy_failure("src/d/up", "dst/d/up", std::errc::too_many_symbolic_link_levels)}));
  // The loop is recognised from the status alone, before the directory is opened.
  EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "open_source src/d/up"), 0);
  EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "stage_file dst/d/x"), 1);
  EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "stage_file dst/d2/x"), 1);
}

TEST(MergeWalk, ATopThatCannotBeReadOrMadeIsAFailure) {
  // With nothing to walk, these failures are thrown and not returned. The messages name the source
  // when it cannot be read, and the target when it cannot be made or opened.
  const struct {
    const char* question;  // what fails, or "" for a top that is a file
    std::string message;
  } cases[] = {
      {"status src", "não foi possível ler a pasta 'src': " + std::make_error_code(std::errc::io_error).message()},
      {"", "não foi possível ler a pasta 'src': " + std::make_error_code(std::errc::not_a_directory).message()},
      {"open_source src", "não foi possível ler a pasta 'src': " + std::make_error_code(std::errc::io_error).message()},
      {"make_target dst",
       "não foi possível criar o diretório 'dst': " + std::make_error_code(std::errc::io_error).message()},
      {"open_target dst",
       "não foi possível abrir o diretório 'dst': " + std::make_error_code(std::errc::io_error).message()},
  };
  for (const auto& test : cases) {
    StandInTree tree = small_tree();
    // For the empty question the status succeeds but says that src is a file, so the walk must
    // find the not_a_directory error itself.
    if (*test.question)
      tree.failing[test.question] = std::make_error_code(std::errc::io_error);
    else
      tree.nodes["src"].kind = EntryKind::file;
    try {
      merge(tree);
      ADD_FAILURE() << "no failure for " << test.question;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.what(), test.message);
    }
    // Whichever step fails, the source must not have been listed.
    EXPECT_EQ(std::count(tree.asked.begin(), tree.asked.end(), "list src"), 0) << test.question;
  }
}

}  // namespace
