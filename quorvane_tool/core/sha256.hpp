#pragma once
// SHA-256 (OpenSSL) as 64 lower-case hex digits; MD5 as 32 (names, never
// integrity).

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quorvane {

std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);

// The same digest over data given in parts (a file read in chunks).
class Sha256 {
 public:
  Sha256();  // RuntimeError when OpenSSL has no SHA-256
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest of everything given; the object is finished afterwards.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* c) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace quorvane
