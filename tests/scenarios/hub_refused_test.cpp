// The whole program, headless, on a hub that is plugged in but cannot be opened: the user is told
// why, once, and the program connects by itself when the hub opens.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/reports.hpp"
#include "engine/writer_lock.hpp"
#include "res/resource_ids.hpp"
#include "support/engine_harness.hpp"
#include "support/hub_checks.hpp"
#include "ui/texts.hpp"

namespace qx {
namespace {

using engine::StatusView;

std::vector<platform::DialogInput> MessageBoxes(platform::HeadlessDialog& dialog) {
  std::vector<platform::DialogInput> boxes;
  for (const auto& input : dialog.Inputs()) {
    if (input.kind == platform::DialogInput::Kind::Message) boxes.push_back(input);
  }
  return boxes;
}

// Without the rule a user plugs the hub in and sees "Detecting…" for ever, exactly as with no
// hub at all; the message says why, and granting access connects without a restart.
TEST(HubRefused, TellsWhyOnceAndConnectsWhenAccessComes) {
  struct Case {
    const char* name;
    bool denied;  // else another program holds the hub
  };
  for (const Case& c : {Case{"access denied", true}, Case{"held by another program", false}}) {
    SCOPED_TRACE(c.name);
    test::ProgramRun run;
    if (c.denied) {
      run.hub.SetAccessDenied(true);
    } else {
      run.hub.SetHeldExclusively(true);
    }
    run.hub.Attach(run.bus);
    run.Start();
    ASSERT_TRUE(run.dialog->WaitUntil([&] { return !MessageBoxes(*run.dialog).empty(); }));
    // Many more searches go by while the user reads; none brings a second box.
    ASSERT_TRUE(run.WaitForView(StatusView::Detecting));
    const auto boxes = MessageBoxes(*run.dialog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, ui::kHubRefusedTitle);
    EXPECT_EQ(boxes[0].text, ui::HubRefusedText(c.denied ? platform::HidStatus::AccessDenied
                                                         : platform::HidStatus::InUse,
                                                0x0409));

    if (c.denied) {
      run.hub.SetAccessDenied(false);
    } else {
      run.hub.SetHeldExclusively(false);
    }
    ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.VersionText() == u"V01.1"; }));
    ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
    EXPECT_EQ(MessageBoxes(*run.dialog).size(), 1u);
  }
}

// After the box is closed the dialog used to show "Detecting…" for as long as the hub refused,
// as if none were plugged in. The status line says why instead, until the hub opens; and when a
// refusing hub is unplugged, it is "Detecting…" again. The engine's state stays Detecting.
TEST(HubRefused, StatusLineSaysWhyUntilTheHubOpensOrIsUnplugged) {
  const std::u16string detecting = u"Detecting\u2026";
  const std::u16string denied = u"The hub is plugged in, but this user may not open it.";
  const std::u16string inUse = u"The hub is plugged in, but another program is using it.";
  test::ProgramRun run;
  const auto statusText = [&] { return run.dialog->GetControlText(1012); };
  run.hub.SetAccessDenied(true);
  run.hub.Attach(run.bus);
  run.Start();
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return statusText() == denied; })) << "no reason shown";
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting));

  // Unplugged: nothing refuses any more.
  run.hub.Remove();
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return statusText() == detecting; }));
  ASSERT_TRUE(run.WaitForView(StatusView::Detecting));

  // Plugged in again while another program holds it, then freed: the reason follows, and the
  // hub connects.
  run.hub.SetAccessDenied(false);
  run.hub.SetHeldExclusively(true);
  run.hub.Reattach();
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return statusText() == inUse; }));
  run.hub.SetHeldExclusively(false);
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
  EXPECT_EQ(run.Shown(), StatusView::Connecting);
  EXPECT_EQ(statusText(), detecting);
  // The label sits where every status label sits.
  EXPECT_EQ(run.dialog->GetControlRect(1012).x, run.dialog->GetControlRect(1010).x);
}

// A hub that opens, and no hub at all, are not refusals: no box.
TEST(HubRefused, NoBoxForAHubThatOpensOrForNoHub) {
  test::ProgramRun present;
  present.hub.Attach(present.bus);
  present.Start();
  ASSERT_TRUE(present.dialog->WaitUntil([&] { return present.UpdateEnabled(); }));

  test::ProgramRun absent;
  absent.Start();
  ASSERT_TRUE(absent.WaitForView(StatusView::Detecting));

  EXPECT_TRUE(MessageBoxes(*present.dialog).empty());
  EXPECT_TRUE(MessageBoxes(*absent.dialog).empty());
}

// Nothing that changes the hub's mode or flash was received since `from`.
void ExpectNothingChangedTheHub(const test::ProgramRun& run, size_t from) {
  const auto received = run.hub.Record().received;
  for (size_t i = from; i < received.size(); ++i) {
    EXPECT_NE(received[i].opcode(), device::OP_SET_MODE) << "a mode change was asked for";
    EXPECT_NE(received[i].opcode(), device::OP_WRITE_BLOCK) << "a block was written";
  }
}

