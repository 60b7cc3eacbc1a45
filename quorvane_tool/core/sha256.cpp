/*
 * Computes MD5 and SHA-256 digests through OpenSSL's EVP interface and writes them as hex text,
 * either in one call or over data fed in parts. A failed OpenSSL call becomes a RuntimeError.
 */
#include "quorvane_tool/core/sha256.hpp"

#include <openssl/evp.h>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {

namespace {

// The high half of a byte comes first and leading zeros stay, so 0x0a gives "0a" and the text is
// twice the digest's length.
std::string hex_of(const unsigned char* digest, unsigned int len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace

std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr) != 1) {
    throw RuntimeError("MD5 is not available");
  }
  return hex_of(digest, len);
}

// Defined here, where OpenSSL's header is included; the class's own header only forward-declares
// the context type.
void Sha256::Free::operator()(evp_md_ctx_st* c) const { EVP_MD_CTX_free(c); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // If the initialisation fails, the context already held by ctx_ is freed as the exception
  // leaves.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
    throw RuntimeError("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) throw RuntimeError("SHA-256 failed");
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising ends the context's calculation, so neither update nor a second hex_digest may
  // follow on the same object.
  if (EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1) throw RuntimeError("SHA-256 failed");
  return hex_of(digest, len);
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw RuntimeError("SHA-256 failed");
  }
  return hex_of(digest, len);
}

}  // namespace quorvane
