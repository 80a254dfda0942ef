#include "engine/rules.hpp"

#include "engine/context.hpp"

namespace qx::engine {

EngineLook LookAt(Engine& engine) {
  EngineLook look;
  look.shown = engine.panel.Shown();
  look.updateOffered = engine.panel.IsUpdateEnabled();
  look.requestWaiting = engine.ctx.bUpdateRequested == 1;
  look.readerEnded = engine.ctx.bStatusEnded == 1;
  look.readerOffered = engine.ctx.bReaderOffered == 1;
  return look;
}

namespace rules {
namespace {

bool ShownIsOneOf(const EngineLook& look, std::initializer_list<StatusView> views) {
  for (const StatusView view : views) {
    if (look.shown == view) return true;
  }
  return false;
}

// Connecting is shown while the hub is there but its mode is not known yet, and a refresh then
// takes Update back until a status reader hears normal mode. The presence monitor's refresh as
// the hub appears often comes just after the reader has offered Update: its mode query only
// brings the reader the same answer again, on which it offers Update once more. Taking Update
// back until then would flicker it, and lose a click that falls in between.
bool ReaderKeepsOffer(const EngineLook& look) {
  return look.shown == StatusView::Connecting && !look.readerEnded && look.readerOffered;
}

}  // namespace

bool HubHeard(const EngineLook& look) {
  return ShownIsOneOf(look, {StatusView::Connecting, StatusView::ProgMode});
}

bool ClickMayGo(const EngineLook& look) { return look.updateOffered && HubHeard(look); }

ClickStart HowClickStarts(const EngineLook& look) {
  if (look.shown == StatusView::ProgMode) return ClickStart::WriteNow;
  if (look.shown == StatusView::Failed) return ClickStart::RetryFromFailed;
  return ClickStart::AskForProgMode;
}

bool RequestWaitsForProgMode(const EngineLook& look) {
  return look.requestWaiting && !look.updateOffered &&
         !ShownIsOneOf(look, {StatusView::Failed, StatusView::Invalid});
}

bool FailedStays(const EngineLook& look) { return look.shown == StatusView::Failed; }

bool ReaderGreets(const EngineLook& look) { return look.shown != StatusView::Success; }

bool ReaderReleasesWriter(const EngineLook& look) {
  return look.requestWaiting && !look.updateOffered && look.shown != StatusView::Failed;
}

bool ReaderLossShowsDetecting(const EngineLook& look) {
  return ShownIsOneOf(look, {StatusView::Success, StatusView::Connecting});
}

RefreshOffer OfferOnRefresh(const EngineLook& look) {
  if (look.shown == StatusView::ProgMode) return RefreshOffer::Offer;
  if (ShownIsOneOf(look, {StatusView::Success, StatusView::Failed}) || ReaderKeepsOffer(look)) {
    return RefreshOffer::Keep;
  }
  return RefreshOffer::TakeBack;
}

bool RefreshStartsReader(const EngineLook& look) {
  return look.readerEnded &&
         !ShownIsOneOf(look, {StatusView::Failed, StatusView::ProgMode, StatusView::Updating});
}

bool RestartedWriterOffers(const EngineLook& look) { return look.shown == StatusView::Failed; }

bool FreedLockOffers(const EngineLook& look) {
  return !look.requestWaiting && ShownIsOneOf(look, {StatusView::Connecting, StatusView::ProgMode,
                                                     StatusView::Success, StatusView::Failed});
}

bool PresenceShowsConnecting(const EngineLook& look) {
  return look.shown == StatusView::Detecting && !look.requestWaiting;
}

bool PresenceLossShowsDetecting(const EngineLook& look) {
  return look.shown == StatusView::ProgMode;
}

bool UpdateUnderWay(const EngineLook& look) { return look.shown == StatusView::Updating; }

}  // namespace rules
}  // namespace qx::engine
