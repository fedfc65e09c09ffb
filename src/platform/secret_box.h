// Passwords stored protected: libsodium's secretbox under a key that only this account can
// read. The stored form is the mark "cvsb1:" and the Base64 of nonce and ciphertext; a value
// without the mark is a plain password.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

struct SecretBoxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SecretBox {
 public:
  // The key lives in `key_file` (mode 0600), created at the first Protect.
  explicit SecretBox(std::filesystem::path key_file);

  // $XDG_CONFIG_HOME/corvane/secret.key, or ~/.config/corvane/secret.key.
  static std::filesystem::path DefaultKeyFile();

  static bool IsProtected(std::string_view stored);

  // Throws SecretBoxError when the key cannot be made or read.
  std::string Protect(std::string_view plain) const;

  // The password of a protected value; throws SecretBoxError when it cannot be opened
  // (no key, another key, damaged text). A value without the mark is returned unchanged.
  std::string Unprotect(std::string_view stored) const;

 private:
  std::string LoadKey(bool create) const;
  void RemoveStaleTemporaries() const;
  std::filesystem::path key_file_;
};

}  // namespace corvane
