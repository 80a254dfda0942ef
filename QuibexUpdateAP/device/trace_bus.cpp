#include "device/trace_bus.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "device/recording.hpp"
#include "platform/system/files.hpp"

namespace qx::device {

using platform::HidStatus;

namespace {

// The C library's words for errno after a failed write, or a plain statement without them.
std::string ReasonOfLastError() {
  return errno != 0 ? std::string(std::strerror(errno)) : std::string("a write failed");
}

}  // namespace

class HidTrace {
 public:
  explicit HidTrace(std::ofstream out) : out_(std::move(out)) {}
  ~HidTrace() { End("closed"); }

  // One event line, "MILLISECONDS what", written through at once so that a recording survives a
  // program that is killed.
  void Line(const std::string& what) {
    std::lock_guard lock(mutex_);
    LineLocked(what);
  }

  // `write` runs with the lines held back, and its line follows it at once: a report the hub
  // sends in answer, read on another handle meanwhile, is written after the write that caused
  // it, as the replay needs.
  template <class Write>
  HidStatus Writing(const std::string& handle, platform::OutputReport report, Write write) {
    std::lock_guard lock(mutex_);
    const HidStatus status = write();
    // The 40 bytes without their trailing zeros: a command is a few bytes to read.
    std::size_t used = report.size();
    while (used > 0 && report[used - 1] == 0) --used;
    LineLocked("write " + handle + " " + platform::HidStatusName(status) + " " +
               RecordingHex(report.first(std::max<std::size_t>(used, 1))));
    return status;
  }

  // The last line: how the run ended. Once.
  void End(const std::string& how) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    LineLocked("end " + how);
  }

  std::string Error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

  uint64_t NextHandle() {
    std::lock_guard lock(mutex_);
    return ++handles_;
  }

 private:
  void LineLocked(const std::string& what) {
    if (!error_.empty() || (ended_ && what.rfind("end ", 0) != 0)) return;
    const auto since = std::chrono::steady_clock::now() - start_;
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    errno = 0;
    out_ << RecordingTime(us) << ' ' << what << '\n';
    out_.flush();
    // The first line lost is named; the recording stops there, as one with holes would mislead.
    if (!out_) error_ = ReasonOfLastError();
  }

  std::mutex mutex_;
  std::ofstream out_;
  std::string error_;  // why a line could not be written; "" while every one was
  bool ended_ = false;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  uint64_t handles_ = 0;
};

namespace {

class TracingDevice final : public platform::HidDevice {
 public:
  TracingDevice(platform::HidHandle inner, std::shared_ptr<HidTrace> trace, std::string name)
      : inner_(std::move(inner)), trace_(std::move(trace)), name_(std::move(name)) {}
  ~TracingDevice() override { trace_->Line("close " + name_); }

  bool GetAttributes(platform::HidAttributes& attrs) override {
    const bool ok = inner_->GetAttributes(attrs);
    char ids[32];
    std::snprintf(ids, sizeof ids, " Ok %04X:%04X", attrs.vendorId, attrs.productId);
    trace_->Line("attributes " + name_ + (ok ? std::string(ids) : std::string(" failed")));
    return ok;
  }

  HidStatus Write(platform::OutputReport report) override {
    return trace_->Writing(name_, report, [&] { return inner_->Write(report); });
  }

  HidStatus Read(platform::InputReportBuffer report, std::chrono::milliseconds timeout) override {
    const HidStatus status = inner_->Read(report, timeout);
    std::string line = "read " + name_ + " " + platform::HidStatusName(status);
    if (status == HidStatus::Ok) line += " " + RecordingHex(report);
    trace_->Line(line);
    return status;
  }

 private:
  const platform::HidHandle inner_;
  const std::shared_ptr<HidTrace> trace_;
  const std::string name_;
};

class TracingBus final : public platform::HidBus {
 public:
  TracingBus(std::shared_ptr<platform::HidBus> inner, std::shared_ptr<HidTrace> trace)
      : inner_(std::move(inner)), trace_(std::move(trace)) {}

