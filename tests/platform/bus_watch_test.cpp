// The bus's announcements: the waits on them, the Linux messages that count as a change of a
// hidraw node, and the Linux watch over a directory standing in for /dev.
#include "platform/hid/bus_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/hid/bus_watch_linux.hpp"
#endif

namespace qx::platform {
namespace {

using namespace std::chrono_literals;

TEST(BusChanges, AWaitEndsOnAnAnnouncementOrItsBound) {
  BusChanges changes;
  EXPECT_FALSE(changes.Active());
  changes.SetActive(true);
  const uint64_t seen = changes.Count();
  EXPECT_FALSE(changes.WaitPast(seen, 1ms)) << "nothing announced: the bound ends it";

  // A waiter on another thread wakes on the announcement, long before its bound.
  const auto start = std::chrono::steady_clock::now();
  std::thread announcer([&] { changes.Announce(); });
  EXPECT_TRUE(changes.WaitPast(seen, 60s));
  announcer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(changes.Count(), seen + 1);
  // A change from before the wait ends it at once.
  EXPECT_TRUE(changes.WaitPast(seen, 60s));

  // A watch that stops counts as a change: who waits on it looks again, and on its bound after.
  const uint64_t before = changes.Count();
  changes.SetActive(false);
  EXPECT_FALSE(changes.Active());
  EXPECT_TRUE(changes.WaitPast(before, 60s));
}

#ifdef __linux__
using namespace hidraw;

std::vector<uint8_t> Strings(const std::vector<std::string>& items) {
  std::vector<uint8_t> bytes;
  for (const std::string& item : items) {
    bytes.insert(bytes.end(), item.begin(), item.end());
    bytes.push_back(0);
  }
  return bytes;
}

// udev's header in front of its properties: "libudev", a zero, magic, header size, properties
// offset and length (host order), four filter words.
std::vector<uint8_t> UdevMessage(const std::vector<std::string>& items, uint32_t offset = 40,
                                 int64_t length = -1) {
  const std::vector<uint8_t> properties = Strings(items);
  std::vector<uint8_t> bytes(40, 0);
  std::memcpy(bytes.data(), "libudev", 8);
  const uint32_t magic = 0xcafe1dea;
  const uint32_t headerSize = 40;
  const uint32_t propertiesLength = length < 0 ? uint32_t(properties.size()) : uint32_t(length);
  std::memcpy(&bytes[8], &magic, 4);
  std::memcpy(&bytes[12], &headerSize, 4);
  std::memcpy(&bytes[16], &offset, 4);
  std::memcpy(&bytes[20], &propertiesLength, 4);
  bytes.insert(bytes.end(), properties.begin(), properties.end());
  return bytes;
}

TEST(HidrawWatchMessages, WhichUeventsAreAboutAHidrawNode) {
  const std::string devpath =
      "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:3F1D:0C2B.0001";
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    bool hidraw;
  };
  const Case cases[] = {
      {"the kernel adds a hidraw node",
       Strings({"add@" + devpath + "/hidraw/hidraw3", "ACTION=add",
                "DEVPATH=" + devpath + "/hidraw/hidraw3", "SUBSYSTEM=hidraw", "MAJOR=241",
                "MINOR=3", "DEVNAME=hidraw3", "SEQNUM=4711"}),
       true},
      {"the kernel removes one, last string without its zero",
       [&] {
         auto bytes = Strings(
             {"remove@" + devpath + "/hidraw/hidraw3", "ACTION=remove", "SUBSYSTEM=hidraw"});
         bytes.pop_back();
         return bytes;
       }(),
       true},
      {"the kernel's HID device itself", Strings({"add@" + devpath, "ACTION=add", "SUBSYSTEM=hid"}),
       false},
      {"a similar subsystem name", Strings({"ACTION=add", "SUBSYSTEM=hidraw2"}), false},
      {"the subsystem only in the kernel's first string", Strings({"add@SUBSYSTEM=hidraw"}), false},
      {"udev has set up a hidraw node",
       UdevMessage({"ACTION=add", "DEVNAME=/dev/hidraw3", "SUBSYSTEM=hidraw", "TAGS=:uaccess:"}),
       true},
      {"udev changes one (a trigger after a new rule)",
       UdevMessage({"ACTION=change", "SUBSYSTEM=hidraw"}), true},
      {"udev's input device", UdevMessage({"ACTION=add", "SUBSYSTEM=input"}), false},
      {"udev's properties past the message's end", UdevMessage({"SUBSYSTEM=hidraw"}, 40, 4000),
       false},
      {"udev's properties inside its header", UdevMessage({"SUBSYSTEM=hidraw"}, 8), false},
      {"udev's header cut short",
       [] {
         auto bytes = UdevMessage({"SUBSYSTEM=hidraw"});
         bytes.resize(20);
         return bytes;
       }(),
       false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UeventIsHidraw(c.message), c.hidraw) << c.what;
  }
}

TEST(HidrawWatchMessages, HidrawNodeNames) {
  EXPECT_TRUE(IsHidrawNodeName("hidraw0"));
  EXPECT_TRUE(IsHidrawNodeName("hidraw12"));
  EXPECT_FALSE(IsHidrawNodeName("hidraw"));
  EXPECT_FALSE(IsHidrawNodeName("hidraw1.tmp"));
  EXPECT_FALSE(IsHidrawNodeName("ttyS0"));
}

// A directory standing in for /dev: hidraw entries that come, change their permissions and go
// are announced, other entries are not, and a directory that goes stops the watch.
TEST(HidrawWatch, AnnouncesTheHidrawEntriesOfADirectory) {
  char pattern[] = "/tmp/qx_bus_watch.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  HidrawWatch watch({0, dir});
  BusChanges& changes = *watch.changes();
  ASSERT_TRUE(changes.Active());

  const auto touch = [&](const std::string& name) {
    const int fd = open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  };
  // Each step: what is done, then whether it must be announced. A step that must not is
  // followed by one that must, and the count shows whether the first one was.
  uint64_t seen = changes.Count();
  touch("ttyS9");
  touch("hidraw7");
  ASSERT_TRUE(changes.WaitPast(seen, 30s)) << "a hidraw node arrived";
  EXPECT_EQ(changes.Count(), seen + 1) << "the other entry was not announced";

  seen = changes.Count();
  ASSERT_EQ(chmod((dir + "/hidraw7").c_str(), 0666), 0);
  ASSERT_TRUE(changes.WaitPast(seen, 30s)) << "its permissions changed";

  seen = changes.Count();
  ASSERT_EQ(unlink((dir + "/hidraw7").c_str()), 0);
  ASSERT_TRUE(changes.WaitPast(seen, 30s)) << "it went";

  seen = changes.Count();
  ASSERT_EQ(unlink((dir + "/ttyS9").c_str()), 0);
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  ASSERT_TRUE(changes.WaitPast(seen, 30s));
  for (int i = 0; i < 3000 && changes.Active(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(changes.Active()) << "nothing more can come from a directory that is gone";
}

TEST(HidrawWatch, WithoutAnySourceNothingIsAnnounced) {
  HidrawWatch watch({0, "/nonexistent/qx"});
  EXPECT_FALSE(watch.changes()->Active());
}

#endif

}  // namespace
}  // namespace qx::platform
