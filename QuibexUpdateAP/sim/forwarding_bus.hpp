// A HID bus in front of another: every device it opens is the inner bus's, each write handed to a
// hook first (to pace the writes like a real hub, or to hold one at a chosen block). The one
// forwarding device of the demo and the tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid.hpp"

namespace qx::sim {

// Called before each write goes on, on the writing thread; it may block.
using WriteHook = std::function<void(platform::OutputReport report)>;

class ForwardingDevice final : public platform::HidDevice {
 public:
  ForwardingDevice(platform::HidHandle inner, WriteHook beforeWrite)
      : inner_(std::move(inner)), beforeWrite_(std::move(beforeWrite)) {}
  bool GetAttributes(platform::HidAttributes& attrs) override {
    return inner_->GetAttributes(attrs);
  }
  platform::HidStatus Write(platform::OutputReport report) override {
    if (beforeWrite_) beforeWrite_(report);
    return inner_->Write(report);
  }
  platform::HidStatus Read(platform::InputReportBuffer report,
                           std::chrono::milliseconds timeout) override {
    return inner_->Read(report, timeout);
  }

 private:
  platform::HidHandle inner_;
  WriteHook beforeWrite_;
};

class ForwardingBus final : public platform::HidBus {
 public:
  ForwardingBus(std::shared_ptr<platform::HidBus> inner, WriteHook beforeWrite)
      : inner_(std::move(inner)), beforeWrite_(std::move(beforeWrite)) {}
  std::vector<platform::HidInterfaceInfo> Enumerate() override { return inner_->Enumerate(); }
  platform::HidOpenResult Open(const std::string& path) override {
    platform::HidOpenResult opened = inner_->Open(path);
    if (opened.handle) {
      opened.handle = std::make_shared<ForwardingDevice>(std::move(opened.handle), beforeWrite_);
    }
    return opened;
  }
  std::optional<platform::HidInterfaceDetails> Describe(const std::string& path) override {
    return inner_->Describe(path);
  }
  std::shared_ptr<platform::BusChanges> Changes() override { return inner_->Changes(); }

 private:
  std::shared_ptr<platform::HidBus> inner_;
  WriteHook beforeWrite_;
};

}  // namespace qx::sim
