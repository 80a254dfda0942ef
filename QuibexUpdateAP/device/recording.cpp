/*
 * Reads recording text into events and builds the pieces of text that such lines are made of.
 * ParseRecording takes the lines in order: the version line, then header lines, then events, each
 * split and checked by ParseEvent into one RecordedEvent. The first bad line ends the parse, with
 * its number in `error`. Reader and writer must change together: Unescape undoes RecordingEscape,
 * ParseHex undoes RecordingHex, and ParseTime undoes RecordingTime.
 */
#include "device/recording.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/system/os_name.hpp"

namespace qx::device {

using platform::HidStatus;

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Empty text succeeds with no bytes. When a bad digit makes it fail, `bytes` keeps what was read
// before that digit, so callers use it only after true.
bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text. In "a%4" the '%' is at 1 and 3 >= 3 refuses it; in
    // "%41" 2 < 3 passes and gives 'A'.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

// The words are views into `line`, so they are valid only as long as its text is. A run of spaces
// separates like a single one, and spaces at either end give no empty word.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

// Goes through HidStatusName instead of a second table of names, so the spelling read is the one
// written. A status left out of this list would be refused as unknown.
std::optional<HidStatus> StatusNamed(std::string_view name) {
  for (const HidStatus status :
       {HidStatus::Ok, HidStatus::Timeout, HidStatus::Gone, HidStatus::AccessDenied,
        HidStatus::InUse, HidStatus::NoHandle, HidStatus::Other, HidStatus::Unsupported}) {
    if (name == platform::HidStatusName(status)) return status;
  }
  return std::nullopt;
}

std::optional<platform::HidAttributes> ParseIds(std::string_view text) {
  // Nine characters with the colon at 4 leave four digits on each side, so each ParseHex gives
  // exactly two bytes and the indexing below stays in range. "3F1D:0C2B" gives 0x3F1D and 0x0C2B.
  if (text.size() != 9 || text[4] != ':') return std::nullopt;
  std::vector<uint8_t> vendor, product;
  if (!ParseHex(text.substr(0, 4), vendor) || !ParseHex(text.substr(5), product)) {
    return std::nullopt;
  }
  return platform::HidAttributes{static_cast<uint16_t>(vendor[0] << 8 | vendor[1]),
                                 static_cast<uint16_t>(product[0] << 8 | product[1])};
}

std::string IdsText(const platform::HidAttributes& ids) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", ids.vendorId, ids.productId);
  return text;
}

// Milliseconds with up to three decimals, as the writer gives them.
std::optional<int64_t> ParseTime(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view part = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  // Twelve digits at most keep ms * 1000 below 10^15, far inside int64_t.
  if (whole.empty() || whole.size() > 12 || part.size() > 3) return std::nullopt;
  int64_t ms = 0;
  const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), ms);
  // from_chars stops quietly at the first character it cannot use, hence the test of `end`; it
  // also takes a minus sign, hence the test of `ms`.
  if (ec != std::errc() || end != whole.data() + whole.size() || ms < 0) return std::nullopt;
  int64_t us = ms * 1000;
  // The first decimal is worth 100 microseconds, the next 10, the last 1. "0.12" gives 100 + 20 =
  // 120, the same as "0.120".
  int64_t scale = 100;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    us += (c - '0') * scale;
    scale /= 10;
  }
  return us;
}

