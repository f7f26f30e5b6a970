#include "platform/payload/tar_layout.hpp"

#include "platform/payload/tar_extract.hpp"

namespace tar {
namespace {

// The folder that holds `path`; empty for a path at the top.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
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
  Extractor::check_name(entry.path);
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

}  // namespace tar
