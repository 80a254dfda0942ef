// The presence monitor watches, one pass per thread, whether the device is attached. It sends
// nothing and never looks inside what it reads: a completed read proves the device is there.
#include <algorithm>

#include "device/reports.hpp"
#include "engine/device_io.hpp"
#include "engine/engine.hpp"
#include "engine/rules.hpp"

namespace qx::engine {

uint32_t PresenceMonitorProc(Engine& engine) {
  UpdateContext& ctx = engine.ctx;
  StatusPanel& panel = engine.panel;

  ctx.evPresenceStart.Wait();

  bool present = static_cast<bool>(ctx.hPresenceDev.load());
  bool readFailed = false;
  device::InputReport report;
  while (present) {
    ctx.nMissCount = 0;
    // Tested and replaced in one step: a status reader may show the device's mode between a
    // test here and the change, and Connecting must not cover it (no refresh would follow).
    if (rules::PresenceShowsConnecting(LookAt(engine)) &&
        panel.ReplaceShown(StatusView::Detecting, StatusView::Connecting)) {
      PostEngineEvent(engine, EngineEvent::Refresh);
    }
    if (ReadReport(ctx.hPresenceDev, report) != platform::HidStatus::Ok) {
      readFailed = true;
      // Lost while the device was shown in programming mode: say so at once instead of waiting
      // for the miss count.
      if (rules::PresenceLossShowsDetecting(LookAt(engine))) {
        panel.ShowOnly(StatusView::Detecting);
        panel.SetVersionText(device::NO_VERSION_TEXT);
        PostEngineEvent(engine, EngineEvent::Refresh);
      }
      break;
    }
    platform::Pause(5);
    present = static_cast<bool>(ctx.hPresenceDev.load());
  }

  if (!present) {
    if (ctx.nMissCount > PRESENCE_MISS_LIMIT) {
      panel.ShowOnly(StatusView::Detecting);
      panel.SetVersionText(device::NO_VERSION_TEXT);
      // There is nothing to update. Every other way to Detecting ends in a refresh that
      // disables Update; this one posts none, and a click now would set an update request that
      // keeps the returning device at Detecting.
      panel.EnableUpdate(false);
    }
    ++ctx.nMissCount;
  }

  ctx.hPresenceDev.store(nullptr);
  // The next pass comes when the bus changed, or after the pause. While nothing is there and
  // the bus announces its changes, one wait stands in for the absent passes it spares, up to the
  // one that shows Detecting: they would have found nothing either, and counted. A read that
  // just failed is no sign of a hub that stays: most often it was pulled, and the passes that
  // count its absence must begin after the pause, not after a quiet bus's long wait (which
  // froze the dialog for ten seconds before the count even began).
  const int32_t misses = ctx.nMissCount;
  const uint32_t quietMs = readFailed ? 100
                           : !present && misses <= PRESENCE_MISS_LIMIT
                               ? uint32_t(PRESENCE_MISS_LIMIT + 2 - misses) * 100
                               : BUS_QUIET_MS;
  const uint32_t pauses = WaitForBusChange(engine, 100, quietMs);
  if (!present && pauses > 1 && misses <= PRESENCE_MISS_LIMIT) {
    ctx.nMissCount += int32_t(std::min<uint32_t>(pauses - 1, PRESENCE_MISS_LIMIT + 1 - misses));
  }
  PostEngineEvent(engine, EngineEvent::RestartPresence);
  return 0;
}

}  // namespace qx::engine
