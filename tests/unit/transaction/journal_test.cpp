/*
 * Checks that a journal record comes back unchanged through encode and decode, and that damaged or
 * cut text, or a record naming paths outside its places, is refused. Most tests start from
 * odd_record(), alter the record or its encoded text, and hand the result to journal::decode
 * together with the folder it is supposed to lie in; trusted() then gives the verdict. same()
 * compares what was read with what was written, and as_version_2() turns current text into the
 * older format. The tests share only constants, so their order does not matter.
 */
#include "platform/transaction/journal.hpp"

#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"

namespace {

#ifdef _WIN32
const std::string root = "C:\\", separator = "\\";
#else
const std::string root = "/", separator = "/";
#endif

// An absolute path of the system's own form from its parts, "a/b" as "/a/b" or "C:\a\b".
std::string at(std::string parts) {
  for (auto& character : parts)
    if (character == '/') character = separator[0];
  // `parts` comes without a leading slash, because root already ends in a separator. Doubled
  // slashes and ".." pass through untouched, which the cases of malformed paths rely on.
  return root + parts;
}

// These call at() while the file's constants are being initialised, so root and separator must
// stay defined above them.
const std::string installation = at("usr/Pulvane"), libraries = at("usr/lib");

// Order counts: the same files in another sequence compare unequal. A field added to the record
// must be added here too, or its loss between encode and decode goes unnoticed.
bool same(const journal::Record& left, const journal::Record& right) {
  // The sizes are compared first so that the loops below can index both sides by the left one's
  // count.
  if (left.places != right.places || left.made_folders != right.made_folders ||
      left.files.size() != right.files.size() || left.trees.size() != right.trees.size() ||
      left.statuses.size() != right.statuses.size())
    return false;
  for (std::size_t index = 0; index < left.files.size(); ++index) {
    const auto &a = left.files[index], &b = right.files[index];
    if (a.staged_name != b.staged_name || a.target != b.target || a.backup_name != b.backup_name ||
        a.index != b.index || a.exchanged != b.exchanged)
      return false;
  }
  for (std::size_t index = 0; index < left.trees.size(); ++index) {
    const auto &a = left.trees[index], &b = right.trees[index];
    if (a.target != b.target || a.staged_name != b.staged_name || !(a.status == b.status)) return false;
  }
  for (std::size_t index = 0; index < left.statuses.size(); ++index) {
    const auto &a = left.statuses[index], &b = right.statuses[index];
    if (a.path != b.path || !(a.before == b.before) || !(a.after == b.after)) return false;
  }
  return true;
}

// Paths as odd as a payload's names may be: blanks, line breaks, the escape
// character itself, non-ASCII text, a followed link's folder elsewhere.
journal::Record odd_record() {
  journal::Record record;
  record.places = {installation, libraries, at("etc/pulvane config")};
  record.made_folders = {at("usr"), installation};
  // Other tests pick these by position: [0] has no backup name, [1] lies in the libraries folder
  // and has one, [3] is exchanged. The indexes include both ends of 64 bits, 0 and
  // 18446744073709551615. The "%0a" in the last name must come back as those three characters, not
  // as a line break.
  record.files = {{at("usr/Pulvane/linha\nquebrada"), ".pulvane-a1B2c3", "", 12},
                  {at("usr/lib/libnetsnmp.so.40"), ".pulvane-Zz9Zz9", ".pulvane-Yy8Yy8", 18446744073709551615ULL},
                  {at("etc/pulvane config/a b\tc%"), ".pulvane-q00000", ".pulvane-x0y0z0", 0},
                  {at("usr/Pulvane/trocado %0a"), ".pulvane-e1e2e3", "", 77, true}};
  record.trees = {{at("usr/Pulvane/novo diretório"), ".pulvane-tttttt", {0755, {1, 2}, {3, 4}}}};
  // The times include a negative number, one past the signed 32-bit range and 999999999 in the
  // second place, so a narrower or unsigned reading would show.
  record.statuses = {{installation, {0700, {1, 2}, {3, 999999999}}, {0755, {-5, 0}, {4102444800, 1}}},
                     {at("usr/Pulvane/novo diretório/%20"), {0700, {}, {}}, {0755, {}, {}}}};
  return record;
}

TEST(Journal, EveryChangeReadsBackAsWritten) {
  const journal::Record record = odd_record();
  const auto read = journal::decode(journal::encode(record), installation);
  ASSERT_TRUE(read.trusted()) << read.fault;
  EXPECT_TRUE(same(read.record, record));
}

TEST(Journal, OneOfManyFilesIsGivenInPiecesThatReadBackWhole) {
  // Enough files for several pieces, the digest carried across them.
  journal::Record record = odd_record();
  for (int index = 0; index < 5000; ++index)
    record.files.push_back({at("usr/Pulvane/dados/parte" + std::to_string(index)), ".pulvane-p0p0p0", "", 5});
  std::vector<std::string> pieces;
  ASSERT_FALSE(journal::encode(record, [&pieces](std::string_view piece) {
    // Copied, so that the test does not depend on the view outliving the call.
    pieces.emplace_back(piece);
    return std::error_code();
  }));
  // More than two means that at least one piece is neither the first nor the last.
  EXPECT_GT(pieces.size(), 2u);
  std::string text;
  for (const auto& piece : pieces) text += piece;
  const auto read = journal::decode(text, installation);
  ASSERT_TRUE(read.trusted()) << read.fault;
  EXPECT_TRUE(same(read.record, record));
  // The first failure of the writer stops the pieces, and is answered.
  int given = 0;
  const auto stopped = journal::encode(record, [&given](std::string_view) {
    ++given;
    return std::make_error_code(std::errc::no_space_on_device);
  });
  EXPECT_EQ(stopped, std::errc::no_space_on_device);
  EXPECT_EQ(given, 1);
}

// `text`, a journal of this version, as the earlier installer wrote it:
// version 2, its checksum made right again.
std::string as_version_2(std::string text) {
  // Must come before the hashing, since the digest covers this header too.
  text.replace(0, std::string_view("pulvane-journal 3").size(), "pulvane-journal 2");
  // The digest follows the last blank. The added 1 keeps that blank in the hashed part, and the
  // same position serves below as the length to hash and the place to cut.
  const std::size_t digest_at = text.rfind(' ') + 1;
  crypto::Sha256 hash;
  hash.update(text.data(), digest_at);
  std::string digest;
  for (const std::uint8_t byte : hash.finish()) {
    // High half first: the byte 0x3f becomes "3" and then "f".
    digest += "0123456789abcdef"[byte >> 4];
    digest += "0123456789abcdef"[byte & 15];
  }
  return text.substr(0, digest_at) + digest + "\n";
}

TEST(Journal, OneOfTheEarlierVersionIsReadWithoutExchanges) {
  journal::Record record = odd_record();
  std::erase_if(record.files, [](const journal::FileChange& file) { return file.exchanged; });
  const auto read = journal::decode(as_version_2(journal::encode(record)), installation);
  ASSERT_TRUE(read.trusted()) << read.fault;
  // The comparison includes `exchanged`, so files read from version 2 must come back with it
  // false.
  EXPECT_TRUE(same(read.record, record));
  // An exchange is not a line of that version.
  EXPECT_FALSE(journal::decode(as_version_2(journal::encode(odd_record())), installation).trusted());
}

TEST(Journal, NoFlippedByteNorCutIsEverTrusted) {
  const std::string text = journal::encode(odd_record());
  // Each mask changes the byte whatever its value. 0x20 also swaps a letter's case, so a digest
  // digit "a" turned into "A" must be refused as well.
  for (std::size_t at = 0; at < text.size(); ++at)
    for (const unsigned char flip : {0x01, 0x20, 0x80}) {
      std::string damaged = text;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      EXPECT_FALSE(journal::decode(damaged, installation).trusted()) << "byte " << at << " ^ " << int(flip);
    }
  // The cuts run from the empty text to the one lacking only its last character.
  for (std::size_t size = 0; size < text.size(); ++size)
    EXPECT_FALSE(journal::decode(std::string_view(text).substr(0, size), installation).trusted()) << size;
  EXPECT_FALSE(journal::decode(text + "\n", installation).trusted());
  EXPECT_FALSE(journal::decode(text + text, installation).trusted());
}

TEST(Journal, TextThatIsNoJournalIsNotTrusted) {
  // The zero bytes need their explicit length: without it the view would end at the first one and
  // repeat the empty case.
  for (std::string_view text : {std::string_view(""), std::string_view("\0\0\0\0", 4), std::string_view("{}"),
                                std::string_view("pulvane-journal 2\nend 0\n"),
                                std::string_view("pulvane-journal 1\nF /a .pulvane-b .pulvane-c 1\nend 1\n")}) {
    const auto read = journal::decode(text, installation);
    EXPECT_FALSE(read.trusted()) << text;
    EXPECT_FALSE(read.fault.empty());
  }
}

// A record whose checksum is right but one of whose paths is not the
// transaction's own: the journal as a whole is not trusted.
struct Stray {
  const char* name;
  // A plain function pointer suffices because the lambdas capture nothing; what they use lives at
  // namespace scope.
  void (*change)(journal::Record&);
};

// Each entry spoils one thing in odd_record(), found by its position there. The paths through ".."
// begin with the text of a real place yet lead out of it: usr/lib/../../usr/x/passwd ends at
// usr/x/passwd, so comparing beginnings alone would let it pass.
const Stray strays[] = {
    {"a target outside", [](journal::Record& r) { r.files[0].target = at("usr/x/passwd"); }},
    {"a target through ..", [](journal::Record& r) { r.files[0].target = at("usr/Pulvane/../x/passwd"); }},
    {"a target through .. from a place",
     [](journal::Record& r) { r.files[1].target = at("usr/lib/../../usr/x/passwd"); }},
    {"a target that is a place", [](journal::Record& r) { r.files[0].target = installation; }},
    {"a relative target", [](journal::Record& r) { r.files[0].target = "Pulvane/ConfigClient.json"; }},
    {"a target with an empty part", [](journal::Record& r) { r.files[0].target = at("usr/Pulvane//x"); }},
    {"a staged name with ../", [](journal::Record& r) { r.files[0].staged_name = "../../x/passwd"; }},
    {"a staged name not the installer's", [](journal::Record& r) { r.files[0].staged_name = "ConfigClient.json"; }},
    {"a backup name not the installer's", [](journal::Record& r) { r.files[1].backup_name = ".pulvane-../x"; }},
    {"an exchanged target outside", [](journal::Record& r) { r.files[3].target = at("usr/x/passwd"); }},
    {"an exchanged target through ..", [](journal::Record& r) { r.files[3].target = at("usr/Pulvane/../x/passwd"); }},
    {"an exchanged target that is a place", [](journal::Record& r) { r.files[3].target = libraries; }},
    {"an exchanged staged name with ../", [](journal::Record& r) { r.files[3].staged_name = "../../x/passwd"; }},
    {"an exchanged staged name not the installer's", [](journal::Record& r) { r.files[3].staged_name = "lib"; }},
    {"a tree outside", [](journal::Record& r) { r.trees[0].target = at("usr/share/x"); }},
    {"a tree's staged name not the installer's", [](journal::Record& r) { r.trees[0].staged_name = "lib"; }},
    {"a made folder outside", [](journal::Record& r) { r.made_folders.push_back(at("usr/share")); }},
    {"a status outside", [](journal::Record& r) { r.statuses[0].path = at("etc"); }},
    {"the journal's folder not a place", [](journal::Record& r) { r.places.erase(r.places.begin()); }},
    {"a place with ..", [](journal::Record& r) { r.places.push_back(at("usr/Pulvane/../..")); }},
    {"a relative place", [](journal::Record& r) { r.places.push_back("lib"); }},
    {"a mode past the permission bits", [](journal::Record& r) { r.statuses[0].after.mode = 0100755; }},
};

TEST(Journal, OneThatNamesAPathNotItsOwnIsNotTrusted) {
  for (const Stray& stray : strays) {
    // Built anew for each case, so that one change cannot hide behind another.
    journal::Record record = odd_record();
    stray.change(record);
    // The checksum is computed over the altered record and therefore matches, which leaves the
    // content itself as the reason to refuse.
    const auto read = journal::decode(journal::encode(record), installation);
    EXPECT_FALSE(read.trusted()) << stray.name;
  }
  // Found in another folder than its own, the same journal is not trusted either.
  EXPECT_FALSE(journal::decode(journal::encode(odd_record()), libraries).trusted());
}

TEST(Journal, PathsInsideAFolderAreTheFolderAndWhatLiesBelowIt) {
  EXPECT_TRUE(journal::lies_within(at("usr/Pulvane"), at("usr/Pulvane")));
  EXPECT_TRUE(journal::lies_within(at("usr/Pulvane/a"), at("usr/Pulvane")));
  // Shares its leading text with the folder but is a sibling, so whole path parts must be
  // compared.
  EXPECT_FALSE(journal::lies_within(at("usr/PulvaneX/a"), at("usr/Pulvane")));
  EXPECT_FALSE(journal::lies_within(at("usr"), at("usr/Pulvane")));
  // The root already ends in a separator; adding another before comparing would miss everything
  // below it.
  EXPECT_TRUE(journal::lies_within(at("usr"), root));
  EXPECT_TRUE(journal::is_clean_path(root));
  // A trailing separator is refused here although the root, which ends in one, is accepted above.
  EXPECT_FALSE(journal::is_clean_path(at("usr/")));
  EXPECT_FALSE(journal::is_clean_path(at("usr/./lib")));
}

}  // namespace
