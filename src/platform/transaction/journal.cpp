/*
 * Turns a transaction's Record into journal text and back, refusing text that is incomplete or
 * names paths outside the listed places. `encode` writes a header, one line per entry led by a
 * letter, and an end line with the number of entries and a SHA-256 digest. `decode` checks header
 * and digest before it reads the body, and then BodyReader checks each line against the places
 * read before it, which is why `P` lines come first. Any fault empties the record and gives a
 * reason in words. Both directions share the escaping, the word order and the count, so they must
 * change together.
 */
#include "platform/transaction/journal.hpp"

#include <algorithm>
#include <charconv>

#include "platform/crypto/crypto.hpp"
#include "platform/files/file_system.hpp"

namespace journal {
namespace {

// `encode` always writes this version. `decode` accepts both, but takes `X` lines only under this
// one.
constexpr std::string_view header = "pulvane-journal 3\n";
// The version that an earlier installer wrote, which has no exchanges.
constexpr std::string_view header_without_exchanges = "pulvane-journal 2\n";
static_assert(header.size() == header_without_exchanges.size(), "the body starts at the same byte in both");
constexpr std::string_view end_word = "end";
// Each byte of the digest is written as two hex digits, so its 32 bytes take 64.
constexpr std::size_t digest_digits = 2 * crypto::Sha256Algorithm::digest_size;

// A path as one word: every byte that would end or split it escaped.
std::string escaped(const std::string& path) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string word;
  // `/opt/a b` becomes `/opt/a%20b`, and a `%` becomes `%25`. Bytes from 0x80 up stay as they are,
  // so UTF-8 names pass through unchanged.
  for (unsigned char byte : path) {
    if (byte <= 0x20 || byte == '%' || byte == 0x7f) {
      word += '%';
      word += hex[byte >> 4];
      word += hex[byte & 15];
    } else {
      word += static_cast<char>(byte);
    }
  }
  // An empty path becomes a lone `%`, which no other path can give, since a real `%` is always
  // followed by two digits. Without it the word would be empty, and `unescaped` refuses that.
  return word.empty() ? "%" : word;
}

// Takes lowercase digits only, the form that `escaped` writes; anything else gives -1.
int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// Undoes `escaped`, and returns false for a word with a bare blank or control byte or a broken
// escape. After false, `path` may hold part of the result and must not be used.
bool unescaped(std::string_view word, std::string& path) {
  path.clear();
  if (word == "%") return true;
  if (word.empty()) return false;
  for (std::size_t at = 0; at < word.size(); ++at) {
    const auto byte = static_cast<unsigned char>(word[at]);
    if (byte <= 0x20 || byte == 0x7f) return false;
    if (byte != '%') {
      path += word[at];
      continue;
    }
    // Two digits must follow the `%`. In `a%2` it stands at 1, and 1 + 2 reaches the size of 3, so
    // the word is refused; in `%20` it stands at 0 and passes.
    if (at + 2 >= word.size()) return false;
    const int high = hex_value(word[at + 1]), low = hex_value(word[at + 2]);
    if (high < 0 || low < 0) return false;
    path += static_cast<char>(high << 4 | low);
    at += 2;
  }
  return true;
}

// Five words, in the order in which `status_of` reads them back.
std::string status_words(const file_ops::Status& status) {
  return std::to_string(status.mode) + " " + std::to_string(status.accessed.seconds) + " " +
         std::to_string(status.accessed.nanoseconds) + " " + std::to_string(status.modified.seconds) + " " +
         std::to_string(status.modified.nanoseconds);
}

std::string hex_of(const crypto::Sha256Digest& digest) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text += hex[byte >> 4];
    text += hex[byte & 15];
  }
  return text;
}

std::string digest_of(std::string_view text) {
  crypto::Sha256 hash;
  hash.update(text.data(), text.size());
  return hex_of(hash.finish());
}

// The words of a line, split at blanks.
std::vector<std::string_view> words_of(std::string_view line) {
  // The views point into `line`, whose text must outlive them. Two blanks in a row give an empty
  // word between them, a single blank at the end adds none, and an empty line gives no words at
  // all.
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t blank = line.find(' ');
    words.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return words;
}

