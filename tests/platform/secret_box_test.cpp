/*
 * Seals passwords with a key kept in a file and opens them again. Protect makes the key file when
 * it is missing or empty, and Unprotect needs the same key. The tests also cover damaged input and
 * the files a crash can leave.
 */
#include "platform/secret_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::TempFolder;

TEST(SecretBox, ProtectsAndOpensWithTheAccountsKeyOnly) {
  TempFolder dir;
  // The corvane folder does not exist yet; the first Protect has to make it along with the key.
  SecretBox box(dir.path() / "corvane" / "secret.key");
  std::string sealed = box.Protect("s3cret pass");
  EXPECT_TRUE(SecretBox::IsProtected(sealed));
  EXPECT_EQ(sealed.find("s3cret"), std::string::npos);
  EXPECT_EQ(box.Unprotect(sealed), "s3cret pass");
  EXPECT_NE(box.Protect("s3cret pass"), sealed) << "a fresh nonce every time";

  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "corvane" / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SecretBox other(dir.path() / "other.key");
  other.Protect("x");  // makes another key
  EXPECT_THROW(other.Unprotect(sealed), SecretBoxError);
  // Both texts carry the prefix of a sealed text, so they must fail as damaged. Text without the
  // prefix, as in the last check, comes back unchanged.
  EXPECT_THROW(box.Unprotect("cvsb1:not base64!"), SecretBoxError);
  EXPECT_THROW(box.Unprotect("cvsb1:AAAA"), SecretBoxError);
  EXPECT_EQ(box.Unprotect("plain password"), "plain password");
}

TEST(SecretBox, AnEmptyKeyFileLeftByACrashIsReplacedAndNoTemporaryStays) {
  TempFolder dir;
  std::filesystem::create_directory(dir.path() / "corvane");
  testing::WriteFile(dir.path() / "corvane" / "secret.key", "");
  SecretBox box(dir.path() / "corvane" / "secret.key");
  std::string sealed = box.Protect("pass");
  EXPECT_EQ(box.Unprotect(sealed), "pass");
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "corvane" / "secret.key"), 32u);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "corvane")) {
    EXPECT_EQ(entry.path().filename(), "secret.key");
  }
  // A temporary key a crash left long ago goes when the next key is made.
  std::filesystem::remove(dir.path() / "corvane" / "secret.key");
  std::filesystem::path stale = dir.path() / "corvane" / "secret.key.tmp-Ab3dE9";
  testing::WriteFile(stale, std::string(32, 'k'));
  // Backdated by an hour because a file written just now would not look like one left long ago.
  std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  box.Protect("again");
  EXPECT_FALSE(std::filesystem::exists(stale));

  // A short key is damage that may hide sealed passwords: never replaced.
  testing::WriteFile(dir.path() / "corvane" / "secret.key", "short");
  // This box has sealed with a good key before and still throws, so it goes by the file on disk.
  EXPECT_THROW(box.Protect("pass"), SecretBoxError);
}

}  // namespace
}  // namespace corvane