bool ValidHandle(std::string_view name) {
  if (name.size() < 2 || name.size() > 12 || name[0] != 'h') return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// One event line; "" when it is sound, the reason otherwise.
std::string ParseEvent(std::string_view line, RecordedEvent& event) {
  const std::vector<std::string_view> w = Words(line);
  if (w.size() < 2) return "an event needs a time and a name";
  const std::optional<int64_t> us = ParseTime(w[0]);
  if (!us) return "\"" + std::string(w[0]) + "\" is not a time in milliseconds";
  event.us = *us;
  const std::string_view kind = w[1];
  const std::size_t n = w.size();
  // A missing word and an unknown name both give nothing, so callers need no length check of their
  // own before asking.
  auto status = [&](std::size_t i) -> std::optional<HidStatus> {
    return i < n ? StatusNamed(w[i]) : std::nullopt;
  };
  if (kind == "interface") {
    event.kind = RecordedKind::Interface;
    if (n < 3) return "an interface needs its path";
    const auto path = Unescape(w[2]);
    if (!path || path->empty()) return "a path is badly escaped";
    event.interface.path = *path;
    // The pairs may come in any order, and a repeated key overwrites the earlier value.
    for (std::size_t i = 3; i < n; ++i) {
      // The first '=' is the separator, because RecordingEscape writes one inside a value as %3D.
      const std::size_t eq = w[i].find('=');
      if (eq == std::string_view::npos) return "\"" + std::string(w[i]) + "\" is not key=value";
      const std::string_view key = w[i].substr(0, eq);
      const auto value = Unescape(w[i].substr(eq + 1));
      if (!value) return "a value is badly escaped";
      RecordedInterface& iface = event.interface;
      if (key == "location") {
        iface.location = *value;
      } else if (key == "ids") {
        iface.ids = ParseIds(*value);
        if (!iface.ids) return "ids are not VVVV:PPPP";
      } else if (key == "manufacturer") {
        iface.details.manufacturer = *value;
      } else if (key == "product") {
        iface.details.product = *value;
      } else if (key == "serial") {
        iface.details.serial = *value;
      } else if (key == "descriptor") {
        if (!ParseHex(*value, iface.details.reportDescriptor)) return "a descriptor is not hex";
      } else if (key == "mismatch") {
        iface.details.mismatch = *value;
      }  // other keys: written by a later program of the same format version, passed over
    }
    return "";
  }
  if (kind == "list") {
    event.kind = RecordedKind::List;
    if (n == 3 && w[2] == "none") return "";
    for (std::size_t i = 2; i < n; ++i) {
      platform::HidInterfaceInfo info;
      std::string_view entry = w[i];
      // Taken apart from the right: "/dev/hidraw3@1-2=3F1D:0C2B" loses its ids first, then its
      // location "1-2", and the path remains. The cuts must come before Unescape, which can bring
      // '=' and '@' back as plain characters.
      if (const std::size_t eq = entry.rfind('='); eq != std::string_view::npos) {
        info.ids = ParseIds(entry.substr(eq + 1));
        if (!info.ids) return "ids are not VVVV:PPPP";
        entry = entry.substr(0, eq);
      }
      std::string_view location;
      if (const std::size_t at = entry.find('@'); at != std::string_view::npos) {
        location = entry.substr(at + 1);
        entry = entry.substr(0, at);
      }
      const auto path = Unescape(entry);
      const auto where = Unescape(location);
      if (!path || path->empty() || !where) return "a listed interface is badly written";
      info.path = *path;
      info.location = *where;
      event.listed.push_back(std::move(info));
    }
    return n > 2 ? "" : "a list names its interfaces or none";
  }
  if (kind == "open") {
    event.kind = RecordedKind::Open;
    const auto path = n > 2 ? Unescape(w[2]) : std::nullopt;
    const auto outcome = status(3);
    if (!path || path->empty() || !outcome) return "an open needs a path and an outcome";
    event.path = *path;
    event.status = *outcome;
    for (std::size_t i = 4; i < n; ++i) {
      if (w[i].starts_with("reason=")) {
        const auto reason = Unescape(w[i].substr(7));
        if (!reason) return "a reason is badly escaped";
        event.reason = *reason;
      } else if (ValidHandle(w[i]) && event.handle.empty()) {
        event.handle = std::string(w[i]);
      } else {
        return "\"" + std::string(w[i]) + "\" is neither a handle nor a reason";
      }
    }
    // Both sides are truth values, so this refuses an Ok without a handle as well as a failure
    // that names one.
    if ((*outcome == HidStatus::Ok) != !event.handle.empty()) {
      return "an open that went well names its handle, and only that one";
    }
    return "";
  }
  if (kind == "end") {
    event.kind = RecordedKind::End;
    // The time before the name holds no letters, so the first "end" is the event's name. Skipping
    // four characters passes it and one space, which turns "4210.500 end exit 0" into "exit 0"
    // with its inner space kept. std::min keeps substr from throwing when the line stops right
    // after "end".
    const std::size_t at = line.find("end");
    event.how = std::string(line.substr(std::min(line.size(), at + 4)));
    return event.how.empty() ? "an end says how the run ended" : "";
  }
  // Unknown names are refused before the handle is looked at, so that the message is about the
  // name.
  if (kind != "close" && kind != "attributes" && kind != "write" && kind != "read") {
    return "\"" + std::string(kind) + "\" is no event of this format";
  }
  if (n < 3 || !ValidHandle(w[2])) return "\"" + std::string(kind) + "\" needs a handle";
  event.handle = std::string(w[2]);
  if (kind == "close") {
    event.kind = RecordedKind::Close;
    return n == 3 ? "" : "a close takes nothing more";
  }
  if (kind == "attributes") {
    event.kind = RecordedKind::Attributes;
    if (n == 4 && w[3] == "failed") {
      // The line gives no closer status than "failed", so Other stands for it, and
      // event.attributes keeps its default.
      event.status = HidStatus::Other;
      return "";
    }
    const auto ids = n == 5 && w[3] == "Ok" ? ParseIds(w[4]) : std::nullopt;
    if (!ids) return "attributes are \"Ok VVVV:PPPP\" or \"failed\"";
    event.attributes = *ids;
    return "";
  }
  if (kind != "write" && kind != "read") {
    return "\"" + std::string(kind) + "\" is no event of this format";
  }
  const auto outcome = status(3);
  if (!outcome) return "\"" + std::string(kind) + "\" needs an outcome";
  event.status = *outcome;
  if (kind == "write") {
    event.kind = RecordedKind::Write;
    if (n != 5 || !ParseHex(w[4], event.bytes) ||
        event.bytes.size() > platform::HID_OUTPUT_REPORT_BYTES) {
      return "a write carries up to 40 bytes in hex";
    }
    // Puts back the trailing zeros that the writer leaves out: "414F41330D" is 5 bytes, and 35
    // zeros follow. A write that failed carries its bytes too, unlike a failed read.
    event.bytes.resize(platform::HID_OUTPUT_REPORT_BYTES, 0);
    return "";
  }
  if (kind == "read") {
    event.kind = RecordedKind::Read;
    if (*outcome != HidStatus::Ok) return n == 4 ? "" : "a read that failed carries no bytes";
    // Reads are recorded without trimming, so the length must match exactly and nothing is padded.
    if (n != 5 || !ParseHex(w[4], event.bytes) ||
        event.bytes.size() != platform::HID_INPUT_REPORT_BYTES) {
      return "a read carries 8 bytes in hex";
    }
    return "";
  }
  return "\"" + std::string(kind) + "\" is no event of this format";
}

}  // namespace

