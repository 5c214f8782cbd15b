/*
 * Wraps the OpenSSL EVP functions the updater uses: base64url text without padding that decodes in
 * exactly one way, HMAC-SHA-256 signing, Ed25519 key decoding and verification, and streamed
 * SHA-256 hashing of files as lower-case hex.
 */
#include "src/updater/crypto.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "src/updater/limits.hpp"
#include "src/updater/os_error.hpp"

namespace app_lib::updater {

namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so keys and digest contexts are
// released on every return path.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes; for example, 5 bytes need 8 + 1.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(bytes),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    // Drops the '=' padding and then maps '+' and '/' to the URL alphabet.
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    for (char& c : out) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // A length of 1 mod 4 leaves a character carrying fewer than 8 bits, so it can never be valid.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        } else if (c == '+' || c == '/' || c == '=') {
            return std::nullopt;
        }
    }
    // Restores the padding EVP_DecodeBlock needs; for example, 6 characters get 2 '='.
    const std::size_t pad = (4 - standard.size() % 4) % 4;
    standard.append(pad, '=');
    std::string out(3 * standard.size() / 4, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes_of(standard),
                                  static_cast<int>(standard.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts padded positions as zero bytes, so they are subtracted; "AAE" padded
    // to "AAE=" decodes 3 bytes, of which 2 remain.
    out.resize(static_cast<std::size_t>(n) - pad);
    // Refuse texts whose unused low bits are set: only one text per value.
    if (base64url_encode(out) != text) {
        return std::nullopt;
    }
    return out;
}

std::string hmac_sha256_base64url(std::string_view key, std::string_view message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 gives a 32-byte MAC, which becomes 43 base64url characters.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(message), message.size(), mac, &length);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), length));
}

std::optional<Ed25519PublicKey> decode_ed25519_public_key(std::string_view text) {
    const auto raw = base64url_decode(text);
    // Ed25519 public keys are exactly 32 raw bytes.
    if (!raw || raw->size() != 32) {
        return std::nullopt;
    }
    Ed25519PublicKey key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    return key;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
    // Ed25519 signatures are exactly 64 bytes; any other length is refused before OpenSSL is
    // called.
    if (signature.size() != 64) {
        return false;
    }
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest is null and the message is verified in one
    // call.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
}

tolvane::Result<std::string, std::string> sha256_file(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return tolvane::err(os_error_text(errno));
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    char buf[hash_block_bytes];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // errno is saved before close can overwrite it.
            const int code = errno;
            ::close(fd);
            return tolvane::err(os_error_text(code));
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    // Each digest byte becomes two lower-case hex digits, so a SHA-256 result is 64 characters.
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

}  // namespace app_lib::updater