// The whole word has to be the number: `12x`, an empty word and a value too large for the type all
// fail.
template <class Number>
bool number_of(std::string_view word, Number& value) {
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && error == std::errc() && end == word.data() + word.size();
}

bool status_of(const std::vector<std::string_view>& words, std::size_t first, file_ops::Status& status) {
  return number_of(words[first], status.mode) && number_of(words[first + 1], status.accessed.seconds) &&
         number_of(words[first + 2], status.accessed.nanoseconds) &&
         number_of(words[first + 3], status.modified.seconds) &&
         number_of(words[first + 4], status.modified.nanoseconds) && status.mode <= 07777 &&
         status.accessed.nanoseconds < 1000000000 && status.modified.nanoseconds < 1000000000;
}

// How many lines between the header and the end `record` holds.
std::size_t count_of(const Record& record) {
  // `encode` writes this number and `decode` compares it, so a new kind of entry has to be added
  // here too.
  return record.places.size() + record.made_folders.size() + record.files.size() + record.trees.size() +
         record.statuses.size();
}

// Reads the lines of a journal's body into a record, checking each path
// against the places named before it.
class BodyReader {
 public:
  // Holds references to the record and the folder name, so both must outlive the reader.
  BodyReader(Record& record, const std::string& journal_folder, bool exchanges)
      : record_(record), journal_folder_(journal_folder), exchanges_(exchanges) {}

  // Reads one line's words; what is wrong with it, or nothing.
  std::string read(const std::vector<std::string_view>& words) {
    // Needs at least one word; `decode` turns away empty lines before calling this.
    const std::string_view kind = words[0];
    if (kind == "P" && words.size() == 2) {
      std::string place;
      if (!unescaped(words[1], place) || !is_clean_path(place)) return "um diretório que não é um caminho absoluto";
      // Later lines are checked against the places read so far, so the list must be complete
      // before the first change.
      if (!record_.made_folders.empty() || !record_.files.empty() || !record_.trees.empty() ||
          !record_.statuses.empty())
        return "um diretório listado depois das mudanças";
      record_.places.push_back(std::move(place));
      return {};
    }
    if (kind == "D" && words.size() == 2) {
      std::string folder;
      // A created folder may also be the journal's own or one above it: for a journal in
      // `/var/x/j`, a line for `/var/x` is accepted even though it lies in no place.
      if (!unescaped(words[1], folder) || !(in_a_place(folder) || holds_the_journal(folder)))
        return "um diretório criado fora dos diretórios da instalação";
      record_.made_folders.push_back(std::move(folder));
      return {};
    }
    if (kind == "F" && words.size() == 5) {
      FileChange file;
      if (!unescaped(words[1], file.target) || !unescaped(words[2], file.staged_name) ||
          !unescaped(words[3], file.backup_name) || !number_of(words[4], file.index))
        return "uma linha de arquivo malformada";
      if (!beside_in_a_place(file.target)) return "um arquivo fora dos diretórios da instalação";
      // The backup name may be empty, written as a lone `%`; any other name has to be one that
      // `is_own_name` accepts.
      if (!file_ops::is_own_name(file.staged_name) || !(file.backup_name.empty() || file_ops::is_own_name(file.backup_name)))
        return "um nome temporário que não é do instalador";
      record_.files.push_back(std::move(file));
      return {};
    }
    // Under the older header this test fails and the line ends up refused as unknown. The line has
    // one word less than an `F` line, as it carries no backup name.
    if (kind == "X" && words.size() == 4 && exchanges_) {
      FileChange file;
      file.exchanged = true;
      if (!unescaped(words[1], file.target) || !unescaped(words[2], file.staged_name) || !number_of(words[3], file.index))
        return "uma linha de arquivo malformada";
      if (!beside_in_a_place(file.target)) return "um arquivo fora dos diretórios da instalação";
      if (!file_ops::is_own_name(file.staged_name)) return "um nome temporário que não é do instalador";
      record_.files.push_back(std::move(file));
      return {};
    }
    if (kind == "T" && words.size() == 8) {
      TreeChange tree;
      if (!unescaped(words[1], tree.target) || !unescaped(words[2], tree.staged_name) || !status_of(words, 3, tree.status))
        return "uma linha de diretório malformada";
      if (!beside_in_a_place(tree.target)) return "um diretório fora dos diretórios da instalação";
      if (!file_ops::is_own_name(tree.staged_name)) return "um nome temporário que não é do instalador";
      record_.trees.push_back(std::move(tree));
      return {};
    }
    if (kind == "S" && words.size() == 12) {
      StatusChange change;
      // Words 2 to 6 are the status before the change, and words 7 to 11 the status after it.
      if (!unescaped(words[1], change.path) || !status_of(words, 2, change.before) || !status_of(words, 7, change.after))
        return "uma linha de permissões malformada";
      // Unlike files and trees, the path here may be a place itself.
      if (!in_a_place(change.path)) return "permissões fora dos diretórios da instalação";
      record_.statuses.push_back(std::move(change));
      return {};
    }
    // Also reached by a known letter with the wrong number of words.
    return "uma linha que não é de um diário";
  }