std::string RecordingHex(std::span<const uint8_t> bytes) {
  std::string text;
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::string RecordingEscape(std::string_view value) {
  std::string text;
  for (const char c : value) {
    // Unsigned before the comparisons: where char is signed, a UTF-8 byte from 0x80 up would count
    // as less than 0x20. As it is, such bytes pass through unchanged.
    const auto b = static_cast<uint8_t>(c);
    // '%' is escaped so that Unescape can tell it from an escape, '=' and '@' because list entries
    // are split at them. "a b=c" becomes "a%20b%3Dc".
    if (b <= 0x20 || b == 0x7F || c == '%' || c == '=' || c == '@') {
      text += '%';
      text += kDigits[b >> 4];
      text += kDigits[b & 0x0F];
    } else {
      text += c;
    }
  }
  return text;
}

std::string RecordingTime(int64_t us) {
  char text[32];
  // The remainder is padded to three digits, so 12005 gives "12.005". `us` must not be negative,
  // or the remainder would bring a minus sign of its own after the dot.
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(us / 1000),
                static_cast<long long>(us % 1000));
  return text;
}

std::string RecordingInterfaceText(const platform::HidInterfaceInfo& info,
                                   const std::optional<platform::HidInterfaceDetails>& details) {
  std::string text = RecordingEscape(info.path);
  if (!info.location.empty()) text += " location=" + RecordingEscape(info.location);
  if (info.ids) text += " ids=" + IdsText(*info.ids);
  if (details) {
    auto add = [&](const char* key, const std::string& value) {
      // Empty values are left out; the parser's fields start out empty, so they read back the
      // same.
      if (!value.empty()) text += std::string(" ") + key + "=" + RecordingEscape(value);
    };
    add("manufacturer", details->manufacturer);
    add("product", details->product);
    add("serial", details->serial);
    add("descriptor", RecordingHex(details->reportDescriptor));
    add("mismatch", details->mismatch);
  }
  return text;
}

