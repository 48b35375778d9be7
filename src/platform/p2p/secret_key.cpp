/*
 * Makes Ed25519 key pairs with GnuTLS and checks stored ones. A fresh pair is exported from the
 * library as two raw 32-byte values, while a stored pair is accepted only after a trial signature
 * made with the seed verifies under the public key. Both routes end in the private constructor, so
 * a pair that failed its check never becomes a SecretKey.
 */
#include "src/platform/p2p/secret_key.h"

#include <cstring>
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace p2p {

namespace {

// A library failure at any step gives false just as a mismatched pair does, so from_parts()
// reports both as InvalidKey.
bool signature_verifies(std::array<uint8_t, 32> const& seed, PublicKey const& public_key)
{
    gnutls_datum_t x { const_cast<uint8_t*>(public_key.bytes.data()), 32 };
    gnutls_datum_t k { const_cast<uint8_t*>(seed.data()), 32 };
    gnutls_privkey_t priv = nullptr;
    gnutls_pubkey_t pub = nullptr;
    bool ok = false;
    if (gnutls_privkey_init(&priv) == 0 && gnutls_pubkey_init(&pub) == 0
        && gnutls_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k) == 0
        && gnutls_pubkey_import_ecc_raw(pub, GNUTLS_ECC_CURVE_ED25519, &x, nullptr) == 0) {
        static unsigned char const probe[] = "vuma key check";
        gnutls_datum_t message { const_cast<unsigned char*>(probe), sizeof(probe) };
        gnutls_datum_t signature {};
        if (gnutls_privkey_sign_data2(priv, GNUTLS_SIGN_EDDSA_ED25519, 0, &message, &signature) == 0) {
            ok = gnutls_pubkey_verify_data2(pub, GNUTLS_SIGN_EDDSA_ED25519, 0, &message, &signature) >= 0;
            gnutls_free(signature.data);
        }
    }
    if (pub)
        gnutls_pubkey_deinit(pub);
    if (priv)
        gnutls_privkey_deinit(priv);
    return ok;
}

} // namespace

base::Result<SecretKey, P2pError> SecretKey::generate()
{
    gnutls_privkey_t priv = nullptr;
    if (gnutls_privkey_init(&priv) != 0)
        return base::unexpected(P2pError::KeyGeneration);
    gnutls_datum_t x {};
    gnutls_datum_t k {};
    gnutls_ecc_curve_t curve {};
    bool ok = gnutls_privkey_generate2(priv, GNUTLS_PK_EDDSA_ED25519, 256, 0, nullptr, 0) == 0
        && gnutls_privkey_export_ecc_raw2(priv, &curve, &x, nullptr, &k, 0) == 0;
    // The exported x and k are separate buffers, so the handle can go before they are read.
    gnutls_privkey_deinit(priv);
    ok = ok && curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32 && k.size == 32;
    std::array<uint8_t, 32> seed {};
    PublicKey public_key;
    if (ok) {
        std::memcpy(seed.data(), k.data, 32);
        std::memcpy(public_key.bytes.data(), x.data, 32);
    }
    gnutls_free(x.data);
    // The exported seed is overwritten before its buffer is freed; gnutls_memset is used because
    // an optimizer may drop a plain memset just before a free.
    if (k.data) {
        gnutls_memset(k.data, 0, k.size);
        gnutls_free(k.data);
    }
    if (!ok)
        return base::unexpected(P2pError::KeyGeneration);
    return SecretKey(seed, public_key);
}

base::Result<SecretKey, P2pError> SecretKey::from_parts(std::array<uint8_t, 32> const& seed,
    PublicKey const& public_key)
{
    if (!signature_verifies(seed, public_key))
        return base::unexpected(P2pError::InvalidKey);
    return SecretKey(seed, public_key);
}

} // namespace p2p