 private:
  // The path must be clean first, because `lies_within` compares text only: `/opt/app/../x` begins
  // with `/opt/app` but leads out of it.
  bool in_a_place(const std::string& path) const {
    return is_clean_path(path) && std::any_of(record_.places.begin(), record_.places.end(),
                                              [&](const std::string& place) { return lies_within(path, place); });
  }
  // A path whose folder is a place or lies inside one, and that is not the place itself.
  bool beside_in_a_place(const std::string& path) const {
    // With `/opt/app` as the one place, `/opt/app/a` passes, while `/opt/app` fails because its
    // folder is `/opt`. The middle test refuses a path that is its own parent.
    return is_clean_path(path) && path != file_system::parent_of(path) && in_a_place(file_system::parent_of(path));
  }
  bool holds_the_journal(const std::string& folder) const {
    return is_clean_path(folder) && lies_within(journal_folder_, folder);
  }

  Record& record_;
  const std::string& journal_folder_;
  bool exchanges_;
};

}  // namespace

// Accepts an absolute path without empty, `.` or `..` parts and without a separator after its last
// part. On Windows `C:\a\b` and the bare root `C:\` pass, while `C:\a\\b`, `C:\a\..\b` and `C:\a\`
// don't.
bool is_clean_path(std::string_view path) {
  const std::size_t root = file_ops::root_length(path);
  if (root == 0) return false;
  std::string_view rest = path.substr(root);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !file_ops::is_separator(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
    if (rest.empty()) return false;  // a separator at the end
  }
  return true;
}

// Compares text, case included, and looks up nothing on disk, so both paths should already be
// clean. A folder lies within itself.
bool lies_within(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  if (path.size() == folder.size()) return true;
  // The byte after the prefix decides: `/opt/app` holds `/opt/app/a` but not `/opt/apple`. A root
  // such as `C:\` already ends in a separator, so for `C:\a` the second test is the one that
  // holds.
  return file_ops::is_separator(path[folder.size()]) ||
         (!folder.empty() && file_ops::is_separator(folder.back()));
}

