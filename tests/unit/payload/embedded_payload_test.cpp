// The payload's pieces: the trailer, the one-pass unpacking with its digest
// check, the hashing thread and the program's own file.

#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_expectations.hpp"
#include "platform/base/failure.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/payload/payload_archive.hpp"
#include "platform/payload/program_file.hpp"
#include "platform/payload/sha256_worker.hpp"
#include "scratch_folder.hpp"
#include "tar_builder.hpp"

namespace {

using ::testing::Eq;
using ::testing::ThrowsMessage;

std::string hex(const crypto::Sha256Digest& digest) {
  std::string text;
  char pair[3];
  for (auto byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

crypto::Sha256Digest sha256(const std::string& data) {
  crypto::Sha256 hash;
  hash.update(data.data(), data.size());
  return hash.finish();
}

// The trailer that cmake/append-payload.cmake writes for `archive`.
std::string trailer_for(const std::string& archive) {
  std::string length = std::to_string(archive.size());
  return "\nPAYLOAD-TRAILER/1 " + std::string(20 - length.size(), '0') + length + " " + hex(sha256(archive)) + "\n";
}

TEST(PayloadTrailer, ReadsWhatTheBuildWrites) {
  const std::string archive = "some archive";
  auto trailer = payload_archive::parse_trailer(trailer_for(archive));
  ASSERT_TRUE(trailer);
  EXPECT_EQ(trailer->archive_size, archive.size());
  EXPECT_EQ(trailer->digest, sha256(archive));
  EXPECT_EQ(trailer_for(archive).size(), payload_archive::trailer_size);
}

TEST(PayloadTrailer, AnythingElseIsNoTrailer) {
  const std::string good = trailer_for("x");
  std::string cases[] = {good.substr(1), good + "\n", good, good, good, good, std::string(good.size(), '\0')};
  cases[2][3] = 'X';                                  // the magic text
  cases[3][25] = 'a';                                 // a digit of the length
  cases[4][good.size() - 10] = 'G';                   // a digit of the digest
  cases[5][good.size() - 1] = ' ';                    // the final line break
  for (const auto& bytes : cases) EXPECT_FALSE(payload_archive::parse_trailer(bytes)) << bytes;
}

// An archive at offset 100 of a file image, as the program carries it.
struct PackedArchive {
  std::string image;
  std::string archive;
  payload_archive::Trailer trailer;

  explicit PackedArchive(std::string tar) : archive(std::move(tar)) {
    image = std::string(100, 'P') + archive + trailer_for(archive);
    trailer = *payload_archive::parse_trailer(image.substr(image.size() - payload_archive::trailer_size));
  }

  payload_archive::ReadAt reader() const {
    return [this](std::uint64_t offset, void* buffer, std::size_t size) {
      std::size_t count = offset >= image.size() ? 0 : std::min<std::size_t>(size, image.size() - offset);
      std::memcpy(buffer, image.data() + offset, count);
      return count;
    };
  }
};

std::string big_content() {
  std::string content(5 << 20, '\0');
  for (std::size_t index = 0; index < content.size(); ++index) content[index] = static_cast<char>(index * 7 % 251);
  return content;
}

TEST(PayloadUnpack, UnpacksInOnePassWhenTheDigestMatches) {
  ScratchFolder scratch;
  TarBuilder tar;
  tar.directory("Concentrator", 0750).file("Concentrator/big", big_content()).file("Client/start", "#!/bin/sh\n", 0755);
  // Writers pad the archive past its end marker; the digest covers that too.
  tar.end().bytes.append(8192, '\0');
  PackedArchive packed(tar.bytes);

  payload_archive::unpack(packed.reader(), 100, packed.trailer, scratch.path.string(), "/shown/installer");
  EXPECT_EQ(read_text(scratch / "Concentrator/big"), big_content());
  EXPECT_TRUE(host_expectations::keeps_mode(scratch / "Concentrator", 0750));
  EXPECT_TRUE(host_expectations::keeps_mode(scratch / "Client/start", 0755));
}

TEST(PayloadUnpack, ADamagedOrCutArchiveIsAFailureNamingTheProgram) {
  TarBuilder tar;
  tar.file("Concentrator/big", big_content()).file("Concentrator/small", "small").end();

  const struct {
    const char* what;
    std::size_t flipped;  // the byte changed, counted from the archive's start; 0 for none
    std::size_t cut;      // bytes missing from the file's end
    const char* reason;
  } cases[] = {
      {"a byte of data", 512 + 3000000, 0, "o resumo SHA-256 do conteúdo não confere"},
      {"a byte of a header", 512 + (5 << 20) + 5, 0, "cabeçalho com soma de verificação errada"},
      {"the end cut off", 0, 200000, "o arquivo termina antes do fim"},
  };
  for (const auto& [what, flipped, cut, reason] : cases) {
    SCOPED_TRACE(what);
    ScratchFolder scratch;
    PackedArchive packed(tar.bytes);
    if (flipped) packed.image[100 + flipped] ^= 0x20;
    packed.image.resize(packed.image.size() - cut);
    EXPECT_THAT(
        [&] { payload_archive::unpack(packed.reader(), 100, packed.trailer, scratch.path.string(), "/shown/installer"); },
        ThrowsMessage<Failure>(Eq(std::string("o instalador está danificado ou incompleto '/shown/installer': ") + reason)));
  }
}

TEST(Sha256Worker, GivesTheDigestOfAllPiecesInOrder) {
  const std::string data = big_content();
  Sha256Worker worker;
  // Pieces stay untouched until the next call, as the worker asks.
  for (std::size_t start = 0; start < data.size(); start += 1 << 20)
    worker.add(data.data() + start, std::min<std::size_t>(1 << 20, data.size() - start));
  EXPECT_EQ(worker.finish(), sha256(data));
  Sha256Worker empty;
  EXPECT_EQ(hex(empty.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ProgramFile, AProgramWithNothingAppendedEndsWithItsImage) {
  ProgramFile program;
  EXPECT_EQ(program.image_end(), program.size());
  char magic[4];
  const std::string magic_bytes = host_expectations::executable_magic();
  ASSERT_EQ(program.read_at(0, magic, magic_bytes.size()), magic_bytes.size());
  EXPECT_EQ(std::string(magic, magic_bytes.size()), magic_bytes);
  EXPECT_EQ(program.read_at(program.size() - 2, magic, 4), 2u);
}

}  // namespace
