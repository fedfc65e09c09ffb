#include "delivery/exchanger_dialogue.h"

#include <algorithm>

#include "platform/base64.h"
#include "platform/connection.h"
#include "platform/text.h"

namespace corvane {

namespace {

bool OffersLogin(const std::vector<std::string>& extensions) {
  for (const std::string& ext : extensions) {
    if (ext.size() < 5 || !StartsWithNoCase(ext, "AUTH") || (ext[4] != ' ' && ext[4] != '=')) continue;
    std::string mechanisms = AsciiUpper(ext.substr(5));
    std::size_t at = 0;
    while ((at = mechanisms.find("LOGIN", at)) != std::string::npos) {
      bool starts = at == 0 || mechanisms[at - 1] == ' ' || mechanisms[at - 1] == '=';
      bool ends = at + 5 == mechanisms.size() || mechanisms[at + 5] == ' ';
      if (starts && ends) return true;
      at += 5;
    }
  }
  return false;
}

bool Offers(const std::vector<std::string>& extensions, std::string_view name) {
  for (const std::string& ext : extensions) {
    if (EqualsNoCase(ext.substr(0, ext.find(' ')), name)) return true;
  }
  return false;
}

SendOutcome Classify(int code) {
  return code >= 500 && code < 600 ? SendOutcome::kPermanentFailure : SendOutcome::kTemporaryFailure;
}

// The exchanger closes the connection after this reply (RFC 5321, 3.8).
constexpr int kClosing = 421;

bool SameAccount(const ExchangerAccount& a, const ExchangerAccount& b) {
  return a.host == b.host && a.port == b.port && a.user == b.user && a.password == b.password && a.tls == b.tls &&
         a.require_tls == b.require_tls;
}

// Streams the message text and the end line, which goes with the last piece: an exchanger
// never waits for a lone ".". A read failure is local and leaves the transaction
// unfinished (no end line).
void SendTextAndEnd(ExchangerLink& link, MessageSource& message) {
  auto next = [&message](std::string& out) {
    try {
      return message.Next(out);
    } catch (const std::exception& error) {
      throw DialogueError("message text", error.what(), 0);
    }
  };
  std::string held;  // sent once it is known whether the text goes on
  std::string piece;
  bool more = next(held);
  while (more) {
    piece.clear();
    more = next(piece);
    if (!more) {
      held += piece;
      break;
    }
    link.Write(held);
    held.swap(piece);
  }
  held += ".\r\n";
  link.Write(held);
}

// The replies to the envelope; DATA's code stays 0 until DATA is sent.
struct EnvelopeReplies {
  ExchangerReply rset, from, data;
  std::vector<ExchangerReply> rcpts;
};

// One message from connecting to QUIT. Every failure ends in the result, none escapes.
class MessageTransaction {
 public:
  MessageTransaction(const ExchangerConnector& connect, const ExchangerAccount& account, const std::string& sender,
                     const std::vector<std::string>& recipients, MessageSource& message,
                     const std::function<void(const SendResult&)>& on_delivered, std::unique_ptr<KeptDialogue>* kept)
      : connect_(connect),
        account_(account),
        recipients_(recipients),
        message_(message),
        on_delivered_(on_delivered),
        kept_(kept),
        mail_("MAIL FROM: <" + sender + ">") {
    for (const auto& r : recipients) rcpts_.push_back("RCPT TO:<" + r + ">");
  }

  SendResult Run();
  // The kept connection it went over had been dropped by the exchanger before anything of
  // this message was taken: the result says nothing, the message may go over a new one.
  bool FoundStale() const { return stale_; }

 private:
  void Adopt();
  bool Keep();
  void NoteStale(bool lost, int code);
  void Connect(bool use_tls);
  void OpenExchanger();
  EnvelopeReplies SendEnvelope();
  void SortRecipients(const std::vector<ExchangerReply>& replies);
  std::optional<DialogueError> EnvelopeFailure(const EnvelopeReplies& replies) const;
  void OpenTransaction();
  void SendText();
  void Refused(const DialogueError& error);
  void Broken(const std::string& why);
  void Quit();

  const ExchangerConnector& connect_;
  const ExchangerAccount& account_;
  const std::vector<std::string>& recipients_;
  MessageSource& message_;
  const std::function<void(const SendResult&)>& on_delivered_;
  std::unique_ptr<KeptDialogue>* kept_;  // null: one connection for this message alone
  const std::string mail_;
  std::vector<std::string> rcpts_;  // the RCPT TO line of each recipient

