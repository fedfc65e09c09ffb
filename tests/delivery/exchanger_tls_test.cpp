// STARTTLS towards the exchanger, against aiosmtpd with a certificate made for the test:
// used whenever offered, required when the setting says so, the certificate checked when
// asked, and a failed handshake tried again in the clear unless TLS is required.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "delivery/exchanger_client.h"
#include "delivery/exchanger_tls.h"
#include "platform/secret_box.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"

namespace corvane {
namespace {

using testing::ReadFile;

// Each case gets its own temporary folder and two certificates: one for the exchanger, and a
// second whose authority did not issue the first, so a failed check can be provoked. A case starts
// a Python exchanger, sends one fixed message through Send, and then judges the SendResult
// together with the files the exchanger wrote.
class ExchangerTlsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no case runs with a missing
  // certificate.
  void SetUp() override { ASSERT_TRUE(certificate_.Made() && stranger_.Made()) << certificate_.Output(); }

  // An exchanger on a port of its own, writing what it receives to `received`.
  void StartExchanger(std::vector<std::string> options) {
    // Asked for at each start and kept in port_, which Send reads, so a case that starts several
    // exchangers always reaches the latest one.
    port_ = testing::FreePort();
    std::filesystem::create_directories(received_);
    std::vector<std::string> args{"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/exchanger.py", std::to_string(port_),
                                  received_.string()};
    args.insert(args.end(), options.begin(), options.end());
    // Assigning destroys an earlier process only after the new one has been constructed. A case
    // that needs the old one gone first has to reset exchanger_ itself.
    exchanger_ = std::make_unique<testing::ChildProcess>(args);
    // ASSERT_TRUE leaves only this helper: the failure is recorded, but the calling test goes on
    // to its next statement.
    ASSERT_TRUE(testing::WaitListening(port_));
  }
  std::vector<std::string> Tls() const { return {"--tls", certificate_.Certificate() + ":" + certificate_.Key()}; }

  // A null `tls` stands for an account with no TLS set up, and an empty `user` also leaves the
  // password empty. Sender, recipient and text are fixed because the cases compare the exchanger's
  // files with the same literals.
  SendResult Send(const std::shared_ptr<const TlsContext>& tls, bool require, const std::string& user = "") {
    ExchangerAccount account;
    account.host = "127.0.0.1";
    account.port = static_cast<int>(port_);
    account.user = user;
    account.password = user.empty() ? "" : "pw";
    account.tls = tls;
    account.require_tls = require;
    TextMessageSource text("Subject: t\r\n\r\nbody\r\n");
    ExchangerTimeouts timeouts;
    timeouts.connect = std::chrono::seconds(5);
    timeouts.reply = std::chrono::seconds(5);
    return ExchangerClient(timeouts).Send(account, "s@a.example", {"r@b.example"}, text);
  }
  std::string Log() const { return ReadFile(received_ / "commands.log"); }

