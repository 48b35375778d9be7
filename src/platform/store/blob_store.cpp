#include "src/platform/store/blob_store.h"

#include <gnutls/crypto.h>

#include <array>

namespace store {

bool is_valid_key(std::string_view key)
{
    if (key.size() != 64)
        return false;
    for (char c : key) {
        bool digit = c >= '0' && c <= '9';
        bool hex_letter = c >= 'a' && c <= 'f';
        if (!digit && !hex_letter)
            return false;
    }
    return true;
}

std::string key_for(std::span<std::uint8_t const> bytes)
{
    std::array<unsigned char, 32> digest {};
    // An empty span may carry a null pointer; GnuTLS wants a valid one.
    static unsigned char const empty = 0;
    void const* data = bytes.empty() ? static_cast<void const*>(&empty) : bytes.data();
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, data, bytes.size(), digest.data()) != 0)
        base::stop("SHA-256 is unavailable");
    static char const digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(64);
    for (unsigned char b : digest) {
        key.push_back(digits[b >> 4]);
        key.push_back(digits[b & 0x0f]);
    }
    return key;
}

} // namespace store
