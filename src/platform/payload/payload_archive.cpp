#include "platform/payload/payload_archive.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/base/failure.hpp"
#include "platform/files/file_system.hpp"
#include "platform/payload/payload_plan.hpp"
#include "platform/payload/sha256_worker.hpp"
#include "platform/payload/tar_reader.hpp"
#include "platform/transaction/transaction.hpp"

namespace payload_archive {
namespace {

// A whole number of tar blocks, and large enough that each read and each
// hashing step is worth its cost.
constexpr std::size_t chunk_size = 1 << 20;

// The archive's bytes from the program file, in chunks, each handed to the
// digest's thread before the reader parses it. Two buffers take turns: one is
// read into while the other may still be hashed.
class ArchiveChunks : public tar::ChunkSource {
 public:
  ArchiveChunks(const ReadAt& read_at, std::uint64_t offset, std::uint64_t size, const std::string& shown_path)
      : read_at_(read_at), offset_(offset), left_(size), shown_path_(shown_path) {
    for (auto& buffer : buffers_) buffer = std::make_unique<std::byte[]>(chunk_size);
  }

  std::span<const std::byte> next_chunk() override {
    if (left_ == 0) return {};
    // The digest's thread is done with this buffer: adding the other one waited for it.
    std::byte* buffer = buffers_[turn_ ^= 1].get();
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, chunk_size));
    if (read_at_(offset_, buffer, wanted) != wanted) {
      cut_short_ = true;
      throw Failure(damaged, shown_path_, "o arquivo termina antes do fim");
    }
    digest_.add(buffer, wanted);
    offset_ += wanted;
    left_ -= wanted;
    return {buffer, wanted};
  }

  // Reads the rest, so that the digest covers the whole archive.
  void drain() {
    while (!next_chunk().empty()) {
    }
  }

  crypto::Sha256Digest digest() { return digest_.finish(); }

  // Whether the program file ended before the archive: a failure of the
  // payload, not of the entry being staged.
  bool cut_short() const { return cut_short_; }

 private:
  const ReadAt& read_at_;
  std::uint64_t offset_;
  std::uint64_t left_;
  const std::string& shown_path_;
  std::array<std::unique_ptr<std::byte[]>, 2> buffers_;
  unsigned turn_ = 0;
  bool cut_short_ = false;
  Sha256Worker digest_;
};

// The archive's bytes from an entry's headers on, read again from the program
// file for a copy of that entry, and not hashed again: the pass that reads
// the whole archive hashed the same bytes of the same open file.
class ChunksAgain : public tar::ChunkSource {
 public:
  ChunksAgain(const ReadAt& read_at, std::uint64_t offset, std::uint64_t size, const std::string& shown_path)
      : read_at_(read_at), offset_(offset), left_(size), shown_path_(shown_path),
        buffer_(std::make_unique<std::byte[]>(chunk_size)) {}

  std::span<const std::byte> next_chunk() override {
    if (left_ == 0) return {};
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, chunk_size));
    if (read_at_(offset_, buffer_.get(), wanted) != wanted) {
      cut_short_ = true;
      throw Failure(damaged, shown_path_, "o arquivo termina antes do fim");
    }
    offset_ += wanted;
    left_ -= wanted;
    return {buffer_.get(), wanted};
  }

  bool cut_short() const { return cut_short_; }

 private:
  const ReadAt& read_at_;
  std::uint64_t offset_;
  std::uint64_t left_;
  const std::string& shown_path_;
  std::unique_ptr<std::byte[]> buffer_;
  bool cut_short_ = false;
};

}  // namespace

void stage(const ReadAt& read_at, std::uint64_t offset, const Trailer& trailer, const payload_plan::Plan& plan,
           const std::string& destination, transaction::Transaction& transaction, const std::string& shown_path,
           std::optional<std::uint32_t> mode) {
  using payload_plan::Item;
  const auto status_of = [mode](const Item& item) {
    file_ops::Status status = item.status;
    if (mode) status.mode = *mode;
    return status;
  };
  transaction.expect_files(plan.items.size());
  // An entry that cannot be staged does not stop the walk: each is named once
  // it is over, and the transaction discards everything.
  Failures failed;
  // The files written from their own entries, in the archive's order.
  std::vector<const Item*> own_entries;
  for (const Item& item : plan.items) {
    if (item.kind == Item::Kind::folder) {
      try {
        transaction.make_folders(target_path(destination, item.relative));
      } catch (const Failure& failure) {
        // Without the installation directory itself, nothing can be staged.
        if (item.relative.empty()) throw;
        failed.add(failure);
      }
    } else if (item.own_entry) {
      own_entries.push_back(&item);
    }
  }
  auto next_own = own_entries.begin();

  // The folder of the file before, which most files share, is there already.
  std::string made_folder;
  const auto make_folder_of = [&](const std::string& target) {
    std::string folder = file_system::parent_of(target);
    if (folder == made_folder) return;
    transaction.make_folders(folder);
    made_folder = std::move(folder);
  };

  ArchiveChunks chunks(read_at, offset, trailer.archive_size, shown_path);
  tar::Reader reader(chunks);
  const auto next_piece = [&reader] { return reader.next_data(); };
  try {
    while (auto entry = reader.next_entry()) {
      if (next_own == own_entries.end() || (*next_own)->entry_offset != reader.entry_offset()) continue;
      const Item& item = **next_own++;
      const std::string target = target_path(destination, item.relative);
      try {
        make_folder_of(target);
        transaction.stage_file(target, entry->size, status_of(item), next_piece);
      } catch (const Failure& failure) {
        if (chunks.cut_short()) throw;
        failed.add(failure);
      }
    }
    chunks.drain();
  } catch (const tar::FormatError& error) {
    throw Failure(damaged, shown_path, error.what());
  }
  if (chunks.digest() != trailer.digest) throw Failure(damaged, shown_path, "o resumo SHA-256 do conteúdo não confere");

  // What links stand for, read again from the checked archive.
  for (const Item& item : plan.items) {
    if (item.kind != Item::Kind::file || item.own_entry) continue;
    ChunksAgain again(read_at, offset + item.entry_offset, trailer.archive_size - item.entry_offset, shown_path);
    tar::Reader copy_reader(again);
    try {
      auto copy = copy_reader.next_entry();
      if (!copy) throw tar::FormatError("ligação para uma entrada que não existe");
      const std::string target = target_path(destination, item.relative);
      make_folder_of(target);
      transaction.stage_file(target, copy->size, status_of(item),
                             [&copy_reader] { return copy_reader.next_data(); });
    } catch (const tar::FormatError& error) {
      throw Failure(damaged, shown_path, error.what());
    } catch (const Failure& failure) {
      if (again.cut_short()) throw;
      failed.add(failure);
    }
  }
  transaction.wait_for_staging(failed);
  failed.throw_if_any();
  for (auto item = plan.items.rbegin(); item != plan.items.rend(); ++item)
    if (item->kind == Item::Kind::folder)
      transaction.set_folder_status(target_path(destination, item->relative), status_of(*item));
}

}  // namespace payload_archive
