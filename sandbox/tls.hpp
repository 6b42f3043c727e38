// A certificate authority and a server certificate made at start, so --tls
// needs no files on disk beyond the CA certificate handed to clients.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace sandbox {

struct TlsIdentity {
  X509* cert = nullptr;     // the server certificate, signed by the CA
  EVP_PKEY* key = nullptr;  // its private key (never written anywhere)
  std::string caPem;        // the CA certificate, PEM
};

// Makes a CA and a certificate for localhost, <realm>.localhost, *.localhost
// and 127.0.0.1. Throws on failure.
TlsIdentity MakeTlsIdentity(const std::string& realm);

}  // namespace sandbox