  SendResult result_;
  std::optional<ExchangerDialogue> dialogue_;
  std::vector<std::string> extensions_;
  bool pipelining_ = false;
  bool in_data_ = false;  // DATA got 354 and the end line is not answered: no QUIT possible
  bool in_step_ = true;   // false once a wait failed: QUIT would only wait again
  bool reused_ = false;   // over a connection an earlier message left open
  bool text_started_ = false;
  bool closing_ = false;  // a 421 (it closes), or an RSET refused: no next message over it
  bool stale_ = false;
  std::string step_ = "connect";
};

SendResult MessageTransaction::Run() {
  try {
    if (kept_ != nullptr && *kept_ && SameAccount((*kept_)->account, account_)) {
      Adopt();
    } else {
      if (kept_ != nullptr) EndKeptDialogue(*kept_);  // opened for settings that changed since
      OpenExchanger();
    }
    result_.tls = dialogue_->Link().TlsDescription();
    OpenTransaction();
    SendText();
    result_.outcome = SendOutcome::kDelivered;
    if (on_delivered_) on_delivered_(result_);
  } catch (const DialogueError& e) {
    NoteStale(false, e.code);
    Refused(e);
  } catch (const Cancelled&) {
    result_.cancelled = true;
    Broken("stopped: the program is ending");
  } catch (const ReadTimeout&) {
    result_.timed_out = true;
    Broken("no reply in time");
  } catch (const WriteTimeout&) {
    result_.timed_out = true;
    Broken("the exchanger took no data in time");
  } catch (const std::exception& e) {
    NoteStale(true, 0);
    Broken(e.what());  // a lost connection
  }
  if (result_.outcome != SendOutcome::kDelivered) {
    result_.accepted.clear();  // nobody got it in a transaction that failed
  }
  if (stale_) return std::move(result_);  // nothing left to end
  if (!Keep()) Quit();
  return std::move(result_);
}

void MessageTransaction::Adopt() {
  KeptDialogue& kept = **kept_;
  dialogue_.emplace(std::move(kept.dialogue));
  pipelining_ = kept.pipelining;
  result_.tls_failure = kept.tls_failure;
  reused_ = true;
  kept_->reset();
}

// A kept connection that failed (lost, or closing with 421) before the message's text went:
// the exchanger had dropped it while it waited.
void MessageTransaction::NoteStale(bool lost, int code) {
  if (code == kClosing) closing_ = true;
  stale_ = reused_ && !text_started_ && (lost || code == kClosing);
}

// Leaves the connection for the next message when the dialogue can go on.
bool MessageTransaction::Keep() {
  if (kept_ == nullptr || !dialogue_ || in_data_ || !in_step_ || closing_ || result_.cancelled || result_.timed_out ||
      result_.exchanger_unavailable) {
    return false;
  }
  result_.kept_open = true;
  *kept_ = std::make_unique<KeptDialogue>(
      KeptDialogue{std::move(*dialogue_), account_, pipelining_, result_.tls, result_.tls_failure});
  dialogue_.reset();
  return true;
}

void MessageTransaction::Connect(bool use_tls) {
  dialogue_.reset();
  step_ = "connect";
  dialogue_.emplace(connect_());
  extensions_ = dialogue_->Open(account_, use_tls, step_);
  pipelining_ = Offers(extensions_, "PIPELINING");
}

// Up to the login, a failure is the exchanger's or its operator's to fix, not the
// message's: the message waits whatever the reply's code, and so do the tick's others.
void MessageTransaction::OpenExchanger() {
  try {
    try {
      Connect(true);
    } catch (const TlsFailed& failed) {
      if (account_.require_tls) throw;
      // Better in the clear than not at all, as any MTA's "may" level does.
      result_.tls_failure = failed.what();
      Connect(false);
    }
  } catch (const DialogueError& e) {
    throw DialogueError(e.step, e.what(), 0, true, e.in_step);
  } catch (const ConnectionError&) {
    result_.exchanger_unavailable = true;
    throw;
  }
}

// With PIPELINING the whole envelope and DATA go in one write; without, each command waits
// for its reply, and no recipient is named after MAIL FROM was refused.
EnvelopeReplies MessageTransaction::SendEnvelope() {
  ExchangerDialogue& d = *dialogue_;
  EnvelopeReplies replies;
  if (pipelining_) {
    std::vector<std::string> batch{"RSET", mail_};
    batch.insert(batch.end(), rcpts_.begin(), rcpts_.end());
    batch.emplace_back("DATA");
    d.SendCommands(batch);
    replies.rset = d.Read("RSET");
    replies.from = d.Read(mail_);
    for (const std::string& rcpt : rcpts_) replies.rcpts.push_back(d.Read(rcpt));
    replies.data = d.Read("DATA");
  } else {
    replies.rset = d.Command("RSET");
    if (replies.rset.code != 250) closing_ = true;  // not in step for a next message
    replies.from = d.Command(mail_);
    if (replies.from.code == 250) {
      for (const std::string& rcpt : rcpts_) replies.rcpts.push_back(d.Command(rcpt));
    }
  }
  return replies;
}

// Every recipient's reply is kept, so those who got the message, those to try again and
// those refused for good are told apart.
void MessageTransaction::SortRecipients(const std::vector<ExchangerReply>& replies) {
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const ExchangerReply& r = replies[i];
    if (r.code == kClosing) closing_ = true;
    if (r.code == 250 || r.code == 251)
      result_.accepted.push_back(recipients_[i]);
    else if (r.code >= 400 && r.code < 500)
      result_.deferred.push_back({recipients_[i], r.first_line});
    else
      result_.refused.push_back({recipients_[i], r.first_line});
  }
}

std::optional<DialogueError> MessageTransaction::EnvelopeFailure(const EnvelopeReplies& replies) const {
  if (pipelining_ && replies.rset.code != 250) return DialogueError("RSET", replies.rset.first_line, replies.rset.code);
  if (replies.from.code != 250) return DialogueError(mail_, replies.from.first_line, replies.from.code);
  if (rcpts_.empty() || !result_.accepted.empty()) return std::nullopt;
  // Nobody to send to now: a deferred recipient makes it worth a later try.
  const RecipientReply& first = result_.deferred.empty() ? result_.refused.front() : result_.deferred.front();
  const ExchangerReply& r = replies.rcpts[static_cast<std::size_t>(
      std::find(recipients_.begin(), recipients_.end(), first.address) - recipients_.begin())];
  return DialogueError("RCPT TO:<" + first.address + ">", first.reply, result_.deferred.empty() ? r.code : 450);
}

// The envelope and DATA, up to its 354; a refusal ends the transaction and throws.
void MessageTransaction::OpenTransaction() {
  step_ = mail_;
  EnvelopeReplies replies = SendEnvelope();
  SortRecipients(replies.rcpts);
  std::optional<DialogueError> failure = EnvelopeFailure(replies);
  if (!pipelining_ && !failure) replies.data = dialogue_->Command("DATA");
  if (!failure && replies.data.code != 354) failure.emplace("DATA", replies.data.first_line, replies.data.code);
  if (!failure) return;
  if (replies.data.code == 354) {
    // The transaction ends without its end line: the connection is dropped, so the
    // exchanger discards it and nobody gets a message that is not meant to go.
    dialogue_.reset();
  } else {
    // An RSET without its 250 leaves the dialogue out of step: nothing more goes over it.
    if (!dialogue_->ResetQuietly()) failure->in_step = false;
  }
  throw *failure;
}

// The text, the end line and its reply: a 250 is the only success.
void MessageTransaction::SendText() {
  ExchangerLink& link = dialogue_->Link();
  text_started_ = true;
  in_data_ = true;
  step_ = "message text";
  SendTextAndEnd(link, message_);
  step_ = "end of data";
  ExchangerReply end = link.ReadEndOfData(step_);
  in_data_ = false;
  result_.cancelled = link.CancelledInGrace();
  if (result_.cancelled) in_step_ = false;  // stopping: no RSET or QUIT to wait for
  if (end.code != 250) {
    if (!result_.cancelled && !dialogue_->ResetQuietly()) in_step_ = false;
    throw DialogueError(step_, end.first_line, end.code, false, in_step_);
  }
}

void MessageTransaction::Refused(const DialogueError& error) {
  result_.outcome = dynamic_cast<const UnsafeCommand*>(&error) ? SendOutcome::kPermanentFailure : Classify(error.code);
  result_.exchanger_unavailable = result_.exchanger_unavailable || error.unavailable;
  in_step_ = error.in_step;
  result_.step = error.step;
  result_.reply = error.what();
}

// A wait or the connection failed: where the dialogue stands is unknown.
void MessageTransaction::Broken(const std::string& why) {
  in_step_ = false;
  result_.step = step_;
  result_.reply = why;
}

void MessageTransaction::Quit() {
  if (!dialogue_ || in_data_ || !in_step_) return;
  try {
    result_.quit_answered = dialogue_->Command("QUIT").code == 221;
  } catch (const Cancelled&) {
    result_.cancelled = true;
  } catch (const std::exception&) {
    // The connection is closed whatever QUIT got.
  }
}

}  // namespace

