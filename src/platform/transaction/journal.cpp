/*
 * Turns a Record into the journal's text and back. encode writes a header, one line per change
 * with a letter for its kind, and a closing line with the number of changes. decode reads the
 * lines in order and stops at the first that it cannot accept, keeping what came before. The
 * closing count is how it tells a whole journal from one cut short, so the writer and reader must
 * agree on the words of a line and on what count_of adds up.
 */
#include "platform/transaction/journal.hpp"

#include <charconv>

namespace journal {
namespace {

// decode compares this whole line, so changing it makes journals already on disk unreadable as
// journals.
constexpr std::string_view header = "pulvane-journal 1";

// A path as one word: every byte that would end or split it escaped.
std::string escaped(const std::string& path) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string word;
  for (unsigned char byte : path) {
    // Covers control characters, the blank and the line break, and the percent sign itself so that
    // escapes stay unambiguous: "a b%" becomes a%20b%25. Bytes from 0x80 up pass unchanged.
    if (byte <= 0x20 || byte == '%' || byte == 0x7f) {
      word += '%';
      word += hex[byte >> 4];
      word += hex[byte & 15];
    } else {
      word += static_cast<char>(byte);
    }
  }
  // An empty path, such as the backup name of a new file, still needs a word to keep the word
  // count of its line. A lone percent sign cannot come from a real path, whose own becomes %25.
  return word.empty() ? "%" : word;
}

// Accepts lower-case digits only, which is what `escaped` writes; -1 marks anything else.
int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

std::optional<std::string> unescaped(std::string_view word) {
  if (word == "%") return std::string();
  std::string path;
  for (std::size_t at = 0; at < word.size(); ++at) {
    if (word[at] != '%') {
      path += word[at];
      continue;
    }
    // Both digits must lie inside the word: "%2" is refused here, as at + 2 equals its size.
    if (at + 2 >= word.size()) return std::nullopt;
    const int high = hex_value(word[at + 1]), low = hex_value(word[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high << 4 | low);
    // Skips the two digits; the loop's own step passes the percent sign.
    at += 2;
  }
  return path;
}

std::string status_words(const file_ops::Status& status) {
  return std::to_string(status.mode) + " " + std::to_string(status.accessed.seconds) + " " +
         std::to_string(status.accessed.nanoseconds) + " " + std::to_string(status.modified.seconds) + " " +
         std::to_string(status.modified.nanoseconds);
}

// The words of a line, split at blanks.
std::vector<std::string_view> words_of(std::string_view line) {
  // The words are views into `line`, so they are valid only as long as the text behind it.
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t blank = line.find(' ');
    words.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return words;
}

template <class Number>
bool number_of(std::string_view word, Number& value) {
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The number must fill the whole word: "12x", an empty word and a value too large for the type
  // are refused.
  return error == std::errc() && end == word.data() + word.size();
}

// Reads five words from `first` on, in the order of status_words, without checking that they
// exist; the caller has to check the word count.
bool status_of(const std::vector<std::string_view>& words, std::size_t first, file_ops::Status& status) {
  return number_of(words[first], status.mode) && number_of(words[first + 1], status.accessed.seconds) &&
         number_of(words[first + 2], status.accessed.nanoseconds) &&
         number_of(words[first + 3], status.modified.seconds) &&
         number_of(words[first + 4], status.modified.nanoseconds);
}

// How many changes `record` holds, which the journal's last line counts.
std::size_t count_of(const Record& record) {
  return record.made_folders.size() + record.files.size() + record.trees.size() + record.statuses.size();
}

}  // namespace

std::string encode(const Record& record) {
  std::string text(header);
  text += '\n';
  for (const auto& folder : record.made_folders) text += "D " + escaped(folder) + "\n";
  for (const auto& file : record.files)
    text += "F " + escaped(file.target) + " " + escaped(file.staged_name) + " " + escaped(file.backup_name) + " " +
            std::to_string(file.index) + "\n";
  for (const auto& tree : record.trees)
    text += "T " + escaped(tree.target) + " " + escaped(tree.staged_name) + " " + std::to_string(tree.index) + "\n";
  for (const auto& change : record.statuses)
    text += "S " + escaped(change.path) + " " + status_words(change.before) + " " + status_words(change.after) + "\n";
  // One folder and two files give "end 3".
  text += "end " + std::to_string(count_of(record)) + "\n";
  return text;
}

std::optional<Record> decode(std::string_view text) {
  // The line break after the header must be there too; a text that stops inside the header is no
  // journal.
  if (!text.starts_with(header) || text.size() <= header.size() || text[header.size()] != '\n') return std::nullopt;
  text.remove_prefix(header.size() + 1);
  Record record;
  // Record starts out as complete, so this must be cleared until the closing line proves it.
  record.complete = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A line without its line break was being written when the run ended.
    if (end == std::string_view::npos) break;
    const auto words = words_of(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (words.size() == 2 && words[0] == "end") {
      std::size_t count = 0;
      // Complete only when the count matches what was read and nothing follows the closing line.
      record.complete = number_of(words[1], count) && text.empty() && count == count_of(record);
      break;
    }
    if (words.size() == 2 && words[0] == "D") {
      auto folder = unescaped(words[1]);
      if (!folder) break;
      record.made_folders.push_back(std::move(*folder));
    } else if (words.size() == 5 && words[0] == "F") {
      auto target = unescaped(words[1]), staged = unescaped(words[2]), backup = unescaped(words[3]);
      std::uint64_t index = 0;
      // The change is added only after all its words have been read, so a damaged line leaves no
      // half-filled entry.
      if (!target || !staged || !backup || !number_of(words[4], index)) break;
      record.files.push_back({std::move(*target), std::move(*staged), std::move(*backup), index});
    } else if (words.size() == 4 && words[0] == "T") {
      auto target = unescaped(words[1]), staged = unescaped(words[2]);
      std::uint64_t index = 0;
      if (!target || !staged || !number_of(words[3], index)) break;
      record.trees.push_back({std::move(*target), std::move(*staged), index});
    } else if (words.size() == 12 && words[0] == "S") {
      auto path = unescaped(words[1]);
      StatusChange change;
      if (!path || !status_of(words, 2, change.before) || !status_of(words, 7, change.after)) break;
      change.path = std::move(*path);
      record.statuses.push_back(std::move(change));
    } else {
      // An unknown letter or a wrong word count ends the reading, and the record stays incomplete.
      break;
    }
  }
  return record;
}

}  // namespace journal
