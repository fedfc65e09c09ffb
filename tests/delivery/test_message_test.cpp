// The operator's test message: composed, sent to a real SMTP server (aiosmtpd) on loopback,
// and loaded from a file.
#include "delivery/test_message.h"

#include <gtest/gtest.h>

#include "platform/whole_number.h"
#include "support/child_process.h"
#include "support/fixed_clock.h"
#include "support/recording_notices.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

// Joins the real tool, settings and protocol file to a clock that stands still, so that dates can
// be compared as literals. No exchanger runs until a case calls Exchanger(), which lets cases
// without a server share the set-up.
class TestMessageTest : public ::testing::Test {
 protected:
  TestMessageTest() {
    fs::create_directory(received_);
    settings_.Put(Setting::kExchangerHost, "127.0.0.1");
    settings_.Put(Setting::kExchangerPort, std::to_string(port_));
    settings_.Put(Setting::kExchangerProtocol, "1");
  }
  // The caller has to hold on to the returned process for as long as it sends. EXPECT_TRUE is used
  // since a function that returns a value cannot contain an ASSERT.
  std::unique_ptr<testing::ChildProcess> Exchanger() {
    auto process = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", CORVANE_TEST_SCRIPTS "/exchanger.py", std::to_string(port_), received_.string()});
    EXPECT_TRUE(testing::WaitListening(port_));
    return process;
  }
  // Sends and returns the exchanger protocol's new line.
  std::string Send(const TestMessageFields& fields) {
    // The protocol file only grows, so what lies beyond its earlier length is what this send
    // wrote. If the tool throws, the exception passes through to the case.
    std::string before = Protocol();
    tool_.SendTestMessage(fields, [this](const std::string& date) { shown_dates_.push_back(date); });
    return Protocol().substr(before.size());
  }
  std::string Protocol() const {
    // The file may not exist before the first entry, which counts as an empty protocol.
    return fs::exists(protocol_.FileName()) ? ReadFile(protocol_.FileName()) : std::string();
  }

  // The order of the members matters: each is built from ones above it. The folder comes first,
  // tool_ follows all that it is given, and the constructor body fills in the settings last.
  testing::TempFolder dir_;
  fs::path received_ = dir_.path() / "exchanger";
  unsigned port_ = testing::FreePort();
  testing::FixedClock clock_{MakeLocalTime(2026, 12, 13, 5, 30, 40)};
  TimeFormats formats_{"de_DE.UTF-8"};
  NameStamps stamps_{clock_, formats_, dir_.Folder()};
  Model model_;
  SettingsModel settings_{dir_.Folder() + "config.txt", SecretBox(dir_.path() / "key"), &model_};
  ExchangerProtocol protocol_{dir_.Folder() + "Exchanger.txt", settings_, &model_};
  CancelSignal cancel_;
  TestMessageTool tool_{settings_, stamps_, clock_, formats_, protocol_, model_, {}, cancel_};
  testing::RecordingNotices notices_{model_};
  std::vector<std::string> shown_dates_;
};

TEST_F(TestMessageTest, TheExchangerGetsTheComposedMessage) {
  auto exchanger = Exchanger();
  // The subject literal is cut before the "e" because a hex escape takes every hex digit that
  // follows: "\xDFe" would be read as one character.
  TestMessageFields fields{"s@a.example",
                           "Ann Lee <ann@office.example>, bob@office.example",
                           "Gr\xFC\xDF"
                           "e",
                           {"first", ".", "..two", ".three"}};
  EXPECT_EQ(Send(fields), "13.12.2026 05:30:40 Email from s@a.example was deliverd !\r\n");
  EXPECT_EQ(shown_dates_, std::vector<std::string>{"13.12.2026 05:30:40"});
  // The envelope file has the sender on the first line and then one bare address per recipient,
  // without display names.
  EXPECT_EQ(ReadFile(received_ / "001.env"), "s@a.example\nann@office.example\nbob@office.example\n");
  // Header order, the encoded subject, the dot lines back as typed, the extra empty line.
  EXPECT_EQ(ReadFile(received_ / "001.eml"),
            "From: s@a.example\r\nSubject: =?windows-1252?Q?Gr=FC=DFe?=\r\n"
            "To: Ann Lee <ann@office.example>, bob@office.example\r\nSender: s@a.example\r\n"
            "Date: Sun, 13 Dec 2026 05:30:40 +0000\r\n\r\nfirst\r\n.\r\n..two\r\n.three\r\n\r\n");
}

