/*
 * Turns the text a system gives about a HID interface into IDs or a serial string, using no state
 * beyond the arguments. The uevent parsers cut their view line by line until a key matches, and
 * the ID fields are then consumed one after another from that line. The path parser instead tries
 * each position in turn.
 */
#include "platform/hid/hid_ids.hpp"

#include <cstddef>

namespace qx::platform {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1 to `maxDigits` hexadecimal digits from the front of `text`, up to `stop` (which must
// follow) or the end when `stop` is 0. None when anything else is found.
std::optional<uint32_t> HexField(std::string_view& text, std::size_t maxDigits, char stop) {
  uint32_t value = 0;
  std::size_t digits = 0;
  while (!text.empty() && text.front() != stop) {
    const int digit = HexDigit(text.front());
    // The digit limit also guards the shift below: callers pass 8, which just fills the 32 bits of
    // value.
    if (digit < 0 || ++digits > maxDigits) return std::nullopt;
    value = value << 4 | uint32_t(digit);
    text.remove_prefix(1);
  }
  if (digits == 0) return std::nullopt;
  if (stop != 0) {
    // The text ran out before the stop character, so the field is incomplete.
    if (text.empty()) return std::nullopt;
    text.remove_prefix(1);
  }
  return value;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only text is lowered, so prefix must already be in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Exactly four hexadecimal digits at the front of `text`.
std::optional<uint16_t> FourHex(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  uint16_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    value = uint16_t(value << 4 | digit);
  }
  if (text.size() > 4 && HexDigit(text[4]) >= 0) return std::nullopt;  // more than four
  return value;
}

}  // namespace

std::optional<HidAttributes> IdsFromUevent(std::string_view uevent) {
  static constexpr std::string_view kKey = "HID_ID=";
  while (!uevent.empty()) {
    const std::size_t end = uevent.find('\n');
    std::string_view line = uevent.substr(0, end);
    uevent.remove_prefix(end == std::string_view::npos ? uevent.size() : end + 1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    // Each call moves line past its field and colon, so the order is fixed:
    // "0003:00003F1D:00000C2B" gives 3, 0x3F1D and 0x0C2B.
    const auto bus = HexField(line, 8, ':');
    const auto vendor = HexField(line, 8, ':');
    const auto product = HexField(line, 8, 0);
    // The first HID_ID line decides; a malformed one ends the search.
    if (!bus || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF) {
      return std::nullopt;
    }
    return HidAttributes{uint16_t(*vendor), uint16_t(*product)};
  }
  return std::nullopt;
}

std::string SerialFromUevent(std::string_view uevent) {
  static constexpr std::string_view kKey = "HID_UNIQ=";
  while (!uevent.empty()) {
    const std::size_t end = uevent.find('\n');
    const std::string_view line = uevent.substr(0, end);
    uevent.remove_prefix(end == std::string_view::npos ? uevent.size() : end + 1);
    if (line.substr(0, kKey.size()) == kKey) return std::string(line.substr(kKey.size()));
  }
  return {};
}

std::optional<HidAttributes> IdsFromInterfacePath(std::string_view path) {
  for (std::size_t at = 0; at + 4 <= path.size(); ++at) {
    const std::string_view rest = path.substr(at);
    if (!StartsWithNoCase(rest, "vid_")) continue;
    const auto vendor = FourHex(rest.substr(4));
    // Offset 8 is "vid_" plus four digits, which FourHex has just proved present, so substr cannot
    // throw; "&pid_" adds five, giving 13.
    if (!vendor || !StartsWithNoCase(rest.substr(8), "&pid_")) continue;
    const auto product = FourHex(rest.substr(13));
    // A partial match only moves the search on, so a later "vid_" can still succeed.
    if (!product) continue;
    return HidAttributes{*vendor, *product};
  }
  return std::nullopt;
}

}  // namespace qx::platform
