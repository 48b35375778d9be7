/*
 * Derives a blob's key from its bytes and checks the form of keys.
 */
#include "src/platform/store/blob_store.h"

#include "src/platform/base/hex.h"

#include <gnutls/crypto.h>

#include <array>

namespace store {

bool is_valid_key(std::string_view key)
{
    if (key.size() != 64)
        return false;
    for (char c : key) {
        bool digit = c >= '0' && c <= '9';
        // Upper-case digits are refused, so that a key has one spelling and can be compared as
        // text.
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
    // Each of the 32 digest bytes becomes two digits, the 64 that is_valid_key requires.
    return base::hex_encode(digest);
}

} // namespace store
