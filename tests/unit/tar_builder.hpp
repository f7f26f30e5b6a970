#pragma once

// Builds tar archives byte by byte for the tests of the tar reader and the
// payload: ustar headers with their checksum, pax headers, data and the end
// marker, so that each test can make exactly the archive, or the damage, it needs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/payload/tar_reader.hpp"

struct TarBuilder {
  std::string bytes;

  struct Header {
    std::string name;
    char type = '0';
    // 64 bits on every build: entries may be larger than a 32-bit build's memory.
    std::uint64_t size = 0;
    unsigned mode = 0644;
    long long mtime = 1600000000;
    std::string link_name;
    std::string prefix;
  };

  TarBuilder& header(const Header& fields) {
    std::string block(512, '\0');
    auto put = [&block](std::size_t offset, const std::string& text) { block.replace(offset, text.size(), text); };
    auto octal = [](unsigned long long value, int width) {
      char text[32];
      std::snprintf(text, sizeof text, "%0*llo", width - 1, value);
      return std::string(text);
    };
    put(0, fields.name.substr(0, 100));
    put(100, octal(fields.mode, 8));
    put(108, octal(0, 8));
    put(116, octal(0, 8));
    // Sizes that 11 octal digits cannot hold (8 GiB and more) in the base-256
    // form, as GNU tar writes them: the high bit set, the number big-endian.
    if (fields.size >> 33) {
      block[124] = '\x80';
      for (int index = 0; index < 8; ++index) block[124 + 4 + index] = static_cast<char>(fields.size >> (56 - 8 * index));
    } else {
      put(124, octal(fields.size, 12));
    }
    put(136, octal(static_cast<unsigned long long>(fields.mtime), 12));
    block[156] = fields.type;
    put(157, fields.link_name.substr(0, 100));
    put(257, std::string("ustar\0" "00", 8));
    put(345, fields.prefix);
    put(148, "        ");
    unsigned sum = 0;
    for (unsigned char byte : block) sum += byte;
    put(148, octal(sum, 7) + std::string(1, '\0'));
    bytes += block;
    return *this;
  }

  // `content` and the padding that fills its last block.
  TarBuilder& data(const std::string& content) {
    bytes += content;
    bytes.append((512 - content.size() % 512) % 512, '\0');
    return *this;
  }

  TarBuilder& file(const std::string& name, const std::string& content, unsigned mode = 0644) {
    header({.name = name, .size = content.size(), .mode = mode});
    return data(content);
  }

  TarBuilder& directory(const std::string& name, unsigned mode = 0755) {
    return header({.name = name, .type = '5', .mode = mode});
  }

  // A pax header of "KEY=VALUE" records for the entry that follows.
  TarBuilder& pax(const std::vector<std::string>& records) {
    std::string text;
    for (const auto& record : records) {
      // The length counts its own digits.
      std::size_t length = record.size() + 3;
      while (std::to_string(length).size() + record.size() + 2 != length) ++length;
      text += std::to_string(length) + " " + record + "\n";
    }
    header({.name = "PaxHeader", .type = 'x', .size = text.size()});
    return data(text);
  }

  TarBuilder& end() {
    bytes.append(1024, '\0');
    return *this;
  }
};

// Hands out an archive in chunks of a chosen size.
class ChunksOf : public tar::ChunkSource {
 public:
  ChunksOf(const std::string& bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::span<const std::byte> next_chunk() override {
    std::size_t piece = std::min(size_, bytes_.size() - position_);
    std::span<const std::byte> chunk(reinterpret_cast<const std::byte*>(bytes_.data()) + position_, piece);
    position_ += piece;
    return chunk;
  }

 private:
  const std::string& bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
};