std::vector<std::string> ExchangerDialogue::Open(const ExchangerAccount& account, bool use_tls, std::string& step) {
  step = "greeting";
  ExchangerReply greeting = link_->Read(step);
  if (greeting.code != 220) throw DialogueError(step, greeting.first_line, 0);
  std::vector<std::string> extensions = Greet(step);
  if (use_tls && account.tls && Offers(extensions, "STARTTLS")) {
    step = "STARTTLS";
    ExchangerReply ready = Command(step);
    if (ready.code != 220) {
      if (account.require_tls) throw DialogueError(step, ready.first_line, 0);
    } else {
      link_->StartTls(account);
      extensions = Greet(step);  // what it offered in the clear says nothing now
    }
  } else if (account.require_tls) {
    throw DialogueError("STARTTLS", account.tls ? "the exchanger offers no STARTTLS" : "no TLS set up", 0);
  }
  if (!account.user.empty() && OffersLogin(extensions)) Login(account, step);
  return extensions;
}

// The answer to EHLO (HELO when refused): the keywords offered, none after HELO.
std::vector<std::string> ExchangerDialogue::Greet(std::string& step) {
  step = std::string("EHLO ") + ExchangerClient::kEhloName;
  ExchangerReply ehlo = Command(step);
  if (ehlo.code == 250) return {ehlo.lines.begin() + 1, ehlo.lines.end()};
  step = std::string("HELO ") + ExchangerClient::kEhloName;
  ExchangerReply helo = Command(step);
  if (helo.code != 250) throw DialogueError(step, helo.first_line, 0);
  return {};
}