std::string RecordingListText(const std::vector<platform::HidInterfaceInfo>& list) {
  // A word for the empty list lets the parser tell it from a line that was cut short.
  if (list.empty()) return "none";
  std::string text;
  for (const auto& info : list) {
    if (!text.empty()) text += ' ';
    text += RecordingEscape(info.path);
    if (!info.location.empty()) text += "@" + RecordingEscape(info.location);
    if (info.ids) text += "=" + IdsText(*info.ids);
  }
  return text;
}

const char* RecordingSystemName() { return platform::OperatingSystemName(); }

std::optional<Recording> ParseRecording(std::string_view text, std::string& error) {
  Recording recording;
  int lineNumber = 0;
  bool events = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a last newline the rest becomes empty, which ends the loop after this line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skipped after counting, so that line numbers match the file, and before the version test, so
    // that comments may stand above the first line of the format.
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return std::nullopt;
    };
    // Version 0 means that the format's first line is still to come, which is why a written
    // version of 0 is refused below.
    if (recording.version == 0) {
      const std::vector<std::string_view> w = Words(line);
      if (w.size() != 2 || w[0] != RECORDING_MAGIC) {
        return fail("not a hub recording (it begins \"" + std::string(RECORDING_MAGIC) + " " +
                    std::to_string(RECORDING_VERSION) + "\")");
      }
      int version = 0;
      const auto [at, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), version);
      if (ec != std::errc() || at != w[1].data() + w[1].size() || version <= 0) {
        return fail("\"" + std::string(w[1]) + "\" is not a format version");
      }
      if (version != RECORDING_VERSION) {
        return fail("a recording of format version " + std::to_string(version) +
                    ", and this program reads version " + std::to_string(RECORDING_VERSION) +
                    " only");
      }
      recording.version = version;
      continue;
    }
    // An event starts with the digits of its time, a header line with a word. Once an event has
    // been read the header is over, and a later "program ..." goes to ParseEvent, which refuses it
    // as a time.
    if (!events && !(line[0] >= '0' && line[0] <= '9')) {
      const std::size_t space = line.find(' ');
      const std::string_view key = line.substr(0, space);
      const std::string value(space == std::string_view::npos ? "" : line.substr(space + 1));
      if (key == "program") {
        recording.program = value;
      } else if (key == "system") {
        recording.system = value;
      } else if (key == "started") {
        recording.started = value;
      } else {
        return fail("\"" + std::string(key) + "\" is no header line of this format");
      }
      continue;
    }
    events = true;
    RecordedEvent event;
    // Number and text are set first, as ParseEvent fills only what the line's own words say.
    event.line = lineNumber;
    event.text = std::string(line);
    if (const std::string why = ParseEvent(line, event); !why.empty()) return fail(why);
    recording.events.push_back(std::move(event));
  }
  // Reached when the text held nothing but blank lines and comments, or nothing at all. A
  // recording with a version line and no events is accepted.
  if (recording.version == 0) {
    error = "an empty file, not a hub recording";
    return std::nullopt;
  }
  return recording;
}

}  // namespace qx::device
