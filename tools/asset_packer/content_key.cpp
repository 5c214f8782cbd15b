/*
 * Builds a content key as a hex SHA-256 digest, through OpenSSL's EVP interface, over
 * length-prefixed parts: the generator, the function name, then each file's path and bytes in the
 * order given. A Sha256 object is used once: parts are added, then hex() finalises the digest.
 */
#include "tools/asset_packer/content_key.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace asset_packer {

namespace {

class Sha256 {
  public:
    Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!context_ || !EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr)) throw std::runtime_error("sha256 failed");
    }
    // Each part is preceded by its length, so no two sequences of parts collide.
    void add(std::string_view part) {
        const std::uint64_t size = part.size();
        unsigned char length[8];
        // The length goes in as 8 bytes, least significant first, so a 5-byte part adds 05 00 00
        // 00 00 00 00 00 before its bytes.
        for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(size >> (8 * i));
        if (!EVP_DigestUpdate(context_.get(), length, sizeof length) ||
            !EVP_DigestUpdate(context_.get(), part.data(), part.size())) {
            throw std::runtime_error("sha256 failed");
        }
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!EVP_DigestFinal_ex(context_.get(), digest, &length)) throw std::runtime_error("sha256 failed");
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        // Each digest byte becomes two lowercase hex digits, high nibble first, so SHA-256's 32
        // bytes give 64 characters.
        for (unsigned int i = 0; i < length; ++i) {
            out.push_back(kDigits[digest[i] >> 4]);
            out.push_back(kDigits[digest[i] & 15]);
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

}  // namespace

std::string content_key(const std::vector<WebRootFile>& files, std::string_view generator,
                        std::string_view function) {
    Sha256 sha;
    sha.add(generator);
    sha.add(function);
    for (const auto& file : files) {
        sha.add(file.path);
        sha.add(file.plain);
    }
    return sha.hex();
}

}  // namespace asset_packer