// Another program's hold on the greeted hub's writer lock, as that program takes it.
struct OtherProgram {
  std::string name;
  std::shared_ptr<void> lock;
};
OtherProgram TakeTheHubAsAnotherProgram(test::ProgramRun& run) {
  OtherProgram other{engine::HubLockName(*run.bus), nullptr};
  EXPECT_FALSE(other.name.empty());
  other.lock = run.locks->Take(other.name).held;
  EXPECT_NE(other.lock, nullptr);
  return other;
}

// Another program is updating the hub (it holds the hub's writer lock): a click writes nothing,
// the user is told so in the dialog's language, and Update stays disabled until the other
// program is done; then one click updates the hub.
TEST(HubBusy, ClickWritesNothingAndUpdateWaitsUntilTheOtherProgramIsDone) {
  test::ProgramRun run;
  run.StartGreeted();
  OtherProgram held = TakeTheHubAsAnotherProgram(run);
  const std::string name = held.name;
  std::shared_ptr<void> other = std::move(held.lock);
  ASSERT_NE(other, nullptr);

  const size_t before = run.hub.Record().received.size();
  run.ClickUpdate();
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return !MessageBoxes(*run.dialog).empty(); }));
  const auto boxes = MessageBoxes(*run.dialog);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, ui::LoadResourceString(res::IDS_HUB_BUSY, 0x0409).value());
  EXPECT_FALSE(run.UpdateEnabled());
  EXPECT_EQ(run.program->engine().ctx.bUpdateRequested.load(), 0);
  // The other program's traffic reaches this program's reader too, which offers Update on every
  // normal-mode report it reads.
  run.program->engine().panel.EnableUpdate(true);
  EXPECT_FALSE(run.UpdateEnabled()) << run.dialog->DescribeChanges();
  ExpectNothingChangedTheHub(run, before);

  other.reset();
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Success));
  EXPECT_TRUE(run.hub.FlashHoldsExpectedImage()) << test::DescribeReceived(run.hub.Record());
  // The update has ended: the lock is free for the next program.
  EXPECT_TRUE(run.dialog->WaitUntil([&] { return !run.locks->IsTaken(name); }));
}

// Another program is in the middle of its own update: its request put the hub into programming
// mode and its blocks (of another image) are in the flash. This program's reader hears the hub's
// announcement too and shows ProgMode; a click then writes nothing. The other program ends without
// finishing (its lock goes with it) and leaves the hub in programming mode: Update is offered
// again, and one click writes this program's image over the other's and ends updated.
TEST(HubBusy, ProgrammingModeFromAnotherProgramEndsUpdatedOnceItsLockIsFree) {
  test::ProgramRun run;
  run.StartGreeted();
  OtherProgram held = TakeTheHubAsAnotherProgram(run);
  const std::string name = held.name;
  std::shared_ptr<void> other = std::move(held.lock);
  ASSERT_NE(other, nullptr);

  // The other program, on a handle of its own.
  platform::HidHandle otherHandle = run.bus->Open(run.hub.Path()).handle;
  ASSERT_NE(otherHandle, nullptr);
  const device::CommandReport enter(device::OP_SET_MODE, 1, device::MODE_PROGRAMMING);
  ASSERT_EQ(otherHandle->Write(enter.span()), platform::HidStatus::Ok);
  ASSERT_TRUE(run.WaitForView(StatusView::ProgMode));
  const std::vector<uint8_t> otherImage(64 * 32, 0x5A);
  device::BlockReport block;
  block.Prepare();
  for (uint32_t k = 0; k < 64; ++k) {
    block.SetBlock(otherImage, k);
    ASSERT_EQ(otherHandle->Write(block.span()), platform::HidStatus::Ok);
  }
  ASSERT_TRUE(run.hub.WaitUntil([](const sim::HubRecord& r) { return r.blocksStored >= 64; },
                                std::chrono::seconds(10)));

  const size_t modeRequests = run.hub.Record().Count(device::OP_SET_MODE);
  run.ClickUpdate();
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return !MessageBoxes(*run.dialog).empty(); }));
  EXPECT_FALSE(run.UpdateEnabled());

  otherHandle.reset();
  other.reset();
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
  EXPECT_EQ(run.hub.Record().Count(device::OP_SET_MODE), modeRequests)
      << "this program asked for a mode while the other one held the hub";
  EXPECT_EQ(run.hub.Record().Count(device::OP_WRITE_BLOCK), 64u)
      << "this program wrote while the other one held the hub";
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Success));
  EXPECT_TRUE(run.hub.FlashHoldsExpectedImage()) << test::DescribeReceived(run.hub.Record());
  EXPECT_EQ(run.hub.Mode(), device::MODE_NORMAL);
}

// A click that lands while the hub is off the bus: the hub re-enumerates after a mode change,
// and the mode change may be another program's, whose lock is then held for the hub's port
// while no hub is listed there. The click runs on the UI thread as the user's would, right
// after the hub left and before the engine could take Update back.
void ClickWhileOffTheBus(test::ProgramRun& run) {
  engine::Engine& engine = run.program->engine();
  engine.ui.Run([&] { engine::OnUpdateClicked(engine); });
}

