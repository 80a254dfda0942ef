// The engine's decisions, each a named rule over one look at what the engine shows and the flags
// its workers share. The workers and the UI thread's handlers take a look where they decide and
// ask these; the rules themselves read nothing, so that a table can hold every one of them.
//
// A look is one reading of each, not a frozen moment: a worker that must not be overtaken between
// the look and its change (a click landing in between) looks and changes in one step on the UI
// thread, where clicks and refreshes are handled.
#pragma once

#include "engine/status_view.hpp"

namespace qx::engine {

struct Engine;

struct EngineLook {
  StatusView shown = StatusView::None;  // the view shown, None while none is
  bool updateOffered = false;           // the Update button is enabled
  bool requestWaiting = false;          // an Update click waits for a writer (bUpdateRequested)
  bool readerEnded = false;             // no status reader runs (bStatusEnded)
  bool readerOffered = false;           // the running reader offered Update (bReaderOffered)
};

// Reads each of them once, from any thread.
EngineLook LookAt(Engine& engine);

namespace rules {

// The hub is heard: connected with its mode known, or in programming mode.
bool HubHeard(const EngineLook& look);
// An Update click may be pressed now (as the command line presses it): offered, on a hub heard.
bool ClickMayGo(const EngineLook& look);

// What an Update click that holds the hub's lock does with its request.
enum class ClickStart {
  WriteNow,         // programming mode already: the writer goes at once
  RetryFromFailed,  // after a failed pass: a new reader, then the enter-programming command
  AskForProgMode,   // the enter-programming command; the status reader releases the writer
};
ClickStart HowClickStarts(const EngineLook& look);

// A click asked for programming mode and waits for the hub to report it: Update is taken back,
// and neither Failed nor Invalid has ended the request.
bool RequestWaitsForProgMode(const EngineLook& look);
// Failed stays until the user acts: no reader or monitor shows another view over it.
bool FailedStays(const EngineLook& look);
// The status reader hears normal mode: it greets the hub (Connecting, its version asked for)
// unless Success is shown, which the verifier's version report follows.
bool ReaderGreets(const EngineLook& look);
// The status reader hears programming mode (having shown it): the request waiting is handed to
// the writer.
bool ReaderReleasesWriter(const EngineLook& look);
// The status reader lost the hub while it was shown connected, or updated: Detecting.
bool ReaderLossShowsDetecting(const EngineLook& look);

// A refresh's change to the Update button: at most one, never off and on again.
enum class RefreshOffer { Offer, TakeBack, Keep };
RefreshOffer OfferOnRefresh(const EngineLook& look);
// A refresh starts the next status reader: the last one ended, and no update is under way (the
// reader ends on purpose in programming mode; one started then would take the update's reports
// for its own).
bool RefreshStartsReader(const EngineLook& look);
// The writer restarted after a failed pass offers Update again ("please execute again?").
bool RestartedWriterOffers(const EngineLook& look);

// Another program's lock on the hub went away: Update is offered again where the hub was ready
// for it.
bool FreedLockOffers(const EngineLook& look);

// The presence monitor finds the hub while Detecting is shown and no request waits: Connecting.
bool PresenceShowsConnecting(const EngineLook& look);
// The presence monitor lost the hub while it was shown in programming mode: Detecting at once.
bool PresenceLossShowsDetecting(const EngineLook& look);

// Blocks are being written, or the hub is asked to confirm them.
bool UpdateUnderWay(const EngineLook& look);

}  // namespace rules
}  // namespace qx::engine
