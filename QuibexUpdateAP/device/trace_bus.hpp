// A trace of everything that passes between the program and the hubs, for a hub owner to send
// us after a failed update: a hub recording (device/recording.hpp), which the replay bus plays
// back. It holds nothing but what the hub and the program said, and what the system tells about
// the hub's interface (its USB strings and report descriptor).
#pragma once

#include <memory>
#include <string>

#include "platform/hid/hid.hpp"

namespace qx::device {

class HidTrace;

// Starts a trace in `file` (UTF-8 path, replaced if it exists) and writes its first line: null,
// with `error` set and the reason in it, when the file cannot be opened or takes nothing.
std::shared_ptr<HidTrace> StartHidTrace(const std::string& file, const std::string& version,
                                        std::string& error);

// Why a line of `trace` could not be written, "" while every one was. The trace ends at the first
// line lost.
std::string TraceWriteError(HidTrace& trace);

// Writes the recording's last line, how the run ended ("exit 0"); later lines are dropped. A
// trace that is never ended says "closed" when it goes.
void EndHidTrace(HidTrace& trace, const std::string& how);

// `bus` with every open, read and write written to `trace` as well.
std::shared_ptr<platform::HidBus> MakeTracingBus(std::shared_ptr<platform::HidBus> bus,
                                                 std::shared_ptr<HidTrace> trace);

// The environment variable that makes the dialog program trace.
inline constexpr const char* TRACE_ENVIRONMENT_VARIABLE = "QUIBEXUPDATEAP_TRACE";

// The dialog program's bus: traced into the file the environment variable names, if it names
// one that can be written; `bus` as it is otherwise.
std::shared_ptr<platform::HidBus> TraceFromEnvironment(std::shared_ptr<platform::HidBus> bus,
                                                       const std::string& version);

}  // namespace qx::device