// The other program's enter-programming command sent the hub off the bus: no hub is listed, but
// its lock is held for the hub's port. The click is told busy and sends nothing; the hub comes
// back in programming mode (the other program's), and this program neither releases its writer
// nor asks for a mode, until the other program is done.
TEST(HubBusy, AClickWhileTheHubReenumeratesUnderAnotherProgramsLockSendsNothing) {
  test::ProgramRun run;
  run.StartGreeted();
  OtherProgram held = TakeTheHubAsAnotherProgram(run);
  const std::string name = held.name;
  std::shared_ptr<void> other = std::move(held.lock);
  ASSERT_NE(other, nullptr);
  const size_t before = run.hub.Record().received.size();

  run.hub.Remove();
  ASSERT_TRUE(run.hub.WaitAttached(false, std::chrono::seconds(10)));
  ClickWhileOffTheBus(run);
  // The request went ahead unlocked when it is set.
  EXPECT_EQ(run.program->engine().ctx.bUpdateRequested.load(), 0);
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return !MessageBoxes(*run.dialog).empty(); }))
      << "the click was not told busy";
  EXPECT_EQ(MessageBoxes(*run.dialog)[0].text,
            ui::LoadResourceString(res::IDS_HUB_BUSY, 0x0409).value());

  // Back under a new path, in the other program's programming mode; its reports reach this
  // program's readers too.
  run.hub.SetMode(device::MODE_PROGRAMMING);
  run.hub.Reattach(/*newPath=*/true);
  ASSERT_TRUE(run.WaitForView(StatusView::ProgMode));
  EXPECT_FALSE(run.UpdateEnabled());
  ExpectNothingChangedTheHub(run, before);

  other.reset();
  ASSERT_TRUE(run.dialog->WaitUntil([&] { return run.UpdateEnabled(); }));
  ExpectNothingChangedTheHub(run, before);
  run.ClickUpdate();
  ASSERT_TRUE(run.WaitForView(StatusView::Success));
  EXPECT_TRUE(run.hub.FlashHoldsExpectedImage()) << test::DescribeReceived(run.hub.Record());
}

// A click while no hub is listed and nobody holds its lock waits, Update taken back, for the hub
// to be listed again; then it takes its turn: with the lock free it goes ahead under this
// program's lock, with the lock taken meanwhile (another program started during the
// re-enumeration) it is busy and sends nothing.
TEST(HubBusy, AClickWhileNoHubIsListedWaitsForTheHubAndItsLock) {
  for (const bool takenMeanwhile : {false, true}) {
    SCOPED_TRACE(takenMeanwhile ? "taken while the hub was away" : "free when the hub came back");
    test::ProgramRun run;
    run.StartGreeted();
    const std::string name = engine::HubLockName(*run.bus);
    ASSERT_FALSE(name.empty());
    const size_t before = run.hub.Record().received.size();

    run.hub.Remove();
    ASSERT_TRUE(run.hub.WaitAttached(false, std::chrono::seconds(10)));
    ClickWhileOffTheBus(run);
    EXPECT_FALSE(run.UpdateEnabled());
    EXPECT_EQ(run.program->engine().ctx.bUpdateRequested.load(), 0)
        << "the request went ahead without the hub's lock";
    EXPECT_FALSE(run.locks->IsTaken(name)) << "a lock was taken for a hub that is not listed";
    std::shared_ptr<void> other;
    if (takenMeanwhile) other = run.locks->Take(name).held;

    run.hub.Reattach(/*newPath=*/true);
    if (takenMeanwhile) {
      ASSERT_TRUE(run.dialog->WaitUntil([&] { return !MessageBoxes(*run.dialog).empty(); }))
          << "the click was not told busy; " << run.dialog->DescribeChanges();
      ASSERT_TRUE(run.dialog->WaitUntil(
          [&] { return run.Shown() == StatusView::Connecting && run.VersionText() == u"V01.1"; }));
      EXPECT_FALSE(run.UpdateEnabled());
      ExpectNothingChangedTheHub(run, before);
      EXPECT_EQ(run.program->engine().ctx.bUpdateRequested.load(), 0);
    } else {
      // Programming mode comes only once this program holds the lock.
      ASSERT_TRUE(run.dialog->WaitUntil([&] {
        return run.Shown() == StatusView::Updating || run.Shown() == StatusView::Success;
      })) << run.dialog->DescribeChanges();
      if (run.Shown() == StatusView::Updating) {
        EXPECT_TRUE(run.locks->IsTaken(name));
      }
      ASSERT_TRUE(run.WaitForView(StatusView::Success));
      EXPECT_TRUE(run.hub.FlashHoldsExpectedImage()) << test::DescribeReceived(run.hub.Record());
      EXPECT_TRUE(MessageBoxes(*run.dialog).empty());
    }
  }
}

}  // namespace
}  // namespace qx
