#pragma once

#include "src/platform/base/result.h"
#include "src/platform/p2p/p2p_error.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace p2p {

// An Ed25519 public key: the identity of an endpoint. Its text form, used in
// tickets, is the 32 bytes as 64 lower-case hexadecimal digits.
struct PublicKey {
    std::array<uint8_t, 32> bytes {};

    std::string to_text() const;
    // Accepts exactly 64 hexadecimal digits (either case).
    static base::Result<PublicKey, P2pError> parse(std::string_view text);

    bool operator==(PublicKey const&) const = default;
};

} // namespace p2p
