// The mailbox parser and the envelope reader on arbitrary bytes: only AddressError may come
// out of the parser, and no address either gives may hold a control character, since
// addresses become command lines to the exchanger.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "delivery/exchanger_client.h"
#include "delivery/spool_message.h"
#include "smtp/email_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    corvane::EmailAddressItem item = corvane::ParseMailbox(text);
    (void)item.Text();
    if (!corvane::IsSafeCommandLine(item.address)) std::abort();
  } catch (const corvane::AddressError&) {
  }
  corvane::SpoolMessage message = corvane::ParseSpoolText(std::string(text));
  if (!corvane::IsSafeCommandLine(message.envelope.sender)) std::abort();
  for (const std::string& recipient : message.envelope.recipients) {
    if (!corvane::IsSafeCommandLine(recipient)) std::abort();
  }
  return 0;
}
