#include "device/discovery.hpp"

#include <set>

#include "device/reports.hpp"

namespace qx::device {

bool HasHubIds(uint16_t vendorId, uint16_t productId) {
  return vendorId == TARGET_VID && productId == TARGET_PID;
}

bool ListedAsHub(const platform::HidInterfaceInfo& info) {
  return info.ids && HasHubIds(info.ids->vendorId, info.ids->productId);
}

bool IsHubInterface(platform::HidBus& bus, const platform::HidInterfaceInfo& info) {
  if (info.ids) return ListedAsHub(info);
  const platform::HidHandle handle = bus.Open(info.path).handle;
  platform::HidAttributes attrs;
  return handle && handle->GetAttributes(attrs) && HasHubIds(attrs.vendorId, attrs.productId);
}

Probe ProbeInterface(platform::HidBus& bus, const platform::HidInterfaceInfo& info) {
  Probe probe;
  const bool listedAsTarget = ListedAsHub(info);
  if (info.ids && !listedAsTarget) return probe;
  platform::HidOpenResult opened = bus.Open(info.path);
  // Keyboards and mice held by the system, or a hub another process holds without sharing.
  if (!opened.handle) {
    if (listedAsTarget) {
      probe.verdict = Probe::Verdict::Refused;
      probe.status = opened.status;
      probe.reason = opened.reason;
    }
    return probe;
  }
  platform::HidAttributes attrs;
  // A handle not returned closes as it goes out of scope.
  if (!opened.handle->GetAttributes(attrs)) return probe;
  if (HasHubIds(attrs.vendorId, attrs.productId)) {
    probe.verdict = Probe::Verdict::Hub;
    probe.handle = std::move(opened.handle);
  }
  return probe;
}

TargetSearch FindTargetDevice(platform::HidBus& bus) {
  TargetSearch search;
  // A fresh enumeration on every call: nothing is cached, so a device that was removed and
  // attached again (possibly under another path) is found like a new one.
  for (const platform::HidInterfaceInfo& info : bus.Enumerate()) {
    Probe probe = ProbeInterface(bus, info);
    if (probe.verdict == Probe::Verdict::Hub) {
      search.handle = std::move(probe.handle);
      return search;
    }
    if (probe.verdict == Probe::Verdict::Refused) {
      search.refused = probe.status;
      search.refusedPath = info.path;
    }
  }
  return search;
}

std::vector<FoundHub> FindHubs(platform::HidBus& bus) {
  std::vector<FoundHub> hubs;
  std::set<std::string> ports;
  for (const platform::HidInterfaceInfo& info : bus.Enumerate()) {
    const std::string port = info.location.empty() ? "path:" + info.path : info.location;
    if (ports.count(port)) continue;
    const Probe probe = ProbeInterface(bus, info);
    if (probe.verdict == Probe::Verdict::NotHub) continue;
    if (probe.verdict == Probe::Verdict::Hub) {
      hubs.push_back({info, std::nullopt});
    } else {
      hubs.push_back({info, probe.status, probe.reason});
    }
    if (const std::optional<platform::HidInterfaceDetails> details = bus.Describe(info.path)) {
      hubs.back().serial = details->serial;
    }
    ports.insert(port);
  }
  return hubs;
}

}  // namespace qx::device
