// A certificate made for one test with the openssl tool: a private authority and a server
// certificate it signed for "localhost" and 127.0.0.1, each with its key (PEM files).
#pragma once

#include <filesystem>
#include <string>

#include "support/run_command.h"

namespace corvane::testing {

class TestCertificate {
 public:
  // Makes the files in `folder`; `name` tells several apart.
  explicit TestCertificate(const std::filesystem::path& folder, const std::string& name = "server")
      : ca_(folder / (name + "-ca.pem")),
        ca_key_(folder / (name + "-ca.key")),
        certificate_(folder / (name + ".pem")),
        key_(folder / (name + ".key")) {
    const std::string request = (folder / (name + ".csr")).string();
    const std::string extensions = (folder / (name + ".ext")).string();
    output_ = RunCommand(
        "(set -e; printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > " + extensions +
            "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=Test-CA"
            " -keyout " +
            ca_key_.string() + " -out " + ca_.string() +
            "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " +
            key_.string() + " -out " + request + "; openssl x509 -req -in " + request + " -CA " + ca_.string() +
            " -CAkey " + ca_key_.string() + " -CAcreateserial -days 2 -extfile " + extensions + " -out " +
            certificate_.string() + ")",
        &status_);
  }

  bool Made() const { return status_ == 0 && std::filesystem::exists(certificate_) && std::filesystem::exists(key_); }
  const std::string& Output() const { return output_; }
  std::string Authority() const { return ca_.string(); }
  std::string Certificate() const { return certificate_.string(); }
  std::string Key() const { return key_.string(); }

 private:
  std::filesystem::path ca_, ca_key_, certificate_, key_;
  int status_ = -1;
  std::string output_;
};

}  // namespace corvane::testing
