#pragma once

#include "src/platform/base/result.h"
#include "src/platform/p2p/p2p_error.h"
#include "src/platform/p2p/secret_key.h"

#include <memory>

struct gnutls_certificate_credentials_st;

namespace p2p {

// The endpoint's TLS certificate: self-signed, carrying the endpoint's
// Ed25519 key. Peers trust it for its key alone, which the ticket names.
class TlsCredentials {
public:
    static base::Result<std::unique_ptr<TlsCredentials>, P2pError> create(SecretKey const& key);
    // Credentials that present no certificate (peers refuse them).
    static base::Result<std::unique_ptr<TlsCredentials>, P2pError> create_without_certificate();
    ~TlsCredentials();

    TlsCredentials(TlsCredentials const&) = delete;
    TlsCredentials& operator=(TlsCredentials const&) = delete;

    gnutls_certificate_credentials_st* handle() const { return m_credentials; }

private:
    TlsCredentials() = default;

    gnutls_certificate_credentials_st* m_credentials = nullptr;
};

} // namespace p2p
