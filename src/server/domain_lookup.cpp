/*
 * Reads the DNS server from the settings at each call, so a changed setting counts from the next
 * lookup; settings and cancel signal are held by reference and must outlive the object.
 */
#include "server/domain_lookup.h"

#include <chrono>

#include "platform/host_address.h"

namespace corvane {

DomainLookup::DomainLookup(const SettingsModel& settings, unsigned port, const CancelSignal& cancel)
    : settings_(settings), port_(port), cancel_(cancel) {}

std::string DomainLookup::Resolve(const std::string& name) const {
  return ResolveHostAddress(settings_.Text(Setting::kDnsServer), name,
                            {port_, std::chrono::milliseconds(5000), &cancel_});
}

}  // namespace corvane
