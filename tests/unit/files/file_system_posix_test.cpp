// Questions about paths with what only POSIX has: FIFOs, devices, symbolic links.

#include "platform/files/file_system.hpp"

#include <chrono>
#include <future>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/failure.hpp"
#include "scratch_folder.hpp"

namespace {

using ::testing::HasSubstr;
using Kind = file_system::Kind;

// What read_file makes of `path`: its content, or the failure's description.
std::string read_or_failure(const std::string& path) {
  // Absence, content and failure all become text, so a test can run this on another thread and
  // compare one string.
  try {
    return file_system::read_file(path).value_or("absent");
  } catch (const Failure& failure) {
    return failure.what();
  }
}

TEST(FileSystemPosix, AFifoIsRefusedWithoutWaitingForAWriter) {
  ScratchFolder scratch;
  const std::string fifo = scratch / "ConfigClient.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read on another thread, so that an open that blocks becomes a failed test after ten seconds
  // instead of a hang.
  auto reading = std::async(std::launch::async, [&] { return read_or_failure(fifo); });
  // The future of std::async waits for its thread when destroyed, so a reader that is still
  // blocked must be released before FAIL returns.
  if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    // A writer that comes and goes lets the blocked reader end.
    ::close(::open(fifo.c_str(), O_WRONLY));
    FAIL() << "read_file waited for a writer of the FIFO";
  }
  EXPECT_EQ(reading.get(), "não foi possível ler o arquivo " + quoted(fifo) + ": não é um arquivo comum");
}

TEST(FileSystemPosix, AFifoWithAWriterIsRefusedWithoutWaitingForData) {
  ScratchFolder scratch;
  const std::string fifo = scratch / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, opening a FIFO for both reading and writing does not wait for another end, as
  // O_WRONLY alone would.
  const int writer = ::open(fifo.c_str(), O_RDWR);  // holds the FIFO open, writes nothing
  ASSERT_GE(writer, 0);
  auto reading = std::async(std::launch::async, [&] { return read_or_failure(fifo); });
  // The outcome is kept rather than asserted here, because the writer must be closed first: that
  // gives a blocked reader its end of file, and lets the future's destructor finish if the
  // assertion returns.
  const bool waited = reading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
  ::close(writer);
  ASSERT_FALSE(waited) << "read_file waited for data from the FIFO";
  EXPECT_THAT(reading.get(), HasSubstr("não é um arquivo comum"));
}

TEST(FileSystemPosix, TheKindOfWhatALinkLeadsTo) {
  ScratchFolder scratch;
  write_text(scratch / "file", "x");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string link_target;
    Kind kind;
  } cases[] = {
      {"to a file", "file", Kind::regular_file},
      {"to a folder", ".", Kind::directory},
      {"to a FIFO", "fifo", Kind::fifo},
      {"to a device", "/dev/null", Kind::device},
      {"to nothing", "missing", Kind::absent},
      {"to a link to nothing", "to nothing", Kind::absent},
  };
  // The order of the cases matters: each link stays in the folder, and the last case points at the
  // link named "to nothing" that the case before it made.
  for (const auto& [name, link_target, kind] : cases) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::symlink(link_target.c_str(), (scratch / name).c_str()), 0);
    const file_system::PathKind found = file_system::kind_of(scratch / name);
    // A missing target is an answer, Kind::absent, and not a failure.
    EXPECT_FALSE(found.failure) << found.failure.message();
    EXPECT_EQ(found.kind, kind);
  }
  // The FIFO named directly gives the same kind as through a link.
  EXPECT_EQ(file_system::kind_of(scratch / "fifo").kind, Kind::fifo);
}

TEST(FileSystemPosix, LinksThatLoopAreAFailure) {
  ScratchFolder scratch;
  // The link one leads to two and two back to one, so resolving never reaches a file. This is
  // reported as a failure, unlike a link to nothing, which is merely absent.
  ASSERT_EQ(::symlink("two", (scratch / "one").c_str()), 0);
  ASSERT_EQ(::symlink("one", (scratch / "two").c_str()), 0);
  EXPECT_EQ(file_system::kind_of(scratch / "one").failure, std::errc::too_many_symbolic_link_levels);
}

TEST(FileSystemPosix, TheNearestDirectoryFollowsLinks) {
  ScratchFolder scratch;
  std::filesystem::create_directory(scratch.path / "real");
  ASSERT_EQ(::symlink("real", (scratch / "link").c_str()), 0);
  // The answer is the path as given, not the resolved path of real.
  EXPECT_EQ(file_system::nearest_directory(scratch / "link").path, scratch / "link");
  // A link that leads nowhere stands for a directory that does not exist yet.
  ASSERT_EQ(::symlink("missing", (scratch / "nowhere").c_str()), 0);
  // The link itself exists, yet the search steps up to its parent, since no directory is behind
  // it.
  EXPECT_EQ(file_system::nearest_directory(scratch / "nowhere").path, scratch.path.string());
}

}  // namespace
