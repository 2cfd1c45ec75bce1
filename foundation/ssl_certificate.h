// The installation's own TLS certificate: a fresh RSA key and a self-signed
// X.509 certificate naming the host, made the first time a TLS connection
// needs it and no pair exists, and the SHA-256 fingerprints administrators
// hand to users. Plain functions without shared state; any thread.
#pragma once

#include <string>

struct ssl_st;

namespace tav {

inline constexpr int kGeneratedKeyBits = 3072;
inline constexpr int kGeneratedValidityDays = 10 * 365;

// One PEM text: the private key first, then its certificate (the layout of
// an ssl.pem bundle). The certificate names `hostName` as subject, issuer
// and DNS alternative name and is valid from now for `validityDays`.
// Throws Exception "cannot generate the TLS certificate: %s" with the
// library's reason.
std::string generateCertificatePair(const std::string& hostName, int validityDays = kGeneratedValidityDays);

// The SHA-256 fingerprint of the first certificate in the PEM text, as
// colon-separated upper-case hex pairs ("AB:12:..."). Throws Exception
// "no certificate" when the text holds none.
std::string certificateFingerprint(const std::string& pem);

// The fingerprint (as above) of the certificate the peer of the TLS
// connection presented; "" when it presented none.
std::string peerCertificateFingerprint(const ssl_st* ssl);

// The library's reason for the last failure of this thread ("unknown" when
// it gave none); clears the thread's error queue.
std::string sslErrorReason();

}  // namespace tav
