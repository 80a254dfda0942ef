// What the system states about a HID interface before it is opened: the uevent text of a
// hidraw node and the interface path that SetupAPI gives.
#include "platform/hid/hid_ids.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace qx::platform {
namespace {

// Checks table by table how vendor and product IDs, and the serial, are read from text alone, with
// no device opened. Each ID table pairs an input with the IDs expected from it, or with nullopt
// where the text must be rejected; kHub is the pair that the well-formed hub rows share. Many
// rejected rows are a hub row with one detail changed, so a parser that is too lenient would
// return kHub and fail.
constexpr HidAttributes kHub{0x3F1D, 0x0C2B};

TEST(HidIds, FromUevent) {
  struct Case {
    const char* what;
    const char* uevent;
    std::optional<HidAttributes> ids;
  };
  // HID_ID holds bus, vendor and product as hexadecimal fields: 0003:00003F1D:00000C2B gives
  // vendor 0x3F1D and product 0x0C2B, and the bus is not part of the result. The vendor 00013F1D
  // must be refused, since cutting it to 16 bits would give 0x3F1D and pass for the hub. The
  // nine-digit 000003F1D is refused for its length, although its value would fit.
  const Case cases[] = {
      {"the hub over USB",
       "DRIVER=hid-generic\nHID_ID=0003:00003F1D:00000C2B\nHID_NAME=Android AOA/OTG HUB\n"
       "HID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=\nMODALIAS=hid:b0003g0001v00003F1Dp00000C2B\n",
       kHub},
      {"another device", "HID_ID=0003:0000046D:0000C52B\n", HidAttributes{0x046D, 0xC52B}},
      {"lower-case digits, no newline at the end", "HID_ID=0003:00003f1d:00000c2b", kHub},
      // The node's HIDIOCGRAWINFO reports the same IDs whatever the bus, so every bus counts.
      {"Bluetooth", "HID_ID=0005:00003F1D:00000C2B\n", kHub},
      {"virtual (uhid)", "HID_ID=0006:00003F1D:00000C2B\n", kHub},
      {"the first HID_ID line counts",
       "HID_ID=0003:00003F1D:00000C2B\nHID_ID=0003:00000001:00000002\n", kHub},
      {"no HID_ID line", "DRIVER=hid-generic\nHID_NAME=x\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"a key that merely ends in HID_ID", "XHID_ID=0003:00003F1D:00000C2B\n", std::nullopt},
      {"two fields", "HID_ID=0003:00003F1D\n", std::nullopt},
      {"four fields", "HID_ID=0003:00003F1D:00000C2B:0001\n", std::nullopt},
      {"not hexadecimal", "HID_ID=0003:00003G1D:00000C2B\n", std::nullopt},
      {"empty field", "HID_ID=0003::00000C2B\n", std::nullopt},
      {"spaces", "HID_ID=0003: 00003F1D:00000C2B\n", std::nullopt},
      {"vendor wider than 16 bits", "HID_ID=0003:00013F1D:00000C2B\n", std::nullopt},
      {"field longer than 8 digits", "HID_ID=0003:000003F1D:00000C2B\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty optional equals only another empty one, so a parser that returned zero IDs for bad
    // text would fail the nullopt rows too.
    EXPECT_EQ(IdsFromUevent(c.uevent), c.ids);
  }
}

// The serial string the HID driver copied: a line of its own, taken whole (a serial may hold
// spaces and '='), and none where the line is missing or empty.
TEST(HidIds, SerialFromUevent) {
  // "A B=C" shows that only the first '=' separates key from value. The XHID_UNIQ row shows that
  // the key must start its line, not merely appear in it.
  const std::pair<const char*, const char*> cases[] = {
      {"HID_ID=0003:00003F1D:00000C2B\nHID_UNIQ=QX0001\nMODALIAS=hid:b0003\n", "QX0001"},
      {"HID_UNIQ=A B=C", "A B=C"},
      {"HID_NAME=x\nHID_UNIQ=\n", ""},
      {"HID_NAME=x\n", ""},
      {"XHID_UNIQ=QX0001\n", ""},
  };
  for (const auto& [uevent, serial] : cases) EXPECT_EQ(SerialFromUevent(uevent), serial) << uevent;
}

TEST(HidIds, FromInterfacePath) {
  struct Case {
    const char* what;
    const char* path;
    std::optional<HidAttributes> ids;
  };
  // The IDs must be exactly four hexadecimal digits after vid_ and pid_, in either letter case;
  // what follows, such as &MI_01 or &col01, does not matter. Taking the first four digits of
  // vid_3f1d0 would wrongly yield the hub. The path may also end right after the product's last
  // digit, with no separator.
  const Case cases[] = {
      {"the hub",
       R"(\\?\hid#vid_3f1d&pid_0c2b#7&2d3e1a0b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       kHub},
      {"upper case, one interface of several",
       R"(\\?\HID#VID_3F1D&PID_0C2B&MI_01#8&1f2e3d4c&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})",
       kHub},
      {"a collection", R"(\\?\hid#vid_046d&pid_c52b&mi_02&col01#9&2a&0&0000#{4d1e55b2})",
       HidAttributes{0x046D, 0xC52B}},
      {"wine's virtual keyboard", R"(\\?\hid#vid_845e&pid_0001#0&0000&0&0#{4d1e55b2})",
       HidAttributes{0x845E, 0x0001}},
      {"Bluetooth names its IDs otherwise",
       R"(\\?\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002046d_pid&b00d#a&1&0&0000#{4d1e55b2})",
       std::nullopt},
      {"no IDs at all", R"(\\?\hid#converteddevice&col01#1&2d595ca7&0&0000#{4d1e55b2})",
       std::nullopt},
      {"three digits", R"(\\?\hid#vid_3f1&pid_0c2b#1)", std::nullopt},
      {"five digits", R"(\\?\hid#vid_3f1d0&pid_0c2b#1)", std::nullopt},
      {"product cut off", R"(\\?\hid#vid_3f1d&pid_0c2)", std::nullopt},
      {"product at the very end", R"(\\?\hid#vid_3f1d&pid_0c2b)", kHub},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IdsFromInterfacePath(c.path), c.ids);
  }
}

}  // namespace
}  // namespace qx::platform
