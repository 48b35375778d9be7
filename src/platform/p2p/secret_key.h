#pragma once

#include "src/platform/base/result.h"
#include "src/platform/p2p/p2p_error.h"
#include "src/platform/p2p/public_key.h"

#include <array>
#include <cstdint>

namespace p2p {

// An Ed25519 key pair: the 32-byte seed with its public key. The public key is
// kept beside the seed because the TLS library needs both to import the key.
class SecretKey {
public:
    // A fresh random key.
    static base::Result<SecretKey, P2pError> generate();
    // A stored key; fails when the public key does not belong to the seed.
    static base::Result<SecretKey, P2pError> from_parts(std::array<uint8_t, 32> const& seed,
        PublicKey const& public_key);

    PublicKey const& public_key() const { return m_public; }
    std::array<uint8_t, 32> const& seed() const { return m_seed; }

private:
    SecretKey(std::array<uint8_t, 32> const& seed, PublicKey const& public_key)
        : m_seed(seed)
        , m_public(public_key)
    {
    }

    std::array<uint8_t, 32> m_seed;
    PublicKey m_public;
};

} // namespace p2p
