// The domains the office receives mail for ("Accepted_Domains"): entries separated by blanks
// or commas, letter case ignored; an entry with a leading full stop names the subdomains of
// a domain (".example.org" takes "mx.example.org", not "example.org"). A recipient of any
// other domain is another network's, and the gateway does not relay for strangers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class AcceptedDomains {
 public:
  explicit AcceptedDomains(std::string_view list_text);

  // No entry: every domain is taken (an open relay through the exchanger).
  bool Empty() const { return entries_.empty(); }

  // Whether the domain of `address` (after its last at sign) is accepted and its local part
  // names no route onward (no "@", "%" or "!"); always true for an empty list.
  bool AcceptsAddress(std::string_view address) const;

 private:
  std::vector<std::string> entries_;  // lower case, as written
};

// The words that say the list is empty and what that means.
inline constexpr std::string_view kOpenRelayWarning =
    "No accepted domains are named: Corvane takes mail for every domain and the exchanger "
    "may relay it. Name the office's domains in Accepted_Domains.";

}  // namespace corvane
