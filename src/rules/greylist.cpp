#include "rules/greylist.h"

namespace corvane {

Greylist::Greylist(std::string file, const SettingsModel& settings, const NameStamps& stamps,
                   BlockList& block_list, ModelObserver* observer, BackgroundListSaver::OnError on_save_error)
    : file_(std::move(file)),
      settings_(settings),
      stamps_(stamps),
      block_list_(block_list),
      observer_(observer),
      list_(ModelItem::Grey_liste, true, observer),
      writer_(file_),
      saver_(writer_, [this] { return Snapshot(); }, std::move(on_save_error)) {}

std::string Greylist::Key(const std::string& recipient, const std::string& client_ip,
                          const std::string& sender) {
  return recipient + " - " + client_ip + " - " + sender;
}

void Greylist::SetCounter() {
  if (observer_) observer_->CounterChanged(ModelItem::LEDDisplay2, static_cast<long>(list_.Count()));
}

ListSnapshot Greylist::Snapshot() {
  std::lock_guard lock(mutex_);
  return TakeSnapshot(version_, list_.Lines());
}

bool Greylist::HasDifferentDomainLocked(const std::string& client_ip, const std::string& sender) const {
  if (!settings_.Bool(Setting::Different_IPS)) return false;
  std::size_t at = sender.find('@');
  std::string domain = at == std::string::npos ? std::string() : sender.substr(at + 1);
  for (const std::string& entry : list_.Lines()) {
    if (entry.find(client_ip) != std::string::npos && entry.find(domain) == std::string::npos) return true;
  }
  return false;
}

bool Greylist::HasDifferentDomain(const std::string& client_ip, const std::string& sender) const {
  std::lock_guard lock(mutex_);
  return HasDifferentDomainLocked(client_ip, sender);
}

TIdRCPToReply Greylist::GreylistRecipient(const std::string& recipient, const std::string& client_ip,
                                          const std::string& sender) {
  std::lock_guard lock(mutex_);
  if (HasDifferentDomainLocked(client_ip, sender)) {
    block_list_.AddSpamIp(client_ip, stamps_.Now());  // lock order: grey list, then block list
    return rtBlockedIP;
  }
  std::string key = Key(recipient, client_ip, sender);
  if (list_.Find(key) >= 0) return rtAccept;
  list_.Add(key);
  ++version_;
  saver_.Changed();  // a failed save is the saver's to report; the key stays in memory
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
  ++version_;  // reaches the file with the next save
  SetCounter();
}

void Greylist::BitBtn4Click() {
  ListSnapshot empty;
  {
    std::lock_guard lock(mutex_);
    list_.Clear();
    SetCounter();
    empty.version = ++version_;
  }
  writer_.Write(empty);  // a failure reaches the operator; the label keeps its old text
  std::lock_guard lock(mutex_);
  label_ = "Last Grey List clearing: " + stamps_.Now();
  if (observer_) observer_->TextChanged(ModelItem::Label2, label_);
}

void Greylist::Load() {
  std::optional<std::vector<std::string>> lines = LoadListFile(file_);
  std::lock_guard lock(mutex_);
  list_.Assign(lines ? std::move(*lines) : std::vector<std::string>{});
  ++version_;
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
