// Prints the SHA-256 of a file as sha256sum does ("DIGEST  NAME"), computed as
// the installer computes its payload's: the file read in 1 MiB pieces into two
// buffers that take turns, each piece hashed on the digest's own thread
// (Sha256Worker over src/platform/crypto) while the next one is read. The
// benchmarks time it beside sha256sum and OpenSSL.
//   bench_sha256 FILE
#include <array>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "platform/payload/sha256_worker.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_sha256 FILE\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  // The installer's piece size (src/platform/payload_archive.cpp).
  constexpr std::size_t piece_size = 1 << 20;
  std::array<std::unique_ptr<unsigned char[]>, 2> buffers{std::make_unique<unsigned char[]>(piece_size),
                                                         std::make_unique<unsigned char[]>(piece_size)};
  Sha256Worker digest;
  for (unsigned turn = 0;; turn ^= 1) {
    // Adding this buffer's piece waited for the other one, so this one is free.
    const ssize_t count = ::read(fd, buffers[turn].get(), piece_size);
    if (count < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (count == 0) break;
    digest.add(buffers[turn].get(), static_cast<std::size_t>(count));
  }
  ::close(fd);
  for (std::uint8_t byte : digest.finish()) std::printf("%02x", byte);
  std::printf("  %s\n", argv[1]);
  return 0;
}
