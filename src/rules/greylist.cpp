#include "rules/greylist.h"

namespace corvane {

Greylist::Greylist(std::string file, const SettingsModel& settings, const NameStamps& stamps,
                   BlockList& block_list, Model& model, BackgroundListSaver::OnError on_save_error)
    : settings_(settings),
      stamps_(stamps),
      block_list_(block_list),
      model_(model),
      list_(model, {ModelItem::Grey_liste, ModelItem::LEDDisplay2, ModelItem::StatusBar1}, true, std::move(file),
            on_save_error ? on_save_error : [](const std::string&) {}) {}

std::string Greylist::Key(const std::string& recipient, const std::string& client_ip,
                          const std::string& sender) {
  return recipient + " - " + client_ip + " - " + sender;
}

namespace {

// The domain of an address (after its first at sign), in lower case.
std::string DomainOf(std::string_view address) {
  std::size_t at = address.find('@');
  std::string domain(at == std::string_view::npos ? std::string_view() : address.substr(at + 1));
  for (char& c : domain) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return domain;
}

}  // namespace

bool Greylist::DifferentDomainIn(const DisplayList& list, const std::string& client_ip,
                                 const std::string& sender) const {
  // A bounce (the empty sender) names no domain: it never counts as another one, neither
  // as the sender asked about nor as the sender of a key.
  if (!settings_.Bool(Setting::Different_IPS) || sender.empty()) return false;
  const std::string domain = DomainOf(sender);
  for (const std::string& entry : list.Lines()) {
    // "recipient - client IP - sender": the fields themselves are compared, the client IP
    // exactly and the domain ignoring letter case, never a part of the line, so no
    // recipient address can name another client.
    std::size_t sender_at = entry.rfind(" - ");
    if (sender_at == std::string::npos || sender_at == 0) continue;
    std::size_t ip_at = entry.rfind(" - ", sender_at - 1);
    if (ip_at == std::string::npos) continue;
    std::string_view ip = std::string_view(entry).substr(ip_at + 3, sender_at - ip_at - 3);
    std::string_view key_sender = std::string_view(entry).substr(sender_at + 3);
    if (key_sender.empty() || ip != client_ip) continue;
    if (DomainOf(key_sender) != domain) return true;
  }
  return false;
}

bool Greylist::HasDifferentDomain(const std::string& client_ip, const std::string& sender) {
  return list_.Locked([&](GuardedList::Unit& unit) { return DifferentDomainIn(unit.list, client_ip, sender); });
}

GreylistVerdict Greylist::GreylistRecipient(const std::string& recipient, const std::string& client_ip,
                                            const std::string& sender) {
  return list_.Locked([&](GuardedList::Unit& unit) {
    if (DifferentDomainIn(unit.list, client_ip, sender)) {
      block_list_.AddSpamIp(client_ip, stamps_.Now());  // lock order: grey list, then block list
      return GreylistVerdict::kDifferentDomain;
    }
    std::string key = Key(recipient, client_ip, sender);
    if (unit.list.Find(key) >= 0) return GreylistVerdict::kKnown;
    unit.list.Add(key);
    unit.Changed();  // a failed save is the saver's to report; the key stays in memory
    unit.Count(static_cast<long>(unit.list.Count()));
    unit.Status("Last Grey List Action: " + stamps_.Now() + " -> " + client_ip + " - " + recipient);
    return GreylistVerdict::kFirstContact;
  });
}

void Greylist::RemoveGreylistKey(const std::string& key) {
  list_.Locked([&](GuardedList::Unit& unit) {
    long index = unit.list.Find(key);
    if (index < 0) return;
    unit.list.Delete(static_cast<std::size_t>(index));
    unit.Changed(false);  // reaches the file with the next save
    unit.Count(static_cast<long>(unit.list.Count()));
  });
}

void Greylist::BitBtn4Click() {
  list_.Locked([](GuardedList::Unit& unit) {
    unit.list.Clear();
    unit.Count(0);
    unit.Changed(false);
  });
  list_.Save();  // a failure reaches the operator; the label keeps its old text
  std::lock_guard lock(label_mutex_);
  label_ = "Last Grey List clearing: " + stamps_.Now();
  model_.TextChanged(ModelItem::Label2, label_);
}

void Greylist::Load() {
  list_.Load();
  list_.Locked([](GuardedList::Unit& unit) { unit.Count(static_cast<long>(unit.list.Count())); });
}

std::string Greylist::ClearingLabel() const {
  std::lock_guard lock(label_mutex_);
  return label_;
}

}  // namespace corvane
