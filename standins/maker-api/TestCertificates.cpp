#include "standins/maker-api/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace makerapi {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Require(key != nullptr, "key generation failed");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
  Require(extension != nullptr, "bad extension");
  const int added = X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  Require(added == 1, "cannot add an extension");
}

// A certificate for `key` with common name `commonName`; issued by itself when `issuer` is null.
CertPtr NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial, X509* issuer) {
  CertPtr cert(X509_new());
  Require(cert != nullptr, "X509_new failed");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Sandpiper tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ",";
    out += name;
  }
  return out;
}

void WritePem(const std::filesystem::path& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr, "cannot write a certificate file");
  const int ok = PEM_write_X509(file, cert);
  std::fclose(file);
  Require(ok == 1, "PEM_write_X509 failed");
}

void WritePem(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr, "cannot write a key file");
  ::chmod(path.c_str(), 0600);
  const int ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  Require(ok == 1, "PEM_write_PrivateKey failed");
}

void Sign(X509* cert, EVP_PKEY* key) {
  Require(X509_sign(cert, key, EVP_sha256()) > 0, "X509_sign failed");
}

}  // namespace

std::vector<std::string> LoopbackNames() { return {"IP:127.0.0.1", "DNS:localhost"}; }

SCertificateFiles MakeCaAndServerCertificate(const std::filesystem::path& folder,
                                             const std::vector<std::string>& names) {
  std::filesystem::create_directories(folder);
  KeyPtr caKey = NewKey();
  CertPtr ca = NewCertificate(caKey.get(), "Sandpiper Test CA", 1, nullptr);
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Sign(ca.get(), caKey.get());

  KeyPtr serverKey = NewKey();
  CertPtr server = NewCertificate(serverKey.get(), "maker-api stand-in", 2, ca.get());
  AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  if (!names.empty()) AddExtension(server.get(), ca.get(), NID_subject_alt_name, JoinNames(names));
  Sign(server.get(), caKey.get());

  SCertificateFiles files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  WritePem(files.caCertificate, ca.get());
  WritePem(folder / "ca.key", caKey.get());
  WritePem(files.serverCertificate, server.get());
  WritePem(files.serverKey, serverKey.get());
  return files;
}

SCertificateFiles MakeSelfSignedCertificate(const std::filesystem::path& folder,
                                            const std::vector<std::string>& names) {
  std::filesystem::create_directories(folder);
  KeyPtr key = NewKey();
  CertPtr cert = NewCertificate(key.get(), "maker-api stand-in (self-signed)", 3, nullptr);
  AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (!names.empty()) AddExtension(cert.get(), cert.get(), NID_subject_alt_name, JoinNames(names));
  Sign(cert.get(), key.get());

  SCertificateFiles files{folder / "self.pem", folder / "self.pem", folder / "self.key"};
  WritePem(files.serverCertificate, cert.get());
  WritePem(files.serverKey, key.get());
  return files;
}

}  // namespace makerapi
