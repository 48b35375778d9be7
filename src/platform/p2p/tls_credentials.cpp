/*
 * Turns an endpoint's Ed25519 key into GnuTLS credentials, or makes credentials that hold no
 * certificate. The key and the self-signed certificate are built in a scratch holder that lives
 * only as long as the create() call; GnuTLS keeps what it needs from them once they are set. A
 * GnuTLS step that fails ends the call with the same setup error, and destructors free whatever
 * had been made by then.
 */
#include "src/platform/p2p/tls_credentials.h"

#include <ctime>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace p2p {

namespace {

// Owns both handles, so an early return at any step frees just those that were created; null marks
// one that never was.
struct X509Parts {
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t certificate = nullptr;

    ~X509Parts()
    {
        if (certificate)
            gnutls_x509_crt_deinit(certificate);
        if (key)
            gnutls_x509_privkey_deinit(key);
    }
};

// Stops at the first failing step and may leave parts half filled, so after false the caller can
// only let it go out of scope.
bool build_certificate(SecretKey const& secret, X509Parts& parts)
{
    // The public key goes in with the seed: importing the seed alone is not
    // supported by every GnuTLS release.
    gnutls_datum_t x { const_cast<uint8_t*>(secret.public_key().bytes.data()), 32 };
    gnutls_datum_t k { const_cast<uint8_t*>(secret.seed().data()), 32 };
    // An Ed25519 public key is a single 32-byte value, so the y coordinate is null.
    if (gnutls_x509_privkey_init(&parts.key) != 0
        || gnutls_x509_privkey_import_ecc_raw(parts.key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k) != 0)
        return false;
    if (gnutls_x509_crt_init(&parts.certificate) != 0)
        return false;
    unsigned char serial[16];
    if (gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof(serial)) != 0)
        return false;
    // The serial is a signed DER integer and must be positive, so the top bit is cleared: a first
    // byte of 0xC3 becomes 0x43.
    serial[0] &= 0x7f;
    std::string name = secret.public_key().to_text();
    time_t now = time(nullptr);
    // Signing comes last because the signature covers every field set before it. Subject and
    // issuer get the same name, as a self-signed certificate needs. Starting a day in the past
    // lets peers whose clocks run up to 24 hours behind accept it.
    return gnutls_x509_crt_set_version(parts.certificate, 3) == 0
        && gnutls_x509_crt_set_serial(parts.certificate, serial, sizeof(serial)) == 0
        && gnutls_x509_crt_set_activation_time(parts.certificate, now - 24 * 3600) == 0
        && gnutls_x509_crt_set_expiration_time(parts.certificate, now + 10L * 365 * 24 * 3600) == 0
        && gnutls_x509_crt_set_dn_by_oid(parts.certificate, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
               static_cast<unsigned>(name.size()))
        == 0
        && gnutls_x509_crt_set_issuer_dn_by_oid(parts.certificate, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
               static_cast<unsigned>(name.size()))
        == 0
        && gnutls_x509_crt_set_key(parts.certificate, parts.key) == 0
        && gnutls_x509_crt_set_key_usage(parts.certificate, GNUTLS_KEY_DIGITAL_SIGNATURE) == 0
        && gnutls_x509_crt_sign2(parts.certificate, parts.certificate, parts.key, GNUTLS_DIG_SHA512, 0) == 0;
}

} // namespace

base::Result<std::unique_ptr<TlsCredentials>, P2pError> TlsCredentials::create(SecretKey const& key)
{
    X509Parts parts;
    if (!build_certificate(key, parts))
        return base::unexpected(P2pError::TransportLayerSecuritySetupFailed);
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<TlsCredentials> credentials(new TlsCredentials());
    if (gnutls_certificate_allocate_credentials(&credentials->m_credentials) != 0)
        return base::unexpected(P2pError::TransportLayerSecuritySetupFailed);
    if (gnutls_certificate_set_x509_key(credentials->m_credentials, &parts.certificate, 1, parts.key) != 0)
        return base::unexpected(P2pError::TransportLayerSecuritySetupFailed);
    return credentials;
}

base::Result<std::unique_ptr<TlsCredentials>, P2pError> TlsCredentials::create_without_certificate()
{
    std::unique_ptr<TlsCredentials> credentials(new TlsCredentials());
    if (gnutls_certificate_allocate_credentials(&credentials->m_credentials) != 0)
        return base::unexpected(P2pError::TransportLayerSecuritySetupFailed);
    return credentials;
}

TlsCredentials::~TlsCredentials()
{
    // Null when the allocation in a factory failed and the half-made object is being dropped.
    if (m_credentials)
        gnutls_certificate_free_credentials(m_credentials);
}

} // namespace p2p
