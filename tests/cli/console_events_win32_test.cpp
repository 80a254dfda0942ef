// The console's events under wine, delivered as the system delivers them: the registered handler
// called on a thread of its own. Only Ctrl-C and Ctrl-Break can be sent to a console for real
// (GenerateConsoleCtrlEvent); closing the window, logging off and shutting down cannot.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/interrupt.hpp"
#include "cli/sim_lab.hpp"
#include "platform/system/console_win32.hpp"
#include "platform/system/win32.hpp"
#include "res/firmware.hpp"
#include "support/engine_harness.hpp"

namespace qx::cli {
namespace {

using namespace std::chrono_literals;

class ConsoleEvents : public ::testing::Test {
 protected:
  void SetUp() override { ClearInterrupt(); }
  void TearDown() override { ClearInterrupt(); }

  test::ScaledPauses pauses;
};

// Ctrl-C and Ctrl-Break: the interrupt, and the process goes on.
TEST_F(ConsoleEvents, CtrlCAndCtrlBreakRaiseTheInterruptAndReturnAtOnce) {
  for (const unsigned long event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(event);
    ClearInterrupt();
    EXPECT_EQ(platform::HandleConsoleEvent(event, ConsoleHooks()), TRUE);
    EXPECT_TRUE(InterruptRequested());
  }
}

// The console window closes, the user logs off or the system shuts down in the middle of a write.
// The system ends the process as soon as the handler returns, so the handler raises the interrupt
// and returns (TRUE, handled) only once the command has ended: the write finishes and the hub
// holds the whole image.
TEST_F(ConsoleEvents, CloseLogoffAndShutdownHoldTheEndOffUntilTheWriteHasEnded) {
  struct Case {
    const char* name;
    unsigned long event;
  };
  for (const Case& c : {Case{"close", CTRL_CLOSE_EVENT}, Case{"logoff", CTRL_LOGOFF_EVENT},
                        Case{"shutdown", CTRL_SHUTDOWN_EVENT}}) {
    SCOPED_TRACE(c.name);
    ClearInterrupt();
    std::promise<std::shared_ptr<SimLab>> labReady;
    std::ostringstream out, err;
    CliEnvironment env;
    env.onSimulation = [&](std::shared_ptr<SimLab> lab) { labReady.set_value(lab); };
    auto run = std::async(std::launch::async, [&] {
      return RunCli(std::vector<std::string>{"update", "--simulate", "1", "--sim-report-ms", "1"},
                    CliIo{out, err, false}, env);
    });
    auto labFuture = labReady.get_future();
    ASSERT_EQ(labFuture.wait_for(10s), std::future_status::ready);
    std::shared_ptr<SimLab> lab = labFuture.get();
    ASSERT_TRUE(
        lab->hub(1).WaitUntil([](const sim::HubRecord& r) { return r.blocksStored >= 20; }, 10s))
        << "the write never got going";

    auto handled = std::async(
        std::launch::async, [&] { return platform::HandleConsoleEvent(c.event, ConsoleHooks()); });
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the program never ended";
    EXPECT_TRUE(InterruptRequested());
    EXPECT_EQ(handled.wait_for(0s), std::future_status::timeout)
        << "the handler returned before the program had ended: the system would have ended the "
           "process in the middle of the write";
    EXPECT_EQ(run.get(), kExitOk) << out.str() << err.str();
    EXPECT_NE(err.str().find("stopping once the write has ended"), std::string::npos) << err.str();
    const std::vector<uint8_t> flash = lab->hub(1).Flash();
    const auto image = res::EmbeddedFirmwareImage();
    EXPECT_TRUE(
        std::equal(image.begin(), image.end(), flash.begin() + sim::SimHub::FLASH_IMAGE_BASE));

    // What the program does just before it ends itself.
    RunEnded();
    ASSERT_EQ(handled.wait_for(10s), std::future_status::ready) << "the handler never returned";
    EXPECT_EQ(handled.get(), TRUE);
  }
}

}  // namespace
}  // namespace qx::cli
