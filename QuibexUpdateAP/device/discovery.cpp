#include "device/discovery.hpp"

#include <set>

#include "device/reports.hpp"

namespace qx::device {

Probe ProbeInterface(platform::HidBus& bus, const platform::HidInterfaceInfo& info) {
  Probe probe;
  const bool listedAsTarget =
      info.ids && info.ids->vendorId == TARGET_VID && info.ids->productId == TARGET_PID;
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
  if (attrs.vendorId == TARGET_VID && attrs.productId == TARGET_PID) {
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

platform::HidHandle OpenTargetDevice(platform::HidBus& bus) { return FindTargetDevice(bus).handle; }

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