void ExchangerDialogue::Login(const ExchangerAccount& account, std::string& step) {
  step = "AUTH LOGIN";
  // The answers are the credentials: no diagnostic may name them.
  Expect("AUTH LOGIN", {334}, step);
  Expect(Base64Encode(account.user), {334}, "AUTH LOGIN user name");
  Expect(Base64Encode(account.password), {235}, "AUTH LOGIN password");
}

void ExchangerDialogue::SendCommands(const std::vector<std::string>& lines) {
  std::string batch;
  for (const std::string& line : lines) {
    if (!IsSafeCommandLine(line)) throw UnsafeCommand(line);
    batch += line;
    batch += "\r\n";
  }
  link_->Write(batch);
}

ExchangerReply ExchangerDialogue::Command(const std::string& line, const std::string& step) {
  SendCommands({line});
  return link_->Read(step);
}

ExchangerReply ExchangerDialogue::Expect(const std::string& line, std::initializer_list<int> codes,
                                         const std::string& step) {
  ExchangerReply reply = Command(line, step);
  for (int code : codes) {
    if (reply.code == code) return reply;
  }
  throw DialogueError(step, reply.first_line, reply.code);
}

bool ExchangerDialogue::ResetQuietly() {
  try {
    return Command("RSET").code == 250;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<SendResult> RefuseBeforeConnecting(const ExchangerAccount& account, const std::string& sender,
                                                 const std::vector<std::string>& recipients) {
  SendResult result;
  // The envelope is checked before a connection is made, so nothing of it is ever sent.
  auto refuse_unsafe = [&result](const std::string& line) {
    result.outcome = SendOutcome::kPermanentFailure;
    result.step = line;
    result.reply = "not sent: the address could change the command";
    return result;
  };
  if (!IsSafeMailbox(sender)) return refuse_unsafe("MAIL FROM: <" + sender + ">");
  for (const std::string& r : recipients) {
    if (!IsSafeMailbox(r)) return refuse_unsafe("RCPT TO:<" + r + ">");
  }
  if (account.host.empty() || account.port <= 0 || account.port > 65535) {
    result.step = "connect";
    result.reply = "no exchanger host or port";
    result.exchanger_unavailable = true;
    return result;
  }
  return std::nullopt;
}

SendResult SendMessage(const ExchangerConnector& connect, const ExchangerAccount& account, const std::string& sender,
                       const std::vector<std::string>& recipients, MessageSource& message,
                       const std::function<void(const SendResult&)>& on_delivered,
                       std::unique_ptr<KeptDialogue>* kept) {
  if (std::optional<SendResult> refused = RefuseBeforeConnecting(account, sender, recipients)) return *refused;
  if (kept != nullptr && *kept) {
    MessageTransaction reused(connect, account, sender, recipients, message, on_delivered, kept);
    SendResult result = reused.Run();
    if (!reused.FoundStale()) return result;
  }
  return MessageTransaction(connect, account, sender, recipients, message, on_delivered, kept).Run();
}

void EndKeptDialogue(std::unique_ptr<KeptDialogue>& kept) {
  if (!kept) return;
  try {
    kept->dialogue.Command("QUIT");
  } catch (const std::exception&) {
    // The connection is closed whatever QUIT got.
  }
  kept.reset();
}

}  // namespace corvane
