// The state of one SMTP connection, handed to every event of that session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/connection.h"
#include "smtp/email_address.h"

namespace corvane {

enum TIdSMTPState : std::uint8_t {
  ssIdle = 0,
  ssGreeted = 1,
  ssSender = 2,
  ssRecipients = 3,
};

struct TIdSMTPServerContext {
  TIdSMTPState State = ssIdle;
  std::string Sender;
  std::vector<EmailAddressItem> Recipients;
  bool HeloSeen = false;
  bool EhloSeen = false;
  std::string HeloName;
  std::string UserName;
  bool Authenticated = false;
  // After STARTTLS: the protocol version and the cipher ("TLSv1.3", "TLS_AES_256_GCM_SHA384").
  std::string TlsVersion;
  std::string TlsCipher;

  // The connection's two ends, fixed when it was accepted.
  Endpoint Peer;
  Endpoint Local;
};

}  // namespace corvane
