#include "platform/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/file_io.h"

namespace corvane {

namespace {
constexpr std::string_view kMark = "cvsb1:";

void InitSodium() {
  if (sodium_init() < 0) throw SecretBoxError("libsodium cannot be initialised");
}
}  // namespace

SecretBox::SecretBox(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

std::filesystem::path SecretBox::DefaultKeyFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "/root") / ".config";
  }
  return base / "corvane" / "secret.key";
}

bool SecretBox::IsProtected(std::string_view stored) { return stored.starts_with(kMark); }

void SecretBox::RemoveStaleTemporaries() const {
  // What a crash left while a key was being made: a key no password was sealed with. One
  // younger than a minute may be another process's, making its key now.
  const std::string prefix = key_file_.filename().string() + ".tmp-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(key_file_.parent_path(), error)) {
    std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    auto age = std::filesystem::file_time_type::clock::now() - entry.last_write_time(error);
    if (!error && age > std::chrono::minutes(1)) std::filesystem::remove(entry.path(), error);
  }
}

std::string SecretBox::LoadKey(bool create) const {
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  int fd = ::open(key_file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n == static_cast<ssize_t>(key.size())) return key;
    // An empty key file is what an older version left when it crashed while making it:
    // nothing was ever sealed with it, so a new key may take its place.
    if (n != 0 || !create) throw SecretBoxError("Damaged key file " + key_file_.string());
    ::unlink(key_file_.c_str());
  }
  if (!create) throw SecretBoxError("No key file " + key_file_.string());
  std::error_code ignored;
  std::filesystem::create_directories(key_file_.parent_path(), ignored);
  ::chmod(key_file_.parent_path().c_str(), 0700);
  RemoveStaleTemporaries();
  crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
  // Written whole under a temporary name and then linked in, so a crash never leaves an
  // empty or short key file behind; link refuses to replace a key made meanwhile.
  std::string temp = key_file_.string() + ".tmp-XXXXXX";
  UniqueFd temp_fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!temp_fd) {
    throw SecretBoxError("Cannot create key file " + key_file_.string() + ": " + std::strerror(errno));
  }
  ::fchmod(temp_fd.Get(), 0600);
  bool written = WriteAll(temp_fd.Get(), key) == 0 && ::fsync(temp_fd.Get()) == 0;
  written = temp_fd.Close() == 0 && written;
  int linked = written ? ::link(temp.c_str(), key_file_.c_str()) : -1;
  int error = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    sodium_memzero(key.data(), key.size());
    if (written && error == EEXIST) return LoadKey(false);  // made by another process meanwhile
    throw SecretBoxError("Cannot write key file " + key_file_.string() + ": " + std::strerror(written ? error : EIO));
  }
  SyncFolder(key_file_.parent_path());
  return key;
}

std::string SecretBox::Protect(std::string_view plain) const {
  InitSodium();
  std::string key = LoadKey(true);
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), out, reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(key.data(), key.size());
  return std::string(kMark) + Base64Encode(sealed);
}

std::string SecretBox::Unprotect(std::string_view stored) const {
  if (!IsProtected(stored)) return std::string(stored);
  InitSodium();
  std::string sealed;
  try {
    sealed = Base64Decode(stored.substr(kMark.size()));
  } catch (const Base64Error&) {
    throw SecretBoxError("Damaged protected password");
  }
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    throw SecretBoxError("Damaged protected password");
  }
  std::string key = LoadKey(false);
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                      sealed.size() - crypto_secretbox_NONCEBYTES, in,
                                      reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(key.data(), key.size());
  if (rc != 0) throw SecretBoxError("Protected password cannot be opened with this account's key");
  return plain;
}

}  // namespace corvane