TEST_F(TestMessageTest, OnTheWireDotLinesGetOneMoreDot) {
  LocalTime date = MakeLocalTime(2026, 12, 13, 5, 30, 40);
  ComposedTestMessage m = ComposeTestMessage({"", "x@y.example", "", {".", "a"}}, date.tm);
  // Empty sender and subject leave out their headers entirely, so there is no From, Subject or
  // Sender. An empty line is added after the body.
  EXPECT_EQ(m.text, "To: x@y.example\r\nDate: Sun, 13 Dec 2026 05:30:40 +0000\r\n\r\n..\r\na\r\n\r\n");
  // A line feed or NUL in a field cannot end a line early or smuggle a lone dot.
  m = ComposeTestMessage({"", "x@y.example", "a\n.b", {"c\n.", std::string("d\0e", 3)}}, date.tm);
  // In a header the line feed becomes a blank: "a\n.b" gives "a .b". In the body it splits the
  // line, and the second half is stuffed like any other, so "c\n." gives "c" and "..". The NUL
  // becomes a blank.
  EXPECT_EQ(m.text,
            "Subject: a .b\r\nTo: x@y.example\r\nDate: Sun, 13 Dec 2026 05:30:40 +0000\r\n\r\n"
            "c\r\n..\r\nd e\r\n\r\n");
  EXPECT_EQ(m.sender, "");
  EXPECT_EQ(m.recipients, std::vector<std::string>{"x@y.example"});
}

TEST_F(TestMessageTest, FailedSendsWriteTheErrorLine) {
  auto exchanger = Exchanger();
  // No recipient: the exchanger refuses DATA.
  EXPECT_EQ(Send({"s@a.example", "", "t", {"x"}}),
            "13.12.2026 05:30:40 Error: Email from s@a.exampleMessage could not deliverd !\r\n");
  ASSERT_EQ(notices_.Diagnostics().size(), 1u);
  // Only the start is compared, as the text after the reply code is the server's own wording.
  EXPECT_TRUE(notices_.Diagnostics()[0].starts_with("Test message not delivered: DATA: 503"))
      << notices_.Diagnostics()[0];
  // No sender: MAIL FROM:<>, and the message would have no From and no Sender.
  EXPECT_EQ(Send({"", "r@b.example", "t", {"x"}}), "13.12.2026 05:30:40 Email from  was deliverd !\r\n");
  // Both sends are in this log, each with its own EHLO. The first shows no RCPT, which is why its
  // DATA was refused.
  EXPECT_EQ(ReadFile(received_ / "commands.log"),
            "EHLO Corvane\nMAIL s@a.example\nEHLO Corvane\nMAIL <>\nRCPT r@b.example\n");
  // 001.eml is the second message: the refused one left no file, so the numbering starts with the
  // one delivered.
  EXPECT_EQ(ReadFile(received_ / "001.eml").find("From:"), std::string::npos);
  EXPECT_EQ(ReadFile(received_ / "001.eml").find("Sender:"), std::string::npos);
  // The exchanger fields emptied (Clear): the connection fails at once.
  settings_.Put(Setting::kExchangerHost, "");
  EXPECT_EQ(Send({"s@a.example", "r@b.example", "t", {}}),
            "13.12.2026 05:30:40 Error: Email from s@a.exampleMessage could not deliverd !\r\n");
}

TEST_F(TestMessageTest, APortThatIsNoNumberSendsAndWritesNothing) {
  settings_.Put(Setting::kExchangerPort, "2x");
  // The port is converted before anything else happens: no date is shown and no protocol line is
  // written, not even an error line.
  EXPECT_THROW(Send({"s@a.example", "r@b.example", "t", {}}), ConversionError);
  EXPECT_EQ(Protocol(), "");
  EXPECT_TRUE(shown_dates_.empty());
}

TEST_F(TestMessageTest, LoadFillsTheFieldsByTheLoadingRules) {
  const fs::path file = dir_.path() / "msg.eml";
  // Covers several rules at once: the folded To is joined into one line without the Cc address,
  // "..dotted" loses a dot, and the lone "." cuts off "after the end".
  const std::string text =
      "From: \"Sender\" <s@a.example>\r\nTo: Ann <ann@office.example>,\r\n bob@office.example\r\n"
      "Cc: c@d.example\r\nSubject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\nDate: Sat, 12 Dec 2026 22:00:00 -0100\r\n"
      "\r\nline one\r\n..dotted\r\n.\r\nafter the end\r\n";
  WriteFile(file, text);
  TestMessageTool::Loaded loaded = tool_.LoadTestMessage(file.string());
  EXPECT_EQ(loaded.from, "s@a.example");
  EXPECT_EQ(loaded.to, "Ann <ann@office.example>, bob@office.example");
  EXPECT_EQ(loaded.subject,
            "Gr\xFC\xDF"
            "e");
  EXPECT_EQ(loaded.body, (std::vector<std::string>{"line one", ".dotted"}));
  // 22:00 at an offset of -0100 is 23:00 GMT.
  EXPECT_EQ(loaded.date, "12.12.2026 23:00:00");  // in local time (the tests run in GMT)
  EXPECT_EQ(ReadFile(file), text) << "the file is not changed";

  // No readable date; a folded line of blanks only adds nothing.
  WriteFile(file, "Subject: no date\r\n \t\r\nDate: \r\n  \r\n\r\nbody\r\n");
  loaded = tool_.LoadTestMessage(file.string());
  // An empty Date header is no error: this fixed day appears, without a time of day.
  EXPECT_EQ(loaded.date, "30.12.1899");
  EXPECT_EQ(loaded.subject, "no date");

  // Written as try and catch, not EXPECT_THROW, because the message also has to name the file.
  try {
    tool_.LoadTestMessage((dir_.path() / "gone.eml").string());
    FAIL() << "a missing file loads";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("gone.eml"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane
