// A whole-file replacement that an interruption or a termination meets half
// way: the signal waits for it, so the target holds the new content whole and
// no file is left beside it.

#include "platform/files/file_replace.hpp"

#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "forked_child.hpp"
#include "platform/console/interruption.hpp"
#include "posix_file_status.hpp"
#include "scratch_folder.hpp"

namespace {

// Large enough that writing and syncing it takes a while.
const std::string new_content(64 << 20, 'n');

struct Replacement {
  const char* name;
  // Replaces `folder`/target with new_content.
  std::function<void(const ScratchFolder& folder)> replace;
};

const Replacement replacements[] = {
    {"WriteDurably", [](const ScratchFolder& folder) { file_replace::write_durably(folder / "target", new_content); }},
    {"ReplaceWithCopy",
     [](const ScratchFolder& folder) { file_replace::replace_with_copy(folder / "source/file", folder / "target"); }},
};

struct Ending {
  int signal_number;
  int status;  // as ForkedChild::wait() gives it
};

void PrintTo(const std::tuple<Replacement, Ending>& param, std::ostream* out) {
  *out << std::get<0>(param).name << "/" << sigabbrev_np(std::get<1>(param).signal_number);
}

class ReplacementMeetsASignal : public ::testing::TestWithParam<std::tuple<Replacement, Ending>> {};

// Whether a file other than `names` has appeared in `folder`.
bool something_beside(const ScratchFolder& folder, const std::vector<std::string>& names) {
  return names_in(folder.path) != names;
}

TEST_P(ReplacementMeetsASignal, WhichWaitsForItToEnd) {
  const auto& [replacement, ending] = GetParam();
  ScratchFolder folder;
  write_text(folder / "target", "the earlier content");
  std::filesystem::create_directory(folder.path / "source");
  write_text(folder / "source/file", new_content);
  const std::vector<std::string> before = names_in(folder.path);

  const int nowhere = ::open("/dev/null", O_RDWR);
  ForkedChild child(nowhere, nowhere, [&] {
    interruption::start_watch();
    replacement.replace(folder);
    // Past the replacement, the signal ends the run before this returns.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ::_exit(42);
  });
  ::close(nowhere);
  for (int tries = 0; tries < 10000 && !something_beside(folder, before); ++tries)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_TRUE(something_beside(folder, before)) << "the new file never appeared beside the target";
  ::kill(child.pid, ending.signal_number);

  EXPECT_EQ(child.wait(), ending.status);
  EXPECT_EQ(names_in(folder.path), before);
  EXPECT_TRUE(read_text(folder / "target") == new_content) << "the target is not the new content whole";
}

INSTANTIATE_TEST_SUITE_P(FileReplace, ReplacementMeetsASignal,
                         ::testing::Combine(::testing::ValuesIn(replacements),
                                            ::testing::Values(Ending{SIGINT, 0}, Ending{SIGTERM, -SIGTERM},
                                                              Ending{SIGHUP, -SIGHUP})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  sigabbrev_np(std::get<1>(info.param).signal_number);
                         });

}  // namespace
