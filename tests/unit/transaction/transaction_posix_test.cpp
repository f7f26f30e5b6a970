// The transaction with what only POSIX has here: sparse files, whose size
// past 4 GiB costs no room.

#include "platform/transaction/transaction.hpp"

#include <cstdint>
#include <span>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/transaction/file_ops.hpp"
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

}  // namespace
