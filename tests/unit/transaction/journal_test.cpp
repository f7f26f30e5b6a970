/*
 * Checks that a journal record survives encode and decode unchanged, and that damaged or foreign
 * text is never taken for a complete journal. The tests tell two failures apart: decode may give
 * nothing at all, or a record whose complete flag is false.
 */
#include "platform/transaction/journal.hpp"

#include <gtest/gtest.h>

namespace {

bool same(const journal::Record& left, const journal::Record& right) {
  // Sizes are compared first because the loops below index both sides up to the left one's size.
  if (left.made_folders != right.made_folders || left.files.size() != right.files.size() ||
      left.statuses.size() != right.statuses.size() || left.complete != right.complete)
    return false;
  for (std::size_t index = 0; index < left.files.size(); ++index) {
    const auto &a = left.files[index], &b = right.files[index];
    if (a.staged_name != b.staged_name || a.target != b.target || a.backup_name != b.backup_name || a.index != b.index)
      return false;
  }
  for (std::size_t index = 0; index < left.statuses.size(); ++index) {
    const auto &a = left.statuses[index], &b = right.statuses[index];
    if (a.path != b.path || !(a.before == b.before) || !(a.after == b.after)) return false;
  }
  return true;
}

// Paths as odd as a payload's names may be: blanks, line breaks, the escape
// character itself, non-ASCII text, backslashes.
journal::Record odd_record() {
  journal::Record record;
  record.made_folders = {"/usr/Pulvane/novo diretório", "/usr/Pulvane/novo diretório/%20"};
  record.files = {{"/usr/Pulvane/linha\nquebrada", ".pulvane-a1B2c3", "", 12},
                  {"/usr/lib/libnetsnmp.so.40", ".pulvane-Zz9Zz9", ".pulvane-Yy8Yy8", 18446744073709551615ULL},
                  {"C:\\Program Files\\Pulvane\\a b\tc", ".pulvane-q", "x y", 0}};
  // The seconds include one before 1970 and one past a signed 32-bit number, and the fractions
  // reach 999999999, their largest value in nanoseconds.
  record.statuses = {{"/usr/Pulvane", {0700, {1, 2}, {3, 999999999}}, {0755, {-5, 0}, {4102444800, 1}}}};
  return record;
}

TEST(Journal, EveryChangeReadsBackAsWritten) {
  const journal::Record record = odd_record();
  const auto read = journal::decode(journal::encode(record));
  ASSERT_TRUE(read);
  EXPECT_TRUE(same(*read, record));
}

TEST(Journal, OneCutShortIsNeverComplete) {
  // A power cut while it was written leaves any prefix of it on disk.
  const std::string text = journal::encode(odd_record());
  // Stops one short of the full size, so the whole text, which is complete, is not among the
  // prefixes.
  for (std::size_t size = 0; size < text.size(); ++size) {
    const auto read = journal::decode(std::string_view(text).substr(0, size));
    if (read) {
      EXPECT_FALSE(read->complete) << size;
    }
  }
}

TEST(Journal, TextThatIsNoJournalIsNone) {
  for (std::string_view text : {"", "\0\0\0\0", "pulvane-journal 2\nend 0\n", "{}"})
    EXPECT_FALSE(journal::decode(text)) << text;
  // The header is right and the F line readable, but one change stands above an end line that says
  // 2: a record comes back, not marked complete.
  const auto changed = journal::decode("pulvane-journal 1\nF /a .pulvane-b .pulvane-c 1\nend 2\n");
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->complete);
}

}  // namespace
