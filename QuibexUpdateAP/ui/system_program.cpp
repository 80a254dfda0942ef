/*
 * Wraps the system's HID bus for tracing, then bundles it with the front end's sleep and taskbar
 * objects and the hub locks.
 */
#include "ui/system_program.hpp"

#include "device/trace_bus.hpp"
#include "platform/system/hub_lock.hpp"

namespace qx::ui {

SystemProgram AssembleSystemProgram(std::shared_ptr<platform::SleepInhibitor> sleep,
                                    std::shared_ptr<platform::TaskbarProgress> taskbar,
                                    const char* traceName) {
  SystemProgram program;
  program.bus = device::TraceFromEnvironment(platform::MakeSystemHidBus(), traceName);
  // Filled by position: sleep, taskbar, locks.
  program.ports = {std::move(sleep), std::move(taskbar), platform::MakeSystemHubLocks()};
  return program;
}

}  // namespace qx::ui
