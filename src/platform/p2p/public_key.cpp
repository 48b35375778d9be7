/*
 * Converts the key bytes to and from hexadecimal; a text that base::hex_decode refuses becomes
 * InvalidKey, never a partial key.
 */
#include "src/platform/p2p/public_key.h"

#include "src/platform/base/hex.h"

namespace p2p {

std::string PublicKey::to_text() const
{
    return base::hex_encode(bytes);
}

base::Result<PublicKey, P2pError> PublicKey::parse(std::string_view text)
{
    PublicKey key;
    if (!base::hex_decode(text, key.bytes))
        return base::unexpected(P2pError::InvalidKey);
    return key;
}

} // namespace p2p
