// The engine's decisions as a table: for each situation the engine can be in, what every rule
// answers. A change to a rule shows here as the rows it changes.
#include "engine/rules.hpp"

#include <gtest/gtest.h>

namespace qx::engine {
namespace {

using rules::ClickStart;
using rules::RefreshOffer;
using V = StatusView;

struct Row {
  const char* situation;
  EngineLook look;
  bool clickMayGo;
  ClickStart clickStarts;
  bool requestWaits;
  bool readerReleases;
  RefreshOffer onRefresh;
  bool refreshStartsReader;
  bool presenceConnects;
  bool freedLockOffers;
};

// look: {shown, updateOffered, requestWaiting, readerEnded, readerOffered}
const Row kRows[] = {
    {"start-up, nothing attached",
     {V::Detecting, false, false, true, false},
     false,
     ClickStart::AskForProgMode,
     false,
     false,
     RefreshOffer::TakeBack,
     true,
     true,
     false},
    {"hub found, mode not heard yet",
     {V::Connecting, false, false, false, false},
     false,
     ClickStart::AskForProgMode,
     false,
     false,
     RefreshOffer::TakeBack,
     false,
     false,
     true},
    {"reader heard normal mode and offered Update",
     {V::Connecting, true, false, false, true},
     true,
     ClickStart::AskForProgMode,
     false,
     false,
     RefreshOffer::Keep,
     false,
     false,
     true},
    {"a reader's retry cycle after the offering reader ended",
     {V::Connecting, true, false, true, true},
     true,
     ClickStart::AskForProgMode,
     false,
     false,
     RefreshOffer::TakeBack,
     true,
     false,
     true},
    {"clicked: waiting for programming mode",
     {V::Connecting, false, true, false, true},
     false,
     ClickStart::AskForProgMode,
     true,
     true,
     RefreshOffer::Keep,
     false,
     false,
     false},
    {"clicked, the hub off the bus changing mode",
     {V::Detecting, false, true, true, false},
     false,
     ClickStart::AskForProgMode,
     true,
     true,
     RefreshOffer::TakeBack,
     true,
     false,
     false},
    {"reader heard programming mode before any click",
     {V::ProgMode, true, false, true, false},
     true,
     ClickStart::WriteNow,
     false,
     false,
     RefreshOffer::Offer,
     false,
     false,
     true},
    {"reader heard programming mode for the waiting click",
     {V::ProgMode, false, true, true, false},
     false,
     ClickStart::WriteNow,
     true,
     true,
     RefreshOffer::Offer,
     false,
     false,
     false},
    {"writing",
     {V::Updating, false, false, true, false},
     false,
     ClickStart::AskForProgMode,
     false,
     false,
     RefreshOffer::TakeBack,
     false,
     false,
     false},
    {"confirmed",
     {V::Success, true, false, true, false},
     false,
     ClickStart::AskForProgMode,
     false,
     false,
     RefreshOffer::Keep,
     true,
     false,
     true},
    {"a pass failed, Update offered again",
     {V::Failed, true, false, true, false},
     false,
     ClickStart::RetryFromFailed,
     false,
     false,
     RefreshOffer::Keep,
     false,
     false,
     true},
    {"a click on Failed whose request a late report would release",
     {V::Failed, false, true, true, false},
     false,
     ClickStart::RetryFromFailed,
     false,
     false,
     RefreshOffer::Keep,
     false,
     false,
     false},
    {"the image refused",
     {V::Invalid, false, true, true, false},
     false,
     ClickStart::AskForProgMode,
     false,
     true,
     RefreshOffer::TakeBack,
     true,
     false,
     false},
};

TEST(EngineRules, AnswerEverySituationAsTheTableSays) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.situation);
    EXPECT_EQ(rules::ClickMayGo(row.look), row.clickMayGo);
    EXPECT_EQ(rules::HowClickStarts(row.look), row.clickStarts);
    EXPECT_EQ(rules::RequestWaitsForProgMode(row.look), row.requestWaits);
    EXPECT_EQ(rules::ReaderReleasesWriter(row.look), row.readerReleases);
    EXPECT_EQ(rules::OfferOnRefresh(row.look), row.onRefresh);
    EXPECT_EQ(rules::RefreshStartsReader(row.look), row.refreshStartsReader);
    EXPECT_EQ(rules::PresenceShowsConnecting(row.look), row.presenceConnects);
    EXPECT_EQ(rules::FreedLockOffers(row.look), row.freedLockOffers);
  }
}

// What no situation may come to, whatever the flags: two writing passes, or a view over Failed.
TEST(EngineRules, NeverReleaseAWriterOrCoverFailedAgainstTheUser) {
  for (const V shown : ALL_STATUS_VIEWS) {
    for (int flags = 0; flags < 16; ++flags) {
      const EngineLook look{shown, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0,
                            (flags & 8) != 0};
      SCOPED_TRACE(std::string(StatusViewName(shown)) + " flags " + std::to_string(flags));
      // A writer goes only for a request that waits, never while Update is offered (a click
      // would release a second one) nor over Failed.
      if (rules::ReaderReleasesWriter(look)) {
        EXPECT_TRUE(look.requestWaiting);
        EXPECT_FALSE(look.updateOffered);
        EXPECT_NE(shown, V::Failed);
      }
      // A reader never starts alongside an update, nor over Failed.
      if (rules::RefreshStartsReader(look)) {
        EXPECT_NE(shown, V::Updating);
        EXPECT_NE(shown, V::ProgMode);
        EXPECT_NE(shown, V::Failed);
      }
      // Failed is never replaced by Connecting from the presence monitor, and a waiting request
      // keeps the hub's view as it is.
      if (rules::PresenceShowsConnecting(look)) {
        EXPECT_EQ(shown, V::Detecting);
        EXPECT_FALSE(look.requestWaiting);
      }
      if (rules::ClickMayGo(look)) {
        EXPECT_TRUE(rules::HubHeard(look));
      }
    }
  }
}

}  // namespace
}  // namespace qx::engine
