// The payload's pieces: the trailer, the plan of a folder from the archive's
// headers, the one-pass staging with its digest check and the entries that it
// writes, the hashing thread and the program's own file.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_expectations.hpp"
#include "platform/base/failure.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/files/file_system.hpp"
#include "platform/payload/payload_archive.hpp"
#include "platform/transaction/fault_gate.hpp"
#include "platform/transaction/fault_gate.hpp"
#include "platform/payload/payload_plan.hpp"
#include "platform/payload/program_file.hpp"
#include "platform/payload/sha256_worker.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/transaction.hpp"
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

  // Installs the payload folder `folder` ("" for the whole archive) at its
  // path under `root`, as one transaction.
  void install(const std::filesystem::path& root, const std::string& folder) const {
    const auto plan = payload_plan::survey(reader(), 100, trailer, folder, "/shown/installer");
    const std::string destination = folder.empty() ? root.string() : (root / folder).string();
    transaction::Transaction transaction(root.string());
    if (plan.found) transaction.make_folders(destination);
    payload_archive::stage(reader(), 100, trailer, plan, destination, transaction, "/shown/installer");
    transaction.commit();
  }
};

const std::string damaged_program = "o instalador está danificado ou incompleto '/shown/installer': ";

// Each path under `root`, a directory's with a slash at its end, sorted.
std::vector<std::string> tree_of(const std::filesystem::path& root) {
  std::vector<std::string> paths;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root))
    paths.push_back(item.path().lexically_relative(root).generic_string() + (item.is_directory() ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Expects each file under `part` to be the file at the same path under
// `whole`, the installation of the whole archive: its content, its permission
// bits as the system keeps them, its modification time.
void expect_files_as_in(const std::filesystem::path& part, const std::filesystem::path& whole) {
  namespace fs = std::filesystem;
  for (const auto& item : fs::recursive_directory_iterator(part)) {
    if (item.is_directory()) continue;
    const fs::path twin = whole / item.path().lexically_relative(part);
    SCOPED_TRACE(twin.generic_string());
    EXPECT_EQ(read_text(item.path().string()), read_text(twin.string()));
    EXPECT_EQ(item.status().permissions(), fs::status(twin).permissions());
    EXPECT_EQ(fs::last_write_time(item.path()), fs::last_write_time(twin));
  }
}

// Both payload folders and a look-alike of each, with hard links that cross
// from one folder to the other, straight or through another link.
PackedArchive two_folders() {
  TarBuilder tar;
  tar.directory("Concentrator", 0750)
      .file("Concentrator/Pulvane", "concentrator", 0755)
      .pax({"mtime=1400000000.5"})
      .file("Concentrator/lib/libnetsnmp.so.40", "library", 0555)
      .header({.name = "Concentrator/lib/link", .type = '1', .link_name = "Concentrator/lib/libnetsnmp.so.40"})
      .file("ConcentratorX/file", "look-alike")
      .directory("Client")
      .file("Client/start_pulvane.sh", "client", 0755)
      .header({.name = "Client/lib/libnetsnmp.so.40", .type = '1', .link_name = "Concentrator/lib/libnetsnmp.so.40"})
      .header({.name = "Client/lib/again", .type = '1', .link_name = "Concentrator/lib/link"})
      .header({.name = "Concentrator/start_client", .type = '1', .link_name = "Client/start_pulvane.sh"})
      .header({.name = "Client/start_again", .type = '1', .link_name = "Concentrator/start_client"})
      .file("Clientele/file", "look-alike")
      .end();
  return PackedArchive(tar.bytes);
}

std::string big_content() {
  std::string content(5 << 20, '\0');
  for (std::size_t index = 0; index < content.size(); ++index) content[index] = static_cast<char>(index * 7 % 251);
  return content;
}

TEST(PayloadStaging, InstallsInOnePassWhenTheDigestMatches) {
  ScratchFolder scratch;
  TarBuilder tar;
  tar.directory("Concentrator", 0750).file("Concentrator/big", big_content()).file("Client/start", "#!/bin/sh\n", 0755);
  // Writers pad the archive past its end marker; the digest covers that too.
  tar.end().bytes.append(8192, '\0');
  PackedArchive packed(tar.bytes);

  packed.install(scratch.path, "");
  EXPECT_EQ(read_text(scratch / "Concentrator/big"), big_content());
  EXPECT_TRUE(host_expectations::keeps_mode(scratch / "Concentrator", 0750));
  EXPECT_TRUE(host_expectations::keeps_mode(scratch / "Client/start", 0755));
}

TEST(PayloadStaging, ADamagedOrCutArchiveIsAFailureNamingTheProgramAndInstallsNothing) {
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
  // The same, whether the damaged entry is written or only read past.
  for (const auto& [what, flipped, cut, reason] : cases) {
    for (const char* folder : {"Concentrator", "Client"}) {
      SCOPED_TRACE(std::string(what) + ", installing " + folder);
      ScratchFolder scratch;
      PackedArchive packed(tar.bytes);
      if (flipped) packed.image[100 + flipped] ^= 0x20;
      packed.image.resize(packed.image.size() - cut);
      EXPECT_THAT([&] { packed.install(scratch.path, folder); }, ThrowsMessage<Failure>(Eq(damaged_program + reason)));
      EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
    }
  }
}

TEST(PayloadStaging, NamesEveryEntryThatCannotBeStagedAndStagesNothing) {
  // Each file's staging fails as it is finished (the new folder's marker
  // aside); the walk goes on past each.
  for (const int files : {3, 12}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    ScratchFolder scratch;
    TarBuilder tar;
    tar.directory("Client");
    for (int index = 0; index < files; ++index) tar.file("Client/file" + std::to_string(100 + index), "content");
    PackedArchive packed(tar.end().bytes);
    file_ops::gate::set_hook([](std::string_view operation, const std::string& path) {
      const bool marker = file_ops::is_own_name(std::filesystem::path(path).filename().string());
      return operation == "finish" && !marker ? file_ops::gate::Verdict{std::make_error_code(std::errc::io_error)}
                                              : file_ops::gate::Verdict{};
    });
    std::string message;
    try {
      packed.install(scratch.path, "Client");
    } catch (const Failure& failure) {
      message = failure.what();
    }
    file_ops::gate::set_hook({});
    for (int index = 0; index < files; ++index) {
      const std::string named = quoted(file_system::join(scratch / "Client", "file" + std::to_string(100 + index)));
      EXPECT_EQ(message.find(named) != std::string::npos, index < 10) << named << " in " << message;
    }
    EXPECT_EQ(message.ends_with("; e mais 2 falhas"), files == 12) << message;
    EXPECT_EQ(tree_of(scratch.path), std::vector<std::string>{});
  }
}

TEST(PayloadStaging, WritesOnlyTheEntriesWithinTheFolder) {
  const struct {
    const char* folder;
    std::vector<std::string> written;
  } cases[] = {
      // Links whose targets were not written hold a copy of what they lead to.
      {"Client",
       {"Client/", "Client/lib/", "Client/lib/again", "Client/lib/libnetsnmp.so.40", "Client/start_again",
        "Client/start_pulvane.sh"}},
      {"Concentrator",
       {"Concentrator/", "Concentrator/Pulvane", "Concentrator/lib/", "Concentrator/lib/libnetsnmp.so.40",
        "Concentrator/lib/link", "Concentrator/start_client"}},
      {"ConcentratorX", {"ConcentratorX/", "ConcentratorX/file"}},
      {"Client/lib", {"Client/", "Client/lib/", "Client/lib/again", "Client/lib/libnetsnmp.so.40"}},
      {"Server", {}},
  };
  ScratchFolder scratch;
  const PackedArchive packed = two_folders();
  std::filesystem::create_directory(scratch.path / "whole");
  packed.install(scratch.path / "whole", "");
  int case_number = 0;
  for (const auto& [folder, written] : cases) {
    SCOPED_TRACE(folder);
    // A folder of each case's own: a copy of a read-only file cannot be removed on Windows.
    const auto part = scratch.path / ("part-" + std::to_string(++case_number));
    std::filesystem::create_directory(part);
    packed.install(part, folder);
    EXPECT_EQ(tree_of(part), written);
    expect_files_as_in(part, scratch.path / "whole");
  }
}

TEST(PayloadStaging, RefusesAnEntryWhetherItIsWrittenOrNotBeforeWritingAny) {
  const struct {
    const char* what;
    std::function<void(TarBuilder&)> entries;
    const char* reason;
  } cases[] = {
      {"a file twice", [](TarBuilder& tar) { tar.file("Concentrator/twice", "one").file("Concentrator/twice", "two"); },
       "entrada repetida: 'Concentrator/twice'"},
      {"a directory over a file", [](TarBuilder& tar) { tar.file("Concentrator/plain", "").directory("Concentrator/plain"); },
       "entrada repetida: 'Concentrator/plain'"},
      {"through a file", [](TarBuilder& tar) { tar.file("Concentrator/plain", "").file("Concentrator/plain/inside", ""); },
       "entrada que sairia da pasta: 'Concentrator/plain/inside'"},
      {"a hard link to a missing entry",
       [](TarBuilder& tar) { tar.header({.name = "Concentrator/hard", .type = '1', .link_name = "Concentrator/missing"}); },
       "ligação para uma entrada que não existe: 'Concentrator/hard'"},
      {"a hard link through a missing folder",
       [](TarBuilder& tar) { tar.header({.name = "Concentrator/hard", .type = '1', .link_name = "Concentrator/no/file"}); },
       "entrada que sairia da pasta: 'Concentrator/no/file'"},
      {"a hard link to a directory",
       [](TarBuilder& tar) {
         tar.directory("Concentrator/folder").header({.name = "Concentrator/hard", .type = '1', .link_name = "Concentrator/folder"});
       },
       "ligação para uma pasta: 'Concentrator/hard'"},
      {"an absolute path", [](TarBuilder& tar) { tar.file("/etc/passwd", ""); },
       "entrada com caminho absoluto: '/etc/passwd'"},
      {"a symbolic link to an absolute path",
       [](TarBuilder& tar) { tar.header({.name = "Concentrator/notes.txt", .type = '2', .link_name = "/etc/shadow"}); },
       "ligação simbólica que leva para fora da sua pasta: 'Concentrator/notes.txt'"},
      {"a symbolic link that climbs out",
       [](TarBuilder& tar) { tar.header({.name = "Client/etc", .type = '2', .link_name = "../../../etc"}); },
       "ligação simbólica que leva para fora da sua pasta: 'Client/etc'"},
      {"a symbolic link into the other folder",
       [](TarBuilder& tar) { tar.header({.name = "Concentrator/start", .type = '2', .link_name = "../Client/start"}); },
       "ligação simbólica que leva para fora da sua pasta: 'Concentrator/start'"},
      {"a symbolic link to nothing",
       [](TarBuilder& tar) { tar.header({.name = "Concentrator/start", .type = '2', .link_name = "missing"}); },
       "ligação simbólica que não leva a nada: 'Concentrator/start'"},
      {"a symbolic link to a folder that holds it",
       [](TarBuilder& tar) {
         tar.directory("Concentrator/sub").header({.name = "Concentrator/sub/up", .type = '2', .link_name = ".."});
       },
       "ligação simbólica em ciclo: 'Concentrator/sub/up'"},
  };
  for (const auto& [what, entries, reason] : cases) {
    TarBuilder tar;
    tar.file("Client/start", "client");
    entries(tar);
    const PackedArchive packed(tar.end().bytes);
    for (const char* folder : {"Concentrator", "Client"}) {
      SCOPED_TRACE(std::string(what) + ", installing " + folder);
      ScratchFolder scratch;
      EXPECT_THAT([&] { packed.install(scratch.path, folder); }, ThrowsMessage<Failure>(Eq(damaged_program + reason)));
      EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
    }
  }
}

// A time as seconds and nanoseconds, for messages.
std::string text_of(const file_ops::Time& time) {
  char nanoseconds[16];
  std::snprintf(nanoseconds, sizeof nanoseconds, "%09u", static_cast<unsigned>(time.nanoseconds));
  return std::to_string(time.seconds) + "." + nanoseconds;
}

TEST(PayloadStaging, TimesPast2038ReachTheInstalledFilesWhole) {
  TarBuilder tar;
  // Fractions in whole 100 ns, which Windows keeps.
  tar.pax({"mtime=4102444800.5", "atime=4102444801.25"})
      .directory("Concentrator")
      .header({.name = "Concentrator/past-2038", .size = 5, .mtime = 2147483648})
      .data("2038!")
      .header({.name = "Concentrator/year-2100", .size = 5, .mtime = 4102444800})
      .data("2100!")
      .pax({"mtime=4294967297.1234567", "atime=4294967298.5"})
      .file("Concentrator/past-2106", "2106!")
      .end();
  const PackedArchive packed(tar.bytes);
  const struct {
    const char* path;
    file_ops::Time accessed, modified;
  } cases[] = {
      {"Concentrator", {4102444801, 250000000}, {4102444800, 500000000}},
      {"Concentrator/past-2038", {2147483648, 0}, {2147483648, 0}},
      {"Concentrator/year-2100", {4102444800, 0}, {4102444800, 0}},
      {"Concentrator/past-2106", {4294967298, 500000000}, {4294967297, 123456700}},
  };
  ScratchFolder scratch;
  // Written anew, then installed again over the same files, which are kept
  // and take the times at the commit.
  for (const char* pass : {"new", "again"}) {
    packed.install(scratch.path, "Concentrator");
    for (const auto& [path, accessed, modified] : cases) {
      SCOPED_TRACE(std::string(pass) + ": " + path);
      std::error_code error;
      // The system's own status of the file: lstat on POSIX.
      const file_ops::Found found = file_ops::look_at(scratch / path, error);
      ASSERT_FALSE(error) << error.message();
      EXPECT_EQ(text_of(found.status.modified), text_of(modified));
      EXPECT_EQ(text_of(found.status.accessed), text_of(accessed));
    }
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
  EXPECT_EQ(program.appended_end(), program.size());
  char magic[4];
  const std::string magic_bytes = host_expectations::executable_magic();
  ASSERT_EQ(program.read_at(0, magic, magic_bytes.size()), magic_bytes.size());
  EXPECT_EQ(std::string(magic, magic_bytes.size()), magic_bytes);
  EXPECT_EQ(program.read_at(program.size() - 2, magic, 4), 2u);
}

}  // namespace
