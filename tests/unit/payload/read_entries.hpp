#pragma once

// Reading a whole test archive with the tar reader.

#include <string>
#include <utility>
#include <vector>

#include "platform/payload/tar_reader.hpp"
#include "tar_builder.hpp"

// Every entry of `archive`, with the data of each file.
inline std::vector<std::pair<tar::Entry, std::string>> read_all_entries(const std::string& archive,
                                                                      std::size_t chunk = 1 << 20) {
  ChunksOf source(archive, chunk);
  tar::Reader reader(source);
  std::vector<std::pair<tar::Entry, std::string>> entries;
  while (auto entry = reader.next_entry()) {
    std::string content;
    for (auto piece = reader.next_data(); !piece.empty(); piece = reader.next_data())
      content.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    entries.emplace_back(*entry, content);
  }
  return entries;
}
