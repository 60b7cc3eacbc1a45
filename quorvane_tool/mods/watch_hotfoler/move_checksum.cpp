// Safe move into the job folder or the bins, and the SHA-256 checksum.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/watch_hotfoler/watch_hotfoler.hpp"
#include "quorvane_tool/platform/file_stability.hpp"
#include "quorvane_tool/platform/safe_move.hpp"

namespace quorvane::watch_hotfoler {

bool HotFolderWatcher::_move_file_safely(const fs::path& src, const fs::path& dst) {
  // A Linux rename succeeds on a file that is still open for writing; the
  // refused read lease stands in for the failing rename a held file gives
  // elsewhere, so a partial file is never moved.
  if (platform::probe_writers(src).writer_open) return false;
  return platform::move_no_replace(src, dst).moved;
}

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string HotFolderWatcher::sha256_file(const fs::path& p, std::size_t chunk_size) {
  if (chunk_size == 0) chunk_size = 1 << 20;
  FdCloser f{::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) throw OSError(p.string(), errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) throw OSError(p.string(), errno);
  if (!S_ISREG(st.st_mode)) throw OSError(p.string(), EINVAL);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw RuntimeError("SHA-256 is not available");
  std::vector<unsigned char> buf(chunk_size);
  for (;;) {
    ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(p.string(), errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace quorvane::watch_hotfoler
