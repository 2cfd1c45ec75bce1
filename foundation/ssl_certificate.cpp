/*
 * Builds a self-signed key and certificate pair with OpenSSL and turns certificates into printable
 * fingerprints. Generation runs from key to certificate to a memory BIO, whose content becomes the
 * returned text; a failed step leaves through one exception that carries the reason from OpenSSL's
 * error queue. That queue belongs to the thread, so the reason has to be fetched before other
 * library calls disturb it. A peer's certificate is first written as PEM, so both fingerprint
 * functions share one parsing and hashing path.
 */
#include "foundation/ssl_certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>

#include "foundation/exception.h"

namespace tav {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The message is built before the throw unwinds, so freeing the owned objects cannot change the
// reason it reports.
[[noreturn]] void generationFailed() {
  throw Exception("cannot generate the TLS certificate: " + sslErrorReason());
}

// For OpenSSL calls whose only success value is 1; zero and negative results both throw.
void check(int ok) {
  if (ok != 1) generationFailed();
}

void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  // The context names the certificate as both issuer and subject because it is self-signed. "hash"
  // takes the public key from there, so the key must be set before that extension is added.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) generationFailed();
  int ok = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is freed here, ahead of the check that may throw.
  X509_EXTENSION_free(extension);
  check(ok);
}

// A random positive 63-bit serial: clients that met an earlier pair of
// this host must not see the same issuer and serial again.
void setRandomSerial(X509* certificate) {
  unsigned char bytes[8];
  check(RAND_bytes(bytes, sizeof bytes));
  bytes[0] &= 0x7f;
  uint64_t serial = 0;
  // Puts the first byte highest; with its top bit cleared above, FF becomes 7F and the serial
  // stays below 2^63.
  for (unsigned char b : bytes) serial = (serial << 8) | b;
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial));
}

Certificate makeCertificate(EVP_PKEY* key, const std::string& hostName, int validityDays) {
  Certificate certificate(X509_new(), &X509_free);
  if (!certificate) generationFailed();
  X509* c = certificate.get();
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  check(X509_set_version(c, 2));
  setRandomSerial(c);
  if (!X509_gmtime_adj(X509_getm_notBefore(c), 0)) generationFailed();
  if (!X509_gmtime_adj(X509_getm_notAfter(c), static_cast<long>(validityDays) * 24 * 3600)) generationFailed();
  check(X509_set_pubkey(c, key));
  X509_NAME* name = X509_get_subject_name(c);
  // OpenSSL caps a common name at 64 characters, so a longer host name ends in the exception.
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(hostName.c_str()),
                                   -1, -1, 0));
  check(X509_set_issuer_name(c, name));
  addExtension(c, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(c, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(c, NID_ext_key_usage, "serverAuth");
  addExtension(c, NID_subject_alt_name, ("DNS:" + hostName).c_str());
  addExtension(c, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field set above. Success is the
  // signature's length, not 1, so check() does not fit.
  if (X509_sign(c, key, EVP_sha256()) <= 0) generationFailed();
  return certificate;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before its owner frees it.
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

std::string sslErrorReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string generateCertificatePair(const std::string& hostName, int validityDays) {
  // RSA rather than an EC key: the older Java runtimes clients run on
  // speak RSA certificates, not all of them ECDSA.
  Key key(EVP_RSA_gen(kGeneratedKeyBits), &EVP_PKEY_free);
  if (!key) generationFailed();
  Certificate certificate = makeCertificate(key.get(), hostName, validityDays);
  Bio out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!out) generationFailed();
  check(PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr));
  check(PEM_write_bio_X509(out.get(), certificate.get()));
  return bioText(out.get());
}

std::string certificateFingerprint(const std::string& pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  // The PEM reader skips blocks of other types, so a bundle with the private key first works too.
  Certificate certificate(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
  // A failed parse leaves entries that a later sslErrorReason() would report as its own.
  ERR_clear_error();
  if (!certificate) throw Exception("no certificate");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate.get(), EVP_sha256(), digest, &length) != 1) throw Exception("no certificate");
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text.push_back(':');
    // High half first: byte 0xAB gives "AB". The 32 bytes of SHA-256 make 95 characters with the
    // colons.
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  return text;
}

std::string peerCertificateFingerprint(const ssl_st* ssl) {
  // This call takes a reference of its own, which the X509_free below gives back.
  X509* certificate = SSL_get1_peer_certificate(ssl);
  if (!certificate) return "";
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, certificate);
  char* data = nullptr;
  long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(out);
  X509_free(certificate);
  return certificateFingerprint(pem);
}

}  // namespace tav
