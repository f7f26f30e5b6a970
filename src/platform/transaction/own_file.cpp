/*
 * Holds two checks used when the installer reads back its own file: a judgement of the file's
 * attributes, and a read whose bound does not depend on the reported size. Both answer a refusal
 * as text in the fault, apart from system errors.
 */
#include "platform/transaction/own_file.hpp"

namespace file_ops::own_file {

// The first test that fails names the fault; a size equal to `largest` passes.
std::string fault_of(bool regular, bool single_name, bool owned, std::uint64_t size, std::uint64_t largest) {
  if (!regular) return "não é um arquivo comum";
  if (!single_name) return "tem mais de um nome";
  if (!owned) return "é de outro usuário";
  if (size > largest) return "tem " + std::to_string(size) + " bytes, mais do que um diário pode ter";
  return {};
}

void read_bounded(const ReadSome& read_some, std::uint64_t largest, OwnFile& file, std::error_code& error) {
  // The extra byte separates a full file from an oversized one: with `largest` 100 the buffer has
  // 101 bytes, so 100 read is kept and 101 becomes a fault.
  file.text.resize(static_cast<std::size_t>(largest) + 1);
  std::size_t have = 0;
  while (have < file.text.size()) {
    const std::size_t count = read_some(file.text.data() + have, file.text.size() - have, error);
    if (error) {
      file.text.clear();
      return;
    }
    if (count == 0) break;
    have += count;
  }
  file.text.resize(have);
  if (have > largest) {
    file.text.clear();
    file.fault = "tem mais bytes do que um diário pode ter";
  }
}

}  // namespace file_ops::own_file
