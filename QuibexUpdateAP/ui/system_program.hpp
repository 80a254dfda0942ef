// The dialog program on the system as it is installed: the system's HID bus (traced when
// QUIBEXUPDATEAP_TRACE names a file) and the system's writer locks, shared by every program of
// every user. The GTK and Win32 programs and the virtual machine's headless engine all take it
// from here, so that what the tests run on the real kernel is what ships.
#pragma once

#include <memory>

#include "engine/ports.hpp"
#include "platform/hid/hid.hpp"

namespace qx::ui {

struct SystemProgram {
  std::shared_ptr<platform::HidBus> bus;
  engine::SystemPorts ports;
};

// `sleep` and `taskbar` are the front end's, made for its dialog (either may be null);
// `traceName` names the program in a trace.
SystemProgram AssembleSystemProgram(std::shared_ptr<platform::SleepInhibitor> sleep,
                                    std::shared_ptr<platform::TaskbarProgress> taskbar,
                                    const char* traceName);

}  // namespace qx::ui
