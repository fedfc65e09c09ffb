#include "rules/greylist.h"

#include "rules/list_file.h"

namespace corvane {

Greylist::Greylist(std::string file, const SettingsModel& settings, const NameStamps& stamps,
                   BlockList& block_list, ModelObserver* observer)
    : file_(std::move(file)),
      settings_(settings),
      stamps_(stamps),
      block_list_(block_list),
      observer_(observer),
      list_(ModelItem::Grey_liste, true, observer) {}

std::string Greylist::Key(const std::string& recipient, const std::string& client_ip,
                          const std::string& sender) {
  return recipient + " - " + client_ip + " - " + sender;
}

void Greylist::SetCounter() {
  if (observer_) observer_->CounterChanged(ModelItem::LEDDisplay2, static_cast<long>(list_.Count()));
}

bool Greylist::HasDifferentDomain(const std::string& client_ip, const std::string& sender) const {
  if (!settings_.Bool(Setting::Different_IPS)) return false;
  std::size_t at = sender.find('@');
  std::string domain = at == std::string::npos ? std::string() : sender.substr(at + 1);
  std::lock_guard lock(mutex_);
  for (const std::string& entry : list_.Lines()) {
    if (entry.find(client_ip) != std::string::npos && entry.find(domain) == std::string::npos) return true;
  }
  return false;
}

TIdRCPToReply Greylist::GreylistRecipient(const std::string& recipient, const std::string& client_ip,
                                          const std::string& sender) {
  if (HasDifferentDomain(client_ip, sender)) {
    block_list_.AddSpamIp(client_ip, stamps_.Now());
    return rtBlockedIP;
  }
  std::string key = Key(recipient, client_ip, sender);
  std::lock_guard lock(mutex_);
  if (list_.Find(key) >= 0) return rtAccept;
  list_.Add(key);
  try {
    SaveListFile(file_, list_.Lines());
  } catch (const std::exception&) {
    // The key stays in memory; the next save writes it.
  }
  SetCounter();
  status_ = "Last Grey List Action: " + stamps_.Now() + " -> " + client_ip + " - " + recipient;
  if (observer_) observer_->TextChanged(ModelItem::StatusBar1, status_);
  return rtGreylist;
}

void Greylist::RemoveGreylistKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  long index = list_.Find(key);
  if (index < 0) return;
  list_.Delete(static_cast<std::size_t>(index));
  SetCounter();
}

void Greylist::BitBtn4Click() {
  std::lock_guard lock(mutex_);
  list_.Clear();
  SetCounter();
  SaveListFile(file_, list_.Lines());
  label_ = "Last Grey List clearing: " + stamps_.Now();
  if (observer_) observer_->TextChanged(ModelItem::Label2, label_);
}

void Greylist::Load() {
  std::lock_guard lock(mutex_);
  list_.Clear();
  if (auto lines = LoadListFile(file_)) {
    for (const auto& line : *lines) list_.Add(line);
  }
  SetCounter();
}

std::vector<std::string> Greylist::Entries() const {
  std::lock_guard lock(mutex_);
  return list_.Lines();
}

std::string Greylist::StatusLine() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string Greylist::ClearingLabel() const {
  std::lock_guard lock(mutex_);
  return label_;
}

}  // namespace corvane
