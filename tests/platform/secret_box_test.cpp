#include "platform/secret_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::TempFolder;

TEST(SecretBox, ProtectsAndOpensWithTheAccountsKeyOnly) {
  TempFolder dir;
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
  EXPECT_THROW(box.Unprotect("cvsb1:not base64!"), SecretBoxError);
  EXPECT_THROW(box.Unprotect("cvsb1:AAAA"), SecretBoxError);
  EXPECT_EQ(box.Unprotect("plain password"), "plain password");
}

}  // namespace
}  // namespace corvane