 public:  // the cases' set-ups pick a certificate
  // Declared first because the certificates and received_ are built from its path. Members are
  // destroyed in reverse, so exchanger_, the last one, ends before the folder does.
  testing::TempFolder dir_;
  testing::TestCertificate certificate_{dir_.path(), "exchanger"};
  testing::TestCertificate stranger_{dir_.path(), "stranger"};
  std::filesystem::path received_ = dir_.path() / "received";
  unsigned port_ = 0;
  std::unique_ptr<testing::ChildProcess> exchanger_;
};

TEST_F(ExchangerTlsTest, StartTlsIsUsedWhenOfferedAndTheLoginGoesOverIt) {
  StartExchanger(
      {"--tls", certificate_.Certificate() + ":" + certificate_.Key(), "--require-tls", "--auth", "office:pw"});
  // `require` is false, so nothing on this side insists on TLS: its use here comes from the offer
  // alone.
  SendResult sent = Send(TlsContext::ForClient(TlsVerify::kNone), false, "office");
  EXPECT_EQ(sent.outcome, SendOutcome::kDelivered) << sent.Describe();
  EXPECT_TRUE(sent.tls.starts_with("TLSv1.")) << sent.tls;
  // The second EHLO belongs to the encrypted session: after STARTTLS a client has to greet again,
  // as what it learned in the clear no longer counts. MAIL and RCPT follow only then.
  EXPECT_EQ(Log(), "EHLO Corvane\nEHLO Corvane over TLS\nMAIL s@a.example\nRCPT r@b.example\n");
  EXPECT_EQ(ReadFile(received_ / "001.eml"), "Subject: t\r\n\r\nbody\r\n");
}

TEST_F(ExchangerTlsTest, WhatEachSettingDoesWithEachExchanger) {
  struct Case {
    const char* what;
    bool exchanger_tls;
    // A function, since the certificates belong to the fixture object and their paths are known
    // only while the case runs.
    std::function<std::shared_ptr<const TlsContext>(const ExchangerTlsTest&)> tls;
    bool require;
    SendOutcome outcome;
    bool over_tls;
    // An empty text is found at position 0 of any string, so "" makes no demand on tls_failure.
    std::string said;  // in the reply of a failure, or in tls_failure of a delivery
  };
  const std::vector<Case> cases = {
      {"no STARTTLS offered, TLS wanted: sent in the clear", false,
       [](const auto&) { return TlsContext::ForClient(TlsVerify::kNone); }, false, SendOutcome::kDelivered, false, ""},
      {"no STARTTLS offered, TLS required: the message waits", false,
       [](const auto&) { return TlsContext::ForClient(TlsVerify::kNone); }, true, SendOutcome::kTemporaryFailure, false,
       "the exchanger offers no STARTTLS"},
      {"the certificate verifies against the CA file", true,
       [](const auto& t) { return TlsContext::ForClient(TlsVerify::kCaFile, t.certificate_.Authority()); }, true,
       SendOutcome::kDelivered, true, ""},
      {"a certificate of another authority, TLS required: the message waits", true,
       [](const auto& t) { return TlsContext::ForClient(TlsVerify::kCaFile, t.stranger_.Authority()); }, true,
       SendOutcome::kTemporaryFailure, false, "certificate not trusted"},
      {"a certificate of another authority, TLS only wanted: sent again in the clear", true,
       [](const auto& t) { return TlsContext::ForClient(TlsVerify::kCaFile, t.stranger_.Authority()); }, false,
       SendOutcome::kDelivered, false, "certificate not trusted"},
      {"no TLS set up: the clear, as always", true, [](const auto&) { return nullptr; }, false, SendOutcome::kDelivered,
       false, ""},
  };
  for (const Case& c : cases) {
    // The old exchanger ends before its folder is removed, so it cannot write there any more.
    // Without the removal, a 001.eml from an earlier case could pass for this one's delivery.
    exchanger_.reset();
    std::filesystem::remove_all(received_);
    StartExchanger(c.exchanger_tls ? Tls() : std::vector<std::string>{});
    SendResult sent = Send(c.tls(*this), c.require);
    EXPECT_EQ(sent.outcome, c.outcome) << c.what << ": " << sent.Describe();
    // `tls` has to be empty after a delivery that fell back to the clear, even though a handshake
    // was tried first.
    EXPECT_EQ(!sent.tls.empty(), c.over_tls) << c.what;
    if (c.outcome != SendOutcome::kDelivered) {
      EXPECT_TRUE(sent.exchanger_unavailable) << c.what;
      EXPECT_NE(sent.reply.find(c.said), std::string::npos) << c.what << ": " << sent.Describe();
      // The absent file shows that the text did not go out in the clear before the failure was
      // reported.
      EXPECT_FALSE(std::filesystem::exists(received_ / "001.eml")) << c.what;
    } else {
      // A delivery can still carry the reason TLS was given up: with the stranger's authority and
      // TLS only wanted, the outcome is kDelivered and tls_failure says "certificate not trusted".
      EXPECT_NE(sent.tls_failure.find(c.said), std::string::npos) << c.what << ": " << sent.tls_failure;
      EXPECT_EQ(ReadFile(received_ / "001.eml"), "Subject: t\r\n\r\nbody\r\n") << c.what;
    }
  }
}

TEST_F(ExchangerTlsTest, AHandshakeTheExchangerBreaksOffIsTriedAgainInTheClearUnlessTlsIsRequired) {
  port_ = testing::FreePort();
  const std::string out = (dir_.path() / "broken.eml").string();
  // Started by hand, because this script takes the path of one output file where StartExchanger
  // passes a folder and options.
  exchanger_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
      "/usr/bin/python3", CORVANE_TEST_SCRIPTS "/broken_tls_exchanger.py", std::to_string(port_), out});
  ASSERT_TRUE(testing::WaitListening(port_));
  // The required send has to come first: `out` missing afterwards proves something only while no
  // other send could have written it.
  SendResult required = Send(TlsContext::ForClient(TlsVerify::kNone), true);
  EXPECT_EQ(required.outcome, SendOutcome::kTemporaryFailure) << required.Describe();
  EXPECT_TRUE(required.exchanger_unavailable);
  EXPECT_FALSE(std::filesystem::exists(out));
  SendResult wanted = Send(TlsContext::ForClient(TlsVerify::kNone), false);
  EXPECT_EQ(wanted.outcome, SendOutcome::kDelivered) << wanted.Describe();
  EXPECT_FALSE(wanted.tls_failure.empty());
  EXPECT_TRUE(wanted.tls.empty());
  EXPECT_EQ(ReadFile(out), "Subject: t\r\n\r\nbody\r\n");
}

