#pragma once
// Certificates made on the spot for the TLS stand-in server: a CA and a server certificate it
// signs, or a self-signed server certificate. Keys are P-256; files are PEM (keys 0600).
#include <filesystem>
#include <string>
#include <vector>

namespace makerapi {

struct SCertificateFiles {
  std::filesystem::path caCertificate;  // the trust anchor a client needs
  std::filesystem::path serverCertificate;
  std::filesystem::path serverKey;
};

// Names of the loopback server: "IP:127.0.0.1", "DNS:localhost".
std::vector<std::string> LoopbackNames();

// A CA ("ca.pem", "ca.key") and a server certificate for `names` signed by it ("server.pem",
// "server.key") in `folder` (created when missing). Throws std::runtime_error on failure.
SCertificateFiles MakeCaAndServerCertificate(const std::filesystem::path& folder,
                                             const std::vector<std::string>& names = LoopbackNames());

// A self-signed server certificate for `names` ("self.pem", "self.key"); it is its own CA.
SCertificateFiles MakeSelfSignedCertificate(const std::filesystem::path& folder,
                                            const std::vector<std::string>& names = LoopbackNames());

}  // namespace makerapi
