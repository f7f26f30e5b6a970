// The symbolic links of an archive that the layout keeps and those that it
// refuses, by where their targets lead: each payload folder's links must stay
// within it, since the installation follows them.

#include "platform/payload/tar_layout.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_expectations.hpp"
#include "tar_builder.hpp"

namespace {

using ::testing::Eq;
using ::testing::ThrowsMessage;

// A symbolic link's entry, as `ln -s target link` gives it.
struct Link {
  std::string path, target;
};

// Every entry of `archive` read past and added to a layout, then its links checked.
void lay_out(const std::string& archive) {
  ChunksOf source(archive, 512);
  tar::Reader reader(source);
  tar::Layout layout;
  while (auto entry = reader.next_entry()) layout.add(*entry, reader.entry_offset(), tar::Layout::Use::read_past);
  layout.check_links();
}

TEST(TarLayout, KeepsSymbolicLinksWithinTheirFolderAndRefusesTheRest) {
  const std::string out = "ligação simbólica que leva para fora da sua pasta: ";
  const struct {
    const char* what;
    std::vector<Link> links;
    std::string refusal;  // empty where the links are kept
  } cases[] = {
      {"absolute", {{"Client/notes.txt", "/etc/shadow"}}, out + "'Client/notes.txt'"},
      {"absolute, to a folder", {{"Client/sub/etc", "/etc"}}, out + "'Client/sub/etc'"},
      {"climbing out", {{"Client/sub/notes.txt", "../../../etc/shadow"}}, out + "'Client/sub/notes.txt'"},
      {"climbing to the top of the archive", {{"Client/sub/top", "../.."}}, out + "'Client/sub/top'"},
      {"into the other payload folder", {{"Client/Pulvane", "../Concentrator/Pulvane"}}, out + "'Client/Pulvane'"},
      {"climbing out, then back in", {{"Client/sub/start", "../../Client/start"}}, out + "'Client/sub/start'"},
      {"climbing out after going down", {{"Client/start", "sub/../../etc"}}, out + "'Client/start'"},
      {"at the top of the archive", {{"Tools", "Client"}}, out + "'Tools'"},
      {"inside", {{"Client/start", "start_pulvane.sh"}}, ""},
      {"inside, down and up again", {{"Client/start", "sub/../start_pulvane.sh"}}, ""},
      {"inside, from a subfolder up to the payload folder", {{"Client/sub/up", ".."}, {"Client/sub/top", "../."}}, ""},
      {"inside, to a folder", {{"Client/lib", "sub"}}, ""},
      {"climbing out past an entry that is missing", {{"Client/start", "missing/../../etc"}}, out + "'Client/start'"},
      {"inside, dangling", {{"Client/start", "missing"}}, ""},
      {"a link to a link inside", {{"Client/start", "again"}, {"Client/again", "sub/../start_pulvane.sh"}}, ""},
      {"a link inside to a link out", {{"Client/start", "sub/out"}, {"Client/sub/out", "/etc"}}, out + "'Client/sub/out'"},
      // Each target inside read alone, but "up" leads to the payload folder,
      // whose ".." the system takes to the archive's top.
      {"climbing out through a link inside",
       {{"Client/sub/up", ".."}, {"Client/escape", "sub/up/../etc"}}, out + "'Client/escape'"},
      {"climbing out through a link that comes later",
       {{"Client/escape", "sub/up/../../etc"}, {"Client/sub/up", "."}}, out + "'Client/escape'"},
      {"through links inside, staying inside",
       {{"Client/sub/up", ".."}, {"Client/start", "sub/up/sub/up/start_pulvane.sh"}}, ""},
      {"a loop", {{"Client/loop", "./loop"}}, "ligação simbólica em ciclo: 'Client/loop'"},
  };
  for (const auto& [what, links, refusal] : cases) {
    SCOPED_TRACE(what);
    TarBuilder archive;
    archive.directory("Concentrator").file("Concentrator/Pulvane", "concentrator");
    archive.directory("Client").directory("Client/sub").file("Client/start_pulvane.sh", "client");
    for (const auto& [path, target] : links) {
      // Targets beyond the ustar field are given by pax, as the build writes them.
      archive.pax({"linkpath=" + target}).header({.name = path, .type = '2'});
    }
    archive.end();
    if (refusal.empty())
      EXPECT_NO_THROW(lay_out(archive.bytes));
    else
      EXPECT_THAT([&] { lay_out(archive.bytes); }, ThrowsMessage<tar::FormatError>(Eq(refusal)));
  }
}

TEST(TarLayout, AHardLinkToASymbolicLinkIsReadFromItsOwnFolder) {
  // "../start" leads to Client/start from Client/sub, out of Client from Client.
  TarBuilder archive;
  archive.directory("Client/sub").header({.name = "Client/sub/link", .type = '2', .link_name = "../start"});
  archive.header({.name = "Client/hard", .type = '1', .link_name = "Client/sub/link"}).end();
  EXPECT_THAT([&] { lay_out(archive.bytes); },
              ThrowsMessage<tar::FormatError>(Eq("ligação simbólica que leva para fora da sua pasta: 'Client/hard'")));
}

TEST(TarLayout, ADriveOrABackslashInATargetLeavesTheFolderOnWindowsOnly) {
  for (const char* target : {"..\\..\\etc", "C:/Windows", "C:start_pulvane.sh"}) {
    SCOPED_TRACE(target);
    TarBuilder archive;
    archive.directory("Client").header({.name = "Client/start", .type = '2', .link_name = target}).end();
    if (host_expectations::path_separator() == "\\")
      EXPECT_THAT([&] { lay_out(archive.bytes); },
                  ThrowsMessage<tar::FormatError>(Eq("ligação simbólica que leva para fora da sua pasta: 'Client/start'")));
    else
      EXPECT_NO_THROW(lay_out(archive.bytes));
  }
}

}  // namespace
