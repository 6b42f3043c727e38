/*
 * Builds a throwaway certificate chain in memory: a self-signed CA and a server certificate signed
 * by it. MakeTlsIdentity generates both keys, has newCert fill in the common fields, adds
 * extensions through addExt and signs last, because the signature covers everything set before it.
 * The CA key is freed at the end, so nothing more can be signed under that CA.
 */
#include "tls.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace sandbox {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TLS set-up failed: ") + what);
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context lets OpenSSL work out values such as "hash" from the subject's public key and
  // "keyid:always" from the issuer's key identifier. The key must therefore be set first, and the
  // CA needs its own identifier before the server certificate refers to it.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is ours to free.
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate owned by the caller, who still has to set the issuer name.
X509* newCert(EVP_PKEY* key, const char* cn) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
  BN_free(serial);
  // Starting an hour back keeps the certificate valid for a client whose clock is somewhat behind.
  // It ends 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("qrn-sandbox"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

}  // namespace

TlsIdentity MakeTlsIdentity(const std::string& realm) {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(caKey && key, "key generation");

  X509* ca = newCert(caKey, "qrn-sandbox local CA");
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  // A path length of 0 lets this CA sign end certificates but no further CAs.
  addExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(ca, ca, NID_subject_key_identifier, "hash");
  check(X509_sign(ca, caKey, EVP_sha256()) > 0, "signing the CA");

  X509* cert = newCert(key, "localhost");
  X509_set_issuer_name(cert, X509_get_subject_name(ca));
  addExt(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert, ca, NID_key_usage, "critical,digitalSignature");
  addExt(cert, ca, NID_ext_key_usage, "serverAuth");
  addExt(cert, ca, NID_authority_key_identifier, "keyid:always");
  // Clients match the host name against this list. A realm "demo" adds "DNS:demo.localhost".
  const std::string san = "DNS:localhost,DNS:" + realm + ".localhost,DNS:*.localhost,IP:127.0.0.1";
  addExt(cert, ca, NID_subject_alt_name, san.c_str());
  check(X509_sign(cert, caKey, EVP_sha256()) > 0, "signing the certificate");

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, ca);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The PEM text is copied here because `data` points into the BIO's buffer, which is freed next.
  // The certificate and key pass to the caller as raw pointers.
  TlsIdentity out{cert, key, std::string(data, static_cast<size_t>(len))};
  BIO_free(bio);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  return out;
}

}  // namespace sandbox