  // Written only when the list changes: discovery runs many times a second while no hub is
  // there. A path seen for the first time is described first (USB strings, report descriptor).
  std::vector<platform::HidInterfaceInfo> Enumerate() override {
    std::vector<platform::HidInterfaceInfo> list = inner_->Enumerate();
    const std::string text = RecordingListText(list);
    std::lock_guard lock(mutex_);
    if (text != lastList_ || !listed_) {
      listed_ = true;
      lastList_ = text;
      for (const auto& info : list) {
        if (described_.insert(info.path).second) {
          trace_->Line("interface " + RecordingInterfaceText(info, inner_->Describe(info.path)));
        }
      }
      trace_->Line("list " + text);
    }
    return list;
  }

  platform::HidOpenResult Open(const std::string& path) override {
    platform::HidOpenResult opened = inner_->Open(path);
    std::string line =
        "open " + RecordingEscape(path) + " " + platform::HidStatusName(opened.status);
    if (!opened.reason.empty()) line += " reason=" + RecordingEscape(opened.reason);
    if (opened.handle) {
      const std::string name = "h" + std::to_string(trace_->NextHandle());
      line += " " + name;
      opened.handle = std::make_shared<TracingDevice>(opened.handle, trace_, name);
    }
    trace_->Line(line);
    return opened;
  }

  std::optional<platform::HidInterfaceDetails> Describe(const std::string& path) override {
    return inner_->Describe(path);
  }
  std::shared_ptr<platform::BusChanges> Changes() override { return inner_->Changes(); }

 private:
  const std::shared_ptr<platform::HidBus> inner_;
  const std::shared_ptr<HidTrace> trace_;
  std::mutex mutex_;
  std::string lastList_;
  bool listed_ = false;
  std::set<std::string> described_;
};

}  // namespace

namespace {

std::shared_ptr<HidTrace> StartTraceAt(const std::filesystem::path& path,
                                       const std::string& version, const std::string& name,
                                       std::string& error) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot write the trace " + name + ": " + ReasonOfLastError();
    return nullptr;
  }
  const std::time_t now = std::time(nullptr);
  char when[32] = "";
  if (const std::tm* utc = std::gmtime(&now)) {
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", utc);
  }
  errno = 0;
  out << "# A recording of a hub: what passed between the program and the hubs.\n"
      << RECORDING_MAGIC << ' ' << RECORDING_VERSION << '\n'
      << "program QuibexUpdateAP " << version << '\n'
      << "system " << RecordingSystemName() << '\n'
      << "started " << when << '\n';
  out.flush();
  // A file that opens may still take nothing (/dev/full, a full disk): known before any report.
  if (!out) {
    error = "cannot write the trace " + name + ": " + ReasonOfLastError();
    return nullptr;
  }
  return std::make_shared<HidTrace>(std::move(out));
}

}  // namespace

std::shared_ptr<HidTrace> StartHidTrace(const std::string& file, const std::string& version,
                                        std::string& error) {
  const std::filesystem::path path(
      std::u8string(reinterpret_cast<const char8_t*>(file.data()), file.size()));
  return StartTraceAt(path, version, file, error);
}

std::string TraceWriteError(HidTrace& trace) { return trace.Error(); }

void EndHidTrace(HidTrace& trace, const std::string& how) { trace.End(how); }

std::shared_ptr<platform::HidBus> MakeTracingBus(std::shared_ptr<platform::HidBus> bus,
                                                 std::shared_ptr<HidTrace> trace) {
  return std::make_shared<TracingBus>(std::move(bus), std::move(trace));
}

std::shared_ptr<platform::HidBus> TraceFromEnvironment(std::shared_ptr<platform::HidBus> bus,
                                                       const std::string& version) {
  // The wide environment on Windows, so that a path in any language opens.
  const std::optional<std::filesystem::path> file =
      platform::PathFromEnvironment(TRACE_ENVIRONMENT_VARIABLE);
  if (!file) return bus;
  const std::filesystem::path& path = *file;
  const std::u8string name = path.u8string();
  std::string error;
  std::shared_ptr<HidTrace> trace =
      StartTraceAt(path, version, std::string(name.begin(), name.end()), error);
  if (!trace) {
    std::fprintf(stderr, "QuibexUpdateAP: %s\n", error.c_str());
    return bus;
  }
  return MakeTracingBus(std::move(bus), std::move(trace));
}

}  // namespace qx::device
