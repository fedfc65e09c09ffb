/*
 * Splits the setting's text once into lower-case entries, which AcceptsAddress then compares with
 * the domain of each recipient.
 */
#include "rules/accepted_domains.h"

namespace corvane {

namespace {
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
}  // namespace

AcceptedDomains::AcceptedDomains(std::string_view list_text) {
  std::size_t pos = 0;
  while (pos < list_text.size()) {
    // Separators in a row are skipped together, so "a.org, ;b.org" gives two entries and none is
    // empty; AcceptsAddress relies on that when it calls entry.front().
    std::size_t start = list_text.find_first_not_of(" \t,;", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = list_text.find_first_of(" \t,;", start);
    if (end == std::string_view::npos) end = list_text.size();
    std::string entry = AsciiLower(list_text.substr(start, end - start));
    // A lone "." names no domain and is dropped; a list of nothing else counts as empty.
    if (entry != ".") entries_.push_back(std::move(entry));
    pos = end;
  }
}

bool AcceptedDomains::AcceptsAddress(std::string_view address) const {
  if (entries_.empty()) return true;
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  // "user%elsewhere@office", "elsewhere!user@office", "\"user@elsewhere\"@office": routes
  // an exchanger may follow out of the office. Nobody outside may ask for them.
  if (address.substr(0, at).find_first_of("@%!") != std::string_view::npos) return false;
  std::string domain = AsciiLower(address.substr(at + 1));
  if (domain.ends_with('.')) domain.pop_back();  // the root's dot names the same domain
  if (domain.empty()) return false;
  for (const std::string& entry : entries_) {
    if (entry.front() == '.') {
      // The entry keeps its leading stop, so ".example.org" does not take "badexample.org".
      if (domain.size() > entry.size() && domain.ends_with(entry)) return true;
    } else if (domain == entry) {
      return true;
    }
  }
  return false;
}

}  // namespace corvane