TEST_F(ExchangerTlsTest, TheSettingsGiveTheAccountItsTls) {
  SettingsModel settings(dir_.Folder() + "config.txt", SecretBox(dir_.path() / "k"));
  // The authority is copied into the working folder so that the bare name "authorities.pem" in the
  // cases can be resolved there.
  testing::WriteFile(dir_.path() / "authorities.pem", ReadFile(certificate_.Authority()));
  struct Case {
    const char* require;
    const char* verify;
    const char* ca_file;
    bool required;
    bool verifies;
  };
  const std::vector<Case> cases = {
      {"0", "0", "", false, false},  // opportunistic: used when offered
      {"1", "0", "", true, false},
      // A certificate that must verify is never given up for the clear.
      {"0", "1", "authorities.pem", true, true},
      {"0", "1", "", true, true},  // the system's authorities
  };
  // One object serves all the cases, so Apply has to follow the settings as they are at each call,
  // not as they were when it was built.
  ExchangerTls tls(settings);
  for (const Case& c : cases) {
    settings.Put(Setting::kExchangerRequireTls, c.require);
    settings.Put(Setting::kExchangerVerifyTls, c.verify);
    settings.Put(Setting::kExchangerCaFile, c.ca_file);  // relative: in the working folder
    ExchangerAccount account;
    tls.Apply(account);
    // Fatal, because account.tls is dereferenced two lines below.
    ASSERT_TRUE(account.tls) << c.require << c.verify << c.ca_file;
    EXPECT_EQ(account.require_tls, c.required) << c.require << c.verify << c.ca_file;
    EXPECT_EQ(account.tls->Verifies(), c.verifies) << c.require << c.verify << c.ca_file;
  }
  // The last case left kExchangerVerifyTls at "1", so the CA file is really needed here. Apply has
  // to throw instead of leaving the account without a check.
  settings.Put(Setting::kExchangerCaFile, "missing.pem");
  ExchangerAccount account;
  EXPECT_THROW(tls.Apply(account), TlsSetupError);
}

}  // namespace
}  // namespace corvane
