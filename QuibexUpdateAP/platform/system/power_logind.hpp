// What both logind inhibitors ask for: the dialog's (power_linux.cpp, through GIO) and the command
// line's (power_console_linux.cpp, through sd-bus). No D-Bus library here: each client spells the
// call in its own.
#pragma once

namespace qx::platform {

// logind gives up on an answer after 25 s by default; a request still open after this long is
// abandoned (nobody waits for it either way).
inline constexpr int kLogindCallTimeoutMs = 5000;

// org.freedesktop.login1.Manager.Inhibit's arguments but `who`: Inhibit(what, who, why, mode).
// "block": sleep, power-off and reboot wait until the descriptor logind answers with is closed;
// "sleep:idle" covers suspending on request and on idle alike, "shutdown" powering off and
// rebooting: a hub whose host goes down in the middle of the blocks is left with half an image.
inline constexpr const char* kLogindInhibitWhat = "sleep:idle:shutdown";
inline constexpr const char* kLogindInhibitWhy = "Updating the hub's firmware";
inline constexpr const char* kLogindInhibitMode = "block";

}  // namespace qx::platform
