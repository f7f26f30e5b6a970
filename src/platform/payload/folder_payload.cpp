#include "platform/payload/folder_payload.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/files/file_system.hpp"
#include "platform/payload/payload_archive.hpp"
#include "platform/transaction/file_ops.hpp"
#include "platform/transaction/stage_copy.hpp"
#include "platform/transaction/transaction.hpp"

namespace folder_payload {
namespace {

const char* const unreadable = "não foi possível ler";

using payload_plan::Item;
// A folder by its file system and its number there.
using Identity = std::pair<std::uint64_t, std::uint64_t>;

// Adds to `plan` what the folder `path`, at `relative`, holds; `ancestors`
// are the folders that hold it, which a link must not lead back into.
void walk(const std::string& path, const std::string& relative, std::vector<Identity>& ancestors,
          payload_plan::Plan& plan) {
  std::error_code unlisted;
  const std::vector<file_ops::Listed> names = file_ops::list(path, unlisted);
  if (unlisted) throw Failure(unreadable, path, unlisted);
  for (const auto& listed : names) {
    const std::string inside = file_system::join(path, listed.name);
    const std::string below = relative.empty() ? listed.name : relative + "/" + listed.name;
    std::error_code error;
    const file_ops::Found found = file_ops::look_through(inside, error);
    if (error) throw Failure(unreadable, inside, error);
    if (found.kind == file_ops::Found::Kind::file) {
      plan.items.push_back({Item::Kind::file, below, found.status, found.size});
    } else if (found.kind == file_ops::Found::Kind::directory) {
      const Identity identity(found.device, found.index);
      // A link back to a folder being copied would never end.
      if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end())
        throw Failure(unreadable, inside, std::make_error_code(std::errc::too_many_symbolic_link_levels));
      plan.items.push_back({Item::Kind::folder, below, found.status});
      ancestors.push_back(identity);
      walk(inside, below, ancestors, plan);
      ancestors.pop_back();
    } else {
      throw Failure(unreadable, inside, found.kind == file_ops::Found::Kind::absent
                                            ? std::make_error_code(std::errc::no_such_file_or_directory)
                                            : std::make_error_code(std::errc::not_supported));
    }
  }
}

payload_plan::Plan survey(const std::string& folder) {
  payload_plan::Plan plan;
  std::error_code error;
  const file_ops::Found found = file_ops::look_through(folder, error);
  if (error) throw Failure(unreadable, folder, error);
  if (found.kind == file_ops::Found::Kind::absent) return plan;
  if (found.kind != file_ops::Found::Kind::directory)
    throw Failure(unreadable, folder, std::make_error_code(std::errc::not_a_directory));
  plan.found = true;
  plan.items.push_back({Item::Kind::folder, "", found.status});
  std::vector<Identity> ancestors{{found.device, found.index}};
  walk(folder, "", ancestors, plan);
  return plan;
}

}  // namespace

const payload_plan::Plan& plan_of(const std::string& folder) {
  static std::map<std::string, payload_plan::Plan> plans;
  if (auto known = plans.find(folder); known != plans.end()) return known->second;
  return plans.emplace(folder, survey(folder)).first->second;
}

void stage(const std::string& folder, const std::string& destination, transaction::Transaction& transaction,
           std::optional<std::uint32_t> mode) {
  const payload_plan::Plan& plan = plan_of(folder);
  transaction.expect_files(plan.items.size());
  Failures failed;
  for (const Item& item : plan.items) {
    const std::string target = payload_archive::target_path(destination, item.relative);
    try {
      if (item.kind == Item::Kind::folder) {
        transaction.make_folders(target);
      } else {
        const std::string source = payload_archive::target_path(folder, item.relative);
        transaction::stage_file_copy(source, target, transaction, source, mode);
      }
    } catch (const Failure& failure) {
      // Without the installation directory itself, nothing can be staged.
      if (item.relative.empty()) throw;
      failed.add(failure);
    }
  }
  transaction.wait_for_staging(failed);
  failed.throw_if_any();
  // The deepest first: a folder's time is its own once all in it is staged.
  for (auto item = plan.items.rbegin(); item != plan.items.rend(); ++item) {
    if (item->kind != Item::Kind::folder) continue;
    file_ops::Status status = item->status;
    if (mode) status.mode = *mode;
    transaction.set_folder_status(payload_archive::target_path(destination, item->relative), status);
  }
}

}  // namespace folder_payload
