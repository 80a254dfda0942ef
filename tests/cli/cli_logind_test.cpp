// The command line holds off shutdown and sleep while it writes, as the dialog does: logind on a
// private bus that stands in for the system bus, the command line's own inhibitor, and simulated
// hubs seen as the system's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/interrupt.hpp"
#include "cli/sim_lab.hpp"
#include "device/reports.hpp"
#include "platform/system/power.hpp"
#include "platform/system/power_logind.hpp"
#include "res/firmware.hpp"
#include "sim/forwarding_bus.hpp"
#include "support/engine_harness.hpp"
#include "support/fake_logind.hpp"
#include "support/gated_bus.hpp"

namespace qx::cli {
namespace {

using namespace std::chrono_literals;
using test::Hangup;
using test::IterateUntil;

// Standard output as the run writes it, readable from the test's thread while the run goes on.
class SharedText final : public std::streambuf {
 public:
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return c;
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// `count` hubs on the bus the program takes for the system's, every block written to them passing
// `gate` first.
struct SystemRun {
  SystemRun(int count, std::shared_ptr<test::BlockGate> gate)
      : lab(count, {}, res::EmbeddedFirmwareImage(), 1ms) {
    env.version = "9.8.7";
    env.systemBus = [this, gate] {
      return std::make_shared<sim::ForwardingBus>(lab.bus(), [gate](platform::OutputReport r) {
        if (r[4] == device::OP_WRITE_BLOCK) gate->Pass();
      });
    };
    env.systemSleep = [] { return platform::MakeConsoleSleepInhibitor(); };
  }
  // Runs `args` on a thread of its own; the test's thread answers for logind meanwhile.
  std::future<int> Start(std::vector<std::string> args) {
    return std::async(std::launch::async, [this, args] {
      return RunCli(args, CliIo{out, err, false}, env);
    });
  }
  bool Flashed(int k) {
    const std::vector<uint8_t> flash = lab.hub(k).Flash();
    const auto image = res::EmbeddedFirmwareImage();
    return std::equal(image.begin(), image.end(), flash.begin() + sim::SimHub::FLASH_IMAGE_BASE);
  }

  test::ScaledPauses pauses;
  SimLab lab;
  CliEnvironment env;
  SharedText outText;
  std::ostream out{&outText};
  std::ostringstream err;
};

class CliLogind : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearInterrupt();
#if defined(__SANITIZE_THREAD__)
    // GLib's locks are its own (futexes), which ThreadSanitizer cannot see: it reports races
    // inside GLib's D-Bus threads only. The inhibitor's own threads are checked without GLib
    // (BackgroundSleepInhibitor, SharedSleepInhibitor).
    GTEST_SKIP() << "GLib's D-Bus threads under ThreadSanitizer";
#endif
    if (const std::string why = rig_.Start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(rig_.logind().ready());
    logind_ = &rig_.logind();
  }

  test::LogindRig rig_;
  test::FakeLogind* logind_ = nullptr;
};

// Two hubs written at once: logind is asked once, for shutdown as well as sleep, and the process
// keeps its descriptor until the last hub's write has ended, not when the first hub is done.
TEST_F(CliLogind, AnUpdateHoldsOffShutdownUntilTheLastHubIsWritten) {
  auto gate = std::make_shared<test::BlockGate>();
  // One writer stops inside its 30th block or earlier; the other one goes on to the end.
  gate->HoldAt(30);
  SystemRun run(2, gate);
  std::future<int> code = run.Start({"update", "--all", "--json"});

  ASSERT_TRUE(IterateUntil([&] { return gate->Holding() && !logind_->calls.empty(); }))
      << "no hub got to its blocks, or logind was never asked";
  EXPECT_EQ(logind_->calls[0],
            (std::vector<std::string>{"sleep:idle:shutdown", "quibexupdateap-cli",
                                      "Updating the hub's firmware", "block"}));
  const int readEnd = logind_->readEnds_.at(0);
  ASSERT_TRUE(IterateUntil([&] { return Count(run.outText.Text(), "\"updated\"") == 1; }, 60s))
      << "the hub that was not held never finished:\n"
      << run.outText.Text();
  // The first hub is done and has let go of its share; the other is still being written.
  EXPECT_FALSE(IterateUntil([&] { return Hangup(readEnd); }, 300ms))
      << "shutdown was allowed again while a hub was still being written";

  gate->Release();
  ASSERT_TRUE(IterateUntil([&] { return code.wait_for(0s) == std::future_status::ready; }, 60s));
  EXPECT_EQ(code.get(), kExitOk) << run.outText.Text() << run.err.str();
  EXPECT_TRUE(run.Flashed(1));
  EXPECT_TRUE(run.Flashed(2));
  EXPECT_EQ(logind_->calls.size(), 1u) << "one process asks once, however many hubs";
  EXPECT_TRUE(IterateUntil([&] { return Hangup(readEnd); }, 10s))
      << "shutdown still held off after the update ended";
}

// Where logind cannot be asked (no system bus, as in a container) or refuses, the update goes on
// as it would have, and says nothing of it.
TEST_F(CliLogind, WithoutLogindTheUpdateGoesOnSilently) {
  struct Case {
    const char* name;
    bool noBus;
  };
  // The refusal first: the other case takes the private bus away.
  for (const Case& c : {Case{"logind refuses", false}, Case{"no system bus", true}}) {
    SCOPED_TRACE(c.name);
    if (c.noBus) setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qx-no-bus", 1);
    logind_->refuse = !c.noBus;
    const size_t callsBefore = logind_->calls.size();
    SystemRun run(1, std::make_shared<test::BlockGate>());
    std::future<int> code = run.Start({"update", "--quiet"});
    ASSERT_TRUE(IterateUntil([&] { return code.wait_for(0s) == std::future_status::ready; }, 60s));
    EXPECT_EQ(code.get(), kExitOk) << run.outText.Text() << run.err.str();
    EXPECT_TRUE(run.Flashed(1));
    EXPECT_EQ(run.err.str(), "") << "a quiet run told of what only matters to the system";
    EXPECT_EQ(logind_->calls.size(), callsBefore + (c.noBus ? 0 : 1));
  }
}

// A logind that takes the request and never answers must not hold up the program's end: the
// inhibitor lets go of its request at once when it goes away, not after the call's bound.
TEST_F(CliLogind, ALogindThatNeverAnswersDoesNotHoldUpTheEnd) {
  logind_->silent = true;
  std::shared_ptr<platform::SleepInhibitor> inhibitor = platform::MakeConsoleSleepInhibitor();
  ASSERT_NE(inhibitor, nullptr);
  inhibitor->Hold();
  ASSERT_TRUE(IterateUntil([&] { return !logind_->calls.empty(); })) << "logind was never asked";
  std::future<void> gone = std::async(
      std::launch::async, [inhibitor = std::move(inhibitor)]() mutable { inhibitor.reset(); });
  // Half the call's own bound: well above what letting go takes.
  EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(platform::kLogindCallTimeoutMs) / 2),
            std::future_status::ready)
      << "the inhibitor waited for logind's answer before it went away";
}

}  // namespace
}  // namespace qx::cli
