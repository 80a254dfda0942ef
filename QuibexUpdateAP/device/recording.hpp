// A hub recording: what passed between the program and the hubs, in a text a person can read and
// the replay bus (sim/replay_bus.hpp) can play back. docs/recording.md describes it; in short:
//
//   qx-recording 1
//   program QuibexUpdateAP 1.0.0.1
//   system linux
//   started 2026-12-18T10:48:06Z
//   0.000 interface /dev/hidraw3 location=1-2 ids=3F1D:0C2B serial=QX0042 descriptor=0601FF...
//   0.010 list /dev/hidraw3@1-2=3F1D:0C2B
//   0.120 open /dev/hidraw3 Ok h1
//   0.150 write h1 Ok 414F41330D
//   0.400 read h2 Ok 000000008C000001
//   9.000 close h1
//   4210.500 end exit 0
//
// One line per event: milliseconds since the start, the event, its arguments. Bytes are hex
// digits without spaces; a written report's trailing zero bytes are left out (it is always 40
// bytes long). A line that begins with '#' is a comment. The first line names the format's
// version: a recording of another version is refused with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid/hid.hpp"

namespace qx::device {

inline constexpr int RECORDING_VERSION = 1;
inline constexpr std::string_view RECORDING_MAGIC = "qx-recording";

// One interface as the recording describes it: how it was listed and what the system told about
// it without opening it.
struct RecordedInterface {
  std::string path;
  std::string location;
  std::optional<platform::HidAttributes> ids;
  platform::HidInterfaceDetails details;
};

enum class RecordedKind : uint8_t { Interface, List, Open, Attributes, Write, Read, Close, End };

struct RecordedEvent {
  RecordedKind kind = RecordedKind::End;
  int64_t us = 0;    // since the start
  int line = 0;      // in the file, from 1
  std::string text;  // the line as it stands, for messages
  // List: the interfaces listed, in order (path, location, ids).
  std::vector<platform::HidInterfaceInfo> listed;
  // Interface: what it says about its path.
  RecordedInterface interface;
  // Open: the path; Open with a handle, Write, Read, Close, Attributes: the handle's name.
  std::string path;
  std::string handle;
  platform::HidStatus status = platform::HidStatus::Ok;
  std::string reason;  // Open: why it was refused, when the system said
  // Write: the 40 bytes; Read: the 8 bytes (Ok only).
  std::vector<uint8_t> bytes;
  platform::HidAttributes attributes;  // Attributes, Ok only
  std::string how;                     // End: how the run ended
};

struct Recording {
  int version = 0;
  std::string program;
  std::string system;
  std::string started;
  std::vector<RecordedEvent> events;
};

// Parses a recording. Nothing: `error` says why, with the line ("line 7: ...").
std::optional<Recording> ParseRecording(std::string_view text, std::string& error);

// The pieces of a line, shared by the writer and the parser.
std::string RecordingHex(std::span<const uint8_t> bytes);
// A value with no space in it: '%', spaces, control bytes and '=' become %XX.
std::string RecordingEscape(std::string_view value);
std::string RecordingTime(int64_t us);
// The interface line's arguments (after "interface ").
std::string RecordingInterfaceText(const platform::HidInterfaceInfo& info,
                                   const std::optional<platform::HidInterfaceDetails>& details);
// The list line's arguments: each interface as path@location=VVVV:PPPP, or "none".
std::string RecordingListText(const std::vector<platform::HidInterfaceInfo>& list);

// The system the program was built for, for a recording's header.
const char* RecordingSystemName();

}  // namespace qx::device
