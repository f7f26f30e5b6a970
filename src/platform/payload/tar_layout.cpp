#include "platform/payload/tar_layout.hpp"

#include <algorithm>

#include "platform/payload/tar_names.hpp"

namespace tar {
namespace {

// The folder that holds `path`; empty for a path at the top.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// As many links as Linux follows in one path (MAXSYMLINKS).
constexpr unsigned most_links = 40;

FormatError leaves_its_folder(const std::string& link) {
  return FormatError("ligação simbólica que leva para fora da sua pasta: '" + link + "'");
}

// Takes the next part off `path`, a path whose parts are joined by "/".
std::string_view next_part(std::string_view& path) {
  const std::string_view part = path.substr(0, path.find('/'));
  path.remove_prefix(std::min(path.size(), part.size() + 1));
  return part;
}

// Refuses the link at `link` whose `target`, read from the link's own folder
// without following links, leaves the payload folder that the link lies in.
// That is how Windows reads a relative target; the links on its way are
// followed by Layout::check_links().
void check_target(const std::string& link, const std::string& target) {
  // A link at the top of the archive would stand in for a payload folder.
  if (link.find('/') == std::string::npos || target.starts_with('/')) throw leaves_its_folder(link);
  // On Windows a drive, a stream or a backslash in a target names another
  // root or climbs where the parts between slashes do not show it.
  try {
    check_name(target);
  } catch (const FormatError&) {
    throw leaves_its_folder(link);
  }
  // The folders the link lies in, the payload folder first.
  auto depth = std::count(link.begin(), link.end(), '/');
  for (std::string_view rest = target; !rest.empty();) {
    const std::string_view part = next_part(rest);
    if (part.empty() || part == ".") continue;
    if (part != "..")
      ++depth;
    else if (--depth == 0)
      throw leaves_its_folder(link);
  }
}

// `parts` joined by "/".
std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

}  // namespace

void Layout::check_parents(const std::string& path, MissingFolders missing) {
  const std::string parent = parent_of(path);
  if (parent.empty() || parent == checked_parent_) return;
  for (std::size_t end = parent.find('/');; end = parent.find('/', end + 1)) {
    std::string folder = parent.substr(0, end);
    auto found = nodes_.find(folder);
    if (found == nodes_.end() && missing == MissingFolders::create)
      nodes_.emplace(std::move(folder), Node{Node::Kind::directory, 0});
    else if (found == nodes_.end() || found->second.kind != Node::Kind::directory)
      throw FormatError("entrada que sairia da pasta: '" + path + "'");
    if (end == std::string::npos) break;
  }
  checked_parent_ = parent;
}

Layout::Node Layout::target_of(const Entry& link) {
  check_parents(link.link_target, MissingFolders::refuse);
  auto target = nodes_.find(link.link_target);
  if (target == nodes_.end()) throw FormatError("ligação para uma entrada que não existe: '" + link.path + "'");
  if (target->second.kind == Node::Kind::directory) throw FormatError("ligação para uma pasta: '" + link.path + "'");
  return target->second;
}

std::optional<Layout::StandIn> Layout::add(const Entry& entry, std::uint64_t entry_offset, Use use) {
  check_name(entry.path);
  check_parents(entry.path, MissingFolders::create);
  // The target first: a link to a missing entry is refused as such even where
  // its own path stands already, as linkat() does.
  const std::optional<Node> target =
      entry.type == Entry::Type::hard_link ? std::optional(target_of(entry)) : std::nullopt;

  auto [place, fresh] = nodes_.try_emplace(entry.path, Node{Node::Kind::written, 0});
  if (!fresh) {
    if (entry.type == Entry::Type::directory && place->second.kind == Node::Kind::directory) return std::nullopt;
    throw FormatError("entrada repetida: '" + entry.path + "'");
  }
  Node& node = place->second;
  if (entry.type == Entry::Type::directory) {
    node.kind = Node::Kind::directory;
    return std::nullopt;
  }

  if (entry.type == Entry::Type::symbolic_link) {
    check_target(entry.path, entry.link_target);
    symbolic_links_.emplace(entry.path, entry.link_target);
  } else if (target) {
    // A hard link to a symbolic link is one more, read from its own folder.
    if (auto linked = symbolic_links_.find(entry.link_target); linked != symbolic_links_.end()) {
      check_target(entry.path, linked->second);
      std::string link_target = linked->second;
      symbolic_links_.emplace(entry.path, std::move(link_target));
    }
  }

  if (use == Use::written) {
    if (!target || target->kind == Node::Kind::written) return std::nullopt;
    if (target->kind == Node::Kind::linked) return StandIn{links_[target->where], 0};
    return StandIn{{}, target->where};
  }
  if (!target) {
    node = {Node::Kind::read_past, entry_offset};
  } else if (target->kind == Node::Kind::written) {
    links_.push_back(entry.link_target);
    node = {Node::Kind::linked, links_.size() - 1};
  } else {
    node = *target;
  }
  return std::nullopt;
}

bool Layout::follow(std::vector<std::string>& at, std::string_view target, unsigned& links_left,
                    const std::string& link) const {
  while (!target.empty()) {
    const std::string_view part = next_part(target);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.size() <= 1) throw leaves_its_folder(link);
      at.pop_back();
      continue;
    }
    at.emplace_back(part);
    const std::string path = joined(at);
    if (auto found = symbolic_links_.find(path); found != symbolic_links_.end()) {
      // A loop, or a chain longer than Linux follows, is no payload.
      if (links_left-- == 0) throw FormatError("ligação simbólica em ciclo: '" + link + "'");
      at.pop_back();
      if (!follow(at, found->second, links_left, link)) return false;
      continue;
    }
    auto node = nodes_.find(path);
    if (node == nodes_.end() || (node->second.kind != Node::Kind::directory && !target.empty())) return false;
  }
  return true;
}

void Layout::check_links() const {
  for (const auto& [link, target] : symbolic_links_) {
    const std::string folder = parent_of(link);
    std::vector<std::string> at;
    for (std::string_view rest = folder; !rest.empty();) at.emplace_back(next_part(rest));
    unsigned links_left = most_links;
    follow(at, target, links_left, link);
  }
}

std::optional<std::string> Layout::resolve(const std::string& link) const {
  const auto found = symbolic_links_.find(link);
  if (found == symbolic_links_.end()) return link;
  const std::string folder = parent_of(link);
  std::vector<std::string> at;
  for (std::string_view rest = folder; !rest.empty();) at.emplace_back(next_part(rest));
  unsigned links_left = most_links;
  if (!follow(at, found->second, links_left, link)) return std::nullopt;
  std::string path = joined(at);
  if (nodes_.find(path) == nodes_.end()) return std::nullopt;
  return path;
}

}  // namespace tar
