// The transaction with what only POSIX has here: sparse files, whose size
// past 4 GiB costs no room, and FIFOs, devices, links and other owners at the
// journal's name.

#include "platform/transaction/transaction.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "platform/files/file_system.hpp"
#include "platform/transaction/fault_gate.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/journal.hpp"
#include "platform/transaction/recover.hpp"
#include "posix_file_status.hpp"
#include "scratch_folder.hpp"

namespace {

TEST(Transaction, AnEarlierFileThatDiffersOnlyPastFourGibibytesIsReplaced) {
  // The same first bytes and time as the new file, and 4 GiB more: its size
  // in 32 bits would be the new file's, and it would be kept.
  const std::uint64_t earlier_size = (std::uint64_t{1} << 32) + 5;
  const file_ops::Status status{0644, {1700000000, 0}, {1700000000, 0}};
  ScratchFolder folder;
  const std::string target = folder / "file";
  ASSERT_FALSE(file_ops::write_file(target, "hello"));
  ASSERT_EQ(::truncate(target.c_str(), static_cast<off_t>(earlier_size)), 0);
  ASSERT_FALSE(file_ops::set_status(target, status));
  std::error_code error;
  EXPECT_EQ(file_ops::look_at(target, error).size, earlier_size);
  {
    transaction::Transaction transaction(folder.path.string());
    bool given = false;
    const std::string text = "hello";
    transaction.stage_file(target, text.size(), status, [&]() -> std::span<const std::byte> {
      if (given) return {};
      given = true;
      return std::as_bytes(std::span(text.data(), text.size()));
    });
    transaction.commit();
  }
  // By the system's own stat, before the file is read whole.
  ASSERT_EQ(status_of(target).st_size, 5);
  EXPECT_EQ(file_ops::look_at(target, error).size, 5u);
  EXPECT_EQ(read_text(target), "hello");
}

// What stands at the journal's name instead of a journal of the installer's
// own: the recovery reads none of it, waits for nothing, changes nothing and
// names it.
struct Planted {
  const char* name;
  // Makes it at `path`, beside `journal`, the text of a real journal.
  bool (*make)(const std::string& path, const std::string& journal);
};

const Planted planted[] = {
    {"a FIFO", [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0600) == 0; }},
    {"a character device",
     [](const std::string& path, const std::string&) {
       return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;  // /dev/zero's numbers
     }},
    {"a folder", [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0700) == 0; }},
    {"a link to a journal",
     [](const std::string& path, const std::string& journal) {
       const std::string real = file_system::parent_of(path) + "/real-journal";
       return !file_ops::write_file(real, journal) && ::symlink("real-journal", path.c_str()) == 0;
     }},
    {"a journal of two names",
     [](const std::string& path, const std::string& journal) {
       return !file_ops::write_file(path, journal) &&
              ::link(path.c_str(), (file_system::parent_of(path) + "/second-name").c_str()) == 0;
     }},
    {"another user's journal",
     [](const std::string& path, const std::string& journal) {
       return !file_ops::write_file(path, journal) && ::chown(path.c_str(), ::geteuid() + 1, ::getegid()) == 0;
     }},
    {"a huge sparse file",
     [](const std::string& path, const std::string& journal) {
       return !file_ops::write_file(path, journal) && ::truncate(path.c_str(), off_t{1} << 40) == 0;
     }},
};

TEST(Recovery, WhatIsNoJournalOfTheInstallersOwnIsNeverReadNorActedOn) {
  for (const Planted& thing : planted) {
    SCOPED_TRACE(thing.name);
    ScratchFolder folder;
    const std::string target = folder / "file", staged = folder / ".pulvane-aaaaaa";
    ASSERT_FALSE(file_ops::write_file(target, "old"));
    ASSERT_FALSE(file_ops::write_file(staged, "new"));
    std::error_code error;
    journal::Record record;
    record.places = {folder.path.string()};
    record.files = {{target, ".pulvane-aaaaaa", "", file_ops::look_at(staged, error).index}};
    const std::string journal_path = folder / journal::file_name;
    if (!thing.make(journal_path, journal::encode(record))) {
      // Only where the test may make it (a device or another owner needs root).
      ASSERT_NE(::geteuid(), 0u) << "could not make " << thing.name;
      continue;
    }
    try {
      transaction::finish_interrupted_commit(folder.path.string(), [] { return std::uint64_t{1} << 20; });
      ADD_FAILURE() << "acted on " << thing.name;
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(quoted(journal_path)), std::string::npos) << failure.what();
    }
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(read_text(staged), "new");
    struct stat status;
    EXPECT_EQ(::lstat(journal_path.c_str(), &status), 0);
  }
}

const file_ops::Status staged_status{0644, {1700000000, 0}, {1700000000, 0}};

TEST(Transaction, AKeptFileThatHasItsStatusAlreadyIsNotTouched) {
  // The same version again: the earlier file's bytes and status are the
  // payload's, and reading it leaves its access time (O_NOATIME).
  for (const bool same_status : {true, false}) {
    SCOPED_TRACE(same_status ? "the payload's status" : "another mode");
    ScratchFolder folder;
    ASSERT_FALSE(file_ops::write_file(folder / "kept", "same"));
    file_ops::Status earlier = staged_status;
    if (!same_status) earlier.mode = 0444;
    ASSERT_FALSE(file_ops::set_status(folder / "kept", earlier));
    std::vector<std::string> changed;
    file_ops::gate::set_hook([&](std::string_view operation, const std::string& path) {
      if (operation == "set_status") changed.push_back(path);
      return file_ops::gate::Verdict{};
    });
    {
      transaction::Transaction transaction(folder.path.string());
      bool given = false;
      const std::string text = "same";
      transaction.stage_file(folder / "kept", text.size(), staged_status, [&]() -> std::span<const std::byte> {
        if (std::exchange(given, true)) return {};
        return std::as_bytes(std::span(text.data(), text.size()));
      });
      transaction.commit();
    }
    file_ops::gate::set_hook({});
    EXPECT_EQ(changed, same_status ? std::vector<std::string>{} : std::vector<std::string>{folder / "kept"});
    std::error_code error;
    EXPECT_EQ(file_ops::look_at(folder / "kept", error).status.modified, staged_status.modified);
    EXPECT_EQ(read_text(folder / "kept"), "same");
  }
}

}  // namespace
