// Feeds arbitrary bytes to every reader of outside input that is not a session: the DNS
// reply parser (network) and what the block list keeps of a reply (TTLs, the SOA), the settings file parser, the
// Internet date parser, Base64, the encoded-word decoder and the address-list reader (message headers). None may crash,
// hang or read out of bounds; a few properties are checked on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/exchanger_client.h"
#include "delivery/header_addresses.h"
#include "platform/base64.h"
#include "platform/dns_message.h"
#include "platform/ini_file.h"
#include "platform/internet_date.h"
#include "rules/block_list_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0:
      if (std::optional<corvane::DnsReply> reply = corvane::ParseDnsReply(input)) {
        // No TTL read past the top bit; an SOA's MINIMUM only on an SOA; no answer kept
        // longer than its cap.
        for (const corvane::DnsRecord& record : reply->records) {
          if (record.ttl > 0x7FFFFFFF || (record.soa_minimum && record.type != 6)) std::abort();
        }
        if (reply->answer_count + reply->authority_count > reply->records.size()) std::abort();
        if (corvane::NegativeAnswerTtl(*reply).value_or(0) > 0x7FFFFFFF) std::abort();
        const corvane::BlockListAnswer answer = corvane::ReadBlockListAnswer(*reply);
        if (answer.keep_for > (answer.listed ? corvane::kMaxKeepListed : corvane::kMaxKeepNotListed)) std::abort();
      }
      break;
    case 1: {
      corvane::IniDocument doc = corvane::IniDocument::Parse(input);
      (void)doc.Read("Server", "Binding_Host_IP");
      break;
    }
    case 2: (void)corvane::ParseInternetDate(input); break;
    case 3:
      try {
        // What decodes encodes back to the same bytes.
        std::string bytes = corvane::Base64Decode(input);
        if (corvane::Base64Decode(corvane::Base64Encode(bytes)) != bytes) std::abort();
      } catch (const corvane::Base64Error&) {
      }
      break;
    case 4: (void)corvane::DecodeEncodedWords(input); break;
    case 5: {
      // No address read from a header may carry a control character into a command.
      std::vector<std::string> unsafe;
      for (const auto& item : corvane::ParseAddressList(input, &unsafe)) {
        if (!corvane::IsSafeCommandLine(item.address)) std::abort();
      }
      break;
    }
  }
  return 0;
}
