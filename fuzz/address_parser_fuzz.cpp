// The mailbox parser on arbitrary bytes: only AddressError may come out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/email_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    corvane::EmailAddressItem item = corvane::ParseMailbox(text);
    (void)item.Text();
  } catch (const corvane::AddressError&) {
  }
  return 0;
}
