#include "src/platform/p2p/public_key.h"

namespace p2p {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string PublicKey::to_text() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

base::Result<PublicKey, P2pError> PublicKey::parse(std::string_view text)
{
    PublicKey key;
    if (text.size() != key.bytes.size() * 2)
        return base::unexpected(P2pError::InvalidKey);
    for (size_t i = 0; i < key.bytes.size(); ++i) {
        int high = hex_value(text[2 * i]);
        int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return base::unexpected(P2pError::InvalidKey);
        key.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return key;
}

} // namespace p2p