// Stops at the first error from `write` and returns it, so the pieces given out before then are an
// incomplete journal that `decode` refuses.
std::error_code encode(const Record& record, const WritePiece& write) {
  // Given on in pieces of about this size, each added to the digest as it goes.
  constexpr std::size_t piece_size = 64 << 10;
  crypto::Sha256 hash;
  std::string text(header);
  // `digest_too` is false just for the last piece, whose text has already been added to the hash
  // and now ends with the digest itself.
  const auto give = [&](bool digest_too) -> std::error_code {
    if (digest_too) hash.update(text.data(), text.size());
    auto error = write(text);
    text.clear();
    return error;
  };
  // Text goes out once 65536 bytes have gathered, so a short record is written in a single piece
  // at the end.
  const auto line = [&](std::string added) -> std::error_code {
    text += added;
    return text.size() >= piece_size ? give(true) : std::error_code();
  };
  std::error_code error;
  for (const auto& place : record.places)
    if ((error = line("P " + escaped(place) + "\n"))) return error;
  for (const auto& folder : record.made_folders)
    if ((error = line("D " + escaped(folder) + "\n"))) return error;
  for (const auto& file : record.files) {
    if (file.exchanged)
      error = line("X " + escaped(file.target) + " " + escaped(file.staged_name) + " " + std::to_string(file.index) +
                   "\n");
    else
      error = line("F " + escaped(file.target) + " " + escaped(file.staged_name) + " " + escaped(file.backup_name) +
                   " " + std::to_string(file.index) + "\n");
    if (error) return error;
  }
  for (const auto& tree : record.trees)
    if ((error = line("T " + escaped(tree.target) + " " + escaped(tree.staged_name) + " " + status_words(tree.status) +
                      "\n")))
      return error;
  for (const auto& change : record.statuses)
    if ((error = line("S " + escaped(change.path) + " " + status_words(change.before) + " " +
                      status_words(change.after) + "\n")))
      return error;
  // The digest covers everything before it, including the word `end`, the count and the blank
  // after it. `decode` cuts the text at the same byte, so a change to this line must be made there
  // too.
  text += std::string(end_word) + " " + std::to_string(count_of(record)) + " ";
  hash.update(text.data(), text.size());
  text += hex_of(hash.finish()) + "\n";
  return give(false);
}

// Gathers the pieces in memory. The writer given here returns no error, so the result can be
// ignored.
std::string encode(const Record& record) {
  std::string text;
  (void)encode(record, [&text](std::string_view piece) {
    text += piece;
    return std::error_code();
  });
  return text;
}

Decoded decode(std::string_view text, const std::string& journal_folder) {
  Decoded decoded;
  // Empties the record before returning, so a caller never gets one that was read halfway.
  const auto fail = [&](std::string why) {
    decoded.record = {};
    decoded.fault = std::move(why);
    return decoded;
  };
  const bool exchanges = text.starts_with(header);
  if (!exchanges && !text.starts_with(header_without_exchanges))
    return fail("não começa como um diário desta versão do instalador");
  // The digest first: nothing of a journal that is not whole is read.
  const std::size_t last_line = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
  // The header test has shown that the text isn't empty, so `back` is allowed. The end line may
  // start no earlier than the body: with no entries `last_line` is the header's own newline at
  // byte 17, and 17 + 1 equals the header's 18 bytes.
  if (text.back() != '\n' || last_line == std::string_view::npos || last_line + 1 < header.size())
    return fail("não termina com a soma de verificação");
  // The 2 leaves out the newline before the end line and the one that closes it.
  const std::string_view end_line = text.substr(last_line + 1, text.size() - last_line - 2);
  const auto end_words = words_of(end_line);
  std::size_t count = 0;
  // The length of the digest is settled here, before the next step counts back from the end of the
  // text by that many digits.
  if (end_words.size() != 3 || end_words[0] != end_word || !number_of(end_words[1], count) ||
      end_words[2].size() != digest_digits)
    return fail("não termina com a soma de verificação");
  if (digest_of(text.substr(0, text.size() - 1 - digest_digits)) != end_words[2])
    return fail("a soma de verificação não confere");

  BodyReader reader(decoded.record, journal_folder, exchanges);
  std::string_view body = text.substr(header.size(), last_line + 1 - header.size());
  while (!body.empty()) {
    // A newline is always found, because the body is cut just after one and so ends with it.
    const std::size_t end = body.find('\n');
    const auto words = words_of(body.substr(0, end));
    body.remove_prefix(end + 1);
    if (words.empty()) return fail("uma linha vazia");
    if (std::string why = reader.read(words); !why.empty()) return fail(why);
  }
  // The first place must match `journal_folder` exactly, so a journal written for another folder
  // is refused even if its digest is right.
  if (decoded.record.places.empty() || decoded.record.places.front() != journal_folder)
    return fail("o diretório do próprio diário não é o primeiro da lista");
  // The digest shows that the text is whole; this shows that as many entries were read as `encode`
  // counted.
  if (count != count_of(decoded.record)) return fail("o número de linhas não confere");
  return decoded;
}

}  // namespace journal
