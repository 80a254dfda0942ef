// A HID bus that plays a recorded hub (device/recording.hpp): it lists the interfaces as the
// recording listed them, answers the program's opens with the recorded outcomes and its reads
// with what the hub sent, as long as the program writes what the recording wrote. Where the
// program departs from the recording, the replay stops (every read and write ends with Gone,
// nothing is listed) and Departure() tells the difference.
//
// Which orders may vary, since the engine's workers run side by side:
//   - Handles are bound in the order of their opens, per path: the program's third successful
//     open of a path is the recording's third.
//   - Queries (mode, version, result, and the auxiliary command) change nothing on the hub, and
//     how often and on which handle the workers send them depends on how the threads ran (the
//     start-up sends the version query only to a hub that is there already): the program may
//     send one the recording sent on any handle, more often or fewer times than recorded.
//   - Per handle, the order of commands (every other write: programming mode, blocks) is held:
//     each must be the next one recorded on that handle, with the same bytes, and must not come
//     before a report that the recording read on that handle before it.
//   - Across handles the order of writes is free, but a recorded read (and a change of the list)
//     is answered only once the program has made as many commands as the recording had made
//     before it, and no sooner than the recording's time after the last of them (on the
//     engine's scaled clock, platform::Scaled).
//   - Reads that ended with Timeout in the recording are the program's own bound, not the hub's
//     words: they are passed over. A read the recording has nothing more for waits (a silent
//     hub) until its bound, or for ever.
//   - Opens of a path that is not listed fail with Gone, as on any bus. An open beyond the
//     recorded ones gets a handle on which the hub says nothing.
// When the run has ended, Finish() names a recorded command the program never made.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/recording.hpp"
#include "platform/hid/hid.hpp"

namespace qx::sim {

struct ReplayCore;

class ReplayBus final : public platform::HidBus {
 public:
  explicit ReplayBus(device::Recording recording);
  ~ReplayBus() override;
  ReplayBus(const ReplayBus&) = delete;
  ReplayBus& operator=(const ReplayBus&) = delete;

  std::vector<platform::HidInterfaceInfo> Enumerate() override;
  platform::HidOpenResult Open(const std::string& path) override;
  std::optional<platform::HidInterfaceDetails> Describe(const std::string& path) override;

  // "" while the program keeps to the recording; otherwise the first departing event, both
  // sides, and the events the recording had before it.
  std::string Departure() const;
  // The run has ended: a recorded write that the program never made is a departure too. Ends
  // every read still waiting. Returns Departure().
  std::string Finish();
  // How the recording says its run ended ("exit 0"), "" when it does not say.
  std::string RecordedEnd() const;

 private:
  std::shared_ptr<ReplayCore> core_;
};

// Reads and parses a recording file (UTF-8 path). Null with `error` set when it cannot be read
// or is not a recording this program reads.
std::shared_ptr<ReplayBus> LoadReplay(const std::string& file, std::string& error);

}  // namespace qx::sim
