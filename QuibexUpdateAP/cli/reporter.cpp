#include "cli/reporter.hpp"

#include <algorithm>
#include <cstdio>

namespace qx::cli {
namespace {

constexpr int kBarWidth = 30;
constexpr int kNarrowestBar = 5;  // narrower than this, the bar goes and the numbers stay
// Progress alone redraws the bars at most this often; a change of state, an outcome or a note
// redraws them at once.
constexpr auto kFramePause = std::chrono::milliseconds(100);

// `text` cut to at most `width` bytes, never inside a UTF-8 sequence.
std::string Cut(std::string text, std::size_t width) {
  if (text.size() <= width) return text;
  std::size_t end = width;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// One hub's line: its port, a bar, the percentage and its state, in `width` columns. The bar
// narrows first, then goes; then the line is cut.
std::string BarLine(const std::string& port, int percent, const std::string& status, int width) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  const int fixed = static_cast<int>(port.size() + 2 + 4 + 2 + status.size());
  const int bar = std::min(kBarWidth, width - fixed - 3);
  std::string line = port + "  ";
  if (bar >= kNarrowestBar) {
    const int filled = percent * bar / 100;
    line += "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] ";
  }
  line += number;
  line += "  ";
  line += status;
  return Cut(std::move(line), static_cast<std::size_t>(std::max(width, 1)));
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          json += escaped;
        } else {
          json += c;  // UTF-8 passes through
        }
    }
  }
  return json + "\"";
}

std::string JsonOrNull(const std::string& text) {
  return text.empty() ? std::string("null") : JsonString(text);
}

std::string OutcomeJsonFields(const HubOutcome& outcome) {
  return "\"result\":" + JsonString(outcome.word()) +
         ",\"exit\":" + std::to_string(outcome.exitCode()) +
         ",\"versionBefore\":" + JsonOrNull(outcome.fromVersion) +
         ",\"versionAfter\":" + JsonOrNull(outcome.version) +
         ",\"message\":" + JsonOrNull(outcome.message);
}

const char* ViewWords(engine::StatusView view) {
  switch (view) {
    case engine::StatusView::None:
      return "starting";
    case engine::StatusView::Success:
      return "update successful";
    case engine::StatusView::Invalid:
      return "the image is invalid";
    case engine::StatusView::Failed:
      return "update failed";
    case engine::StatusView::ProgMode:
      return "in programming mode";
    case engine::StatusView::Updating:
      return "writing the image";
    case engine::StatusView::Connecting:
      return "connected";
    case engine::StatusView::Detecting:
      return "detecting the hub";
  }
  return "?";
}

Reporter::Reporter(std::ostream& out, std::ostream& err, Mode mode)
    : out_(out), err_(err), mode_(mode) {}

int Reporter::AddHub(const std::string& port, const std::string& path, const std::string& serial) {
  std::lock_guard lock(mutex_);
  Hub hub;
  hub.port = port;
  hub.path = path;
  hub.serial = serial;
  hub.added = std::chrono::steady_clock::now();
  hubs_.push_back(std::move(hub));
  if (mode_ == Mode::Bars) RedrawBars();
  return static_cast<int>(hubs_.size()) - 1;
}

std::string Reporter::Head(const Hub& hub, const std::string& event) const {
  return "{\"port\":" + JsonString(hub.port) + ",\"path\":" + JsonString(hub.path) +
         ",\"event\":" + JsonString(event);
}

void Reporter::Line(const std::string& text) {
  if (mode_ == Mode::Json) {
    out_ << text << '\n';
    out_.flush();
  } else {
    err_ << text << '\n';
    err_.flush();
  }
}

std::vector<std::string> Reporter::BarLines(int width, int maxLines) const {
  // The hubs still at work first when not all fit; the others are counted in the summary.
  std::vector<const Hub*> shown;
  const bool allFit = static_cast<int>(hubs_.size()) <= maxLines;
  const std::size_t room = allFit ? hubs_.size() : static_cast<std::size_t>(maxLines - 1);
  for (const bool atWork : {true, false}) {
    for (const Hub& hub : hubs_) {
      if (shown.size() < room && (allFit || hub.outcome.has_value() != atWork)) {
        shown.push_back(&hub);
      }
    }
    if (allFit) break;
  }
  // In the order the hubs were added.
  std::sort(shown.begin(), shown.end());
  std::vector<std::string> lines;
  for (const Hub* hub : shown) {
    // A hub left alone says why in words rather than by its result's key.
    const std::string status = !hub->outcome                              ? ViewWords(hub->view)
                               : hub->outcome->result == Result::UpToDate ? hub->outcome->message
                                                                          : hub->outcome->word();
    lines.push_back(BarLine(hub->port, std::max(hub->percent, 0), status, width));
  }
  if (!allFit) lines.push_back(Cut(SummaryLine(), static_cast<std::size_t>(width)));
  return lines;
}

std::vector<std::string> Reporter::StationLines(int width, int maxLines) const {
  std::vector<const Hub*> atWork;
  for (const Hub& hub : hubs_) {
    if (!hub.outcome) atWork.push_back(&hub);
  }
  // The counts take the last row; hubs beyond the others are counted in a line of their own.
  const std::size_t rows = static_cast<std::size_t>(std::max(maxLines - 1, 1));
  const bool allFit = atWork.size() <= rows;
  const std::size_t shown = allFit ? atWork.size() : rows - 1;
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < shown; ++i) {
    const Hub& hub = *atWork[i];
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - hub.added).count();
    const std::string label = hub.serial.empty() ? hub.port : hub.port + " " + hub.serial;
    lines.push_back(
        BarLine(label, std::max(hub.percent, 0),
                std::string(ViewWords(hub.view)) + ", " + std::to_string(seconds) + " s", width));
  }
  if (!allFit) {
    lines.push_back(Cut(std::to_string(atWork.size() - shown) + " more hubs at work",
                        static_cast<std::size_t>(width)));
  }
  if (!counts_.empty()) lines.push_back(Cut(counts_, static_cast<std::size_t>(width)));
  return lines;
}

std::string Reporter::SummaryLine() const {
  int writing = 0, done = 0, failed = 0;
  for (const Hub& hub : hubs_) {
    if (!hub.outcome) {
      ++writing;
    } else if (hub.outcome->exitCode() == kExitOk) {
      ++done;
    } else {
      ++failed;
    }
  }
  return std::to_string(hubs_.size()) + " hubs: " + std::to_string(writing) + " writing, " +
         std::to_string(done) + " done, " + std::to_string(failed) + " failed";
}

void Reporter::RedrawBars(const std::string& note) {
  const TerminalSize size = terminalSize_ ? terminalSize_() : TerminalSize{};
  // A line as wide as the terminal would leave the cursor waiting to wrap, and the row below the
  // frame is the cursor's.
  const int width = std::max(size.columns - 1, 1);
  const int maxLines = std::max(size.rows - 1, 2);
  const std::vector<std::string> lines =
      stationRows_ ? StationLines(width, maxLines) : BarLines(width, maxLines);
  std::string frame = note.empty() && size == drawnSize_ && lines.size() == drawnLines_.size()
                          ? ChangedLines(lines)
                          : WholeFrame(lines, note, size);
  drawnLines_ = lines;
  drawnSize_ = size;
  if (!frame.empty()) {
    err_ << frame;
    err_.flush();
  }
  lastFrame_ = std::chrono::steady_clock::now();
  framePending_ = false;
}

std::string Reporter::ChangedLines(const std::vector<std::string>& lines) const {
  // The cursor stays on the row below the frame between frames: up to each changed line, over
  // it, and back down.
  std::string frame;
  const std::size_t count = lines.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (lines[i] == drawnLines_[i]) continue;
    const std::string rows = std::to_string(count - i);
    frame += "\x1b[" + rows + "A\r\x1b[2K" + lines[i] + "\r\x1b[" + rows + "B";
  }
  return frame;
}

std::string Reporter::UpToFrame(TerminalSize size) const {
  // Back to the top of the last frame: each of its lines takes as many rows as the terminal's
  // width now needs for it (a terminal made narrower wraps them).
  std::size_t up = 0;
  for (const std::string& line : drawnLines_) {
    up += std::max<std::size_t>(1, (line.size() + size.columns - 1) / size.columns);
  }
  up = std::min(up, static_cast<std::size_t>(std::max(size.rows - 1, 0)));
  return up > 0 ? "\x1b[" + std::to_string(up) + "A" : std::string();
}

std::string Reporter::WholeFrame(const std::vector<std::string>& lines, const std::string& note,
                                 TerminalSize size) const {
  std::string frame = "\r" + UpToFrame(size);
  // Each row cleared as it is written (clearing the whole screen at once would make some
  // terminals keep its old contents in their scrollback), the note kept above the bars, and
  // whatever is left of a longer old frame cleared below the new one.
  if (!note.empty()) frame += "\x1b[2K" + note + "\x1b[K\n";
  for (const std::string& line : lines) frame += "\x1b[2K" + line + '\n';
  return frame + "\x1b[J";
}

void Reporter::State(int index, engine::StatusView view, const std::string& path) {
  std::lock_guard lock(mutex_);
  Hub& hub = hubs_.at(index);
  hub.view = view;
  hub.path = path;
  switch (mode_) {
    case Mode::Json:
      Line(Head(hub, "state") + ",\"state\":" + JsonString(engine::StatusViewName(view)) + "}");
      break;
    case Mode::Lines:
      if (verbosity_ >= 0) Line(hub.port + ": " + ViewWords(view));
      break;
    case Mode::Bars:
      RedrawBars();
      break;
  }
}

void Reporter::Progress(int index, int percent, const std::string& path) {
  std::lock_guard lock(mutex_);
  Hub& hub = hubs_.at(index);
  hub.path = path;
  if (percent == hub.percent) return;
  hub.percent = percent;
  if (mode_ == Mode::Bars) {
    framePending_ = true;
    if (percent >= 100 || std::chrono::steady_clock::now() - lastFrame_ >= kFramePause) {
      RedrawBars();
    }
    return;
  }
  // Lines name every tenth, or every percent at -vv; also those the progress jumped over (the bar
  // moves no faster than it can be drawn, and a busy machine sees fewer steps). A new pass from
  // the start begins again.
  const int unit = mode_ == Mode::Lines && verbosity_ >= 2 ? 1 : 10;
  const int step = percent / unit;
  if (step == hub.reportedStep) return;
  const int from = step > hub.reportedStep ? hub.reportedStep + 1 : step;
  hub.reportedStep = step;
  for (int each = from; each <= step; ++each) {
    if (mode_ == Mode::Json) {
      Line(Head(hub, "progress") + ",\"percent\":" + std::to_string(each * unit) + "}");
    } else if (verbosity_ >= 0) {
      Line(hub.port + ": " + std::to_string(each * unit) + "%");
    }
  }
}

void Reporter::Version(int index, const std::string& version, const std::string& path) {
  std::lock_guard lock(mutex_);
  Hub& hub = hubs_.at(index);
  hub.path = path;
  if (version == hub.version) return;
  hub.version = version;
  switch (mode_) {
    case Mode::Json:
      Line(Head(hub, "version") + ",\"version\":" + JsonString(version) + "}");
      break;
    case Mode::Lines:
      if (verbosity_ >= 0) Line(hub.port + ": firmware " + version);
      break;
    case Mode::Bars:
      break;
  }
}

void Reporter::Note(int index, const std::string& text) {
  std::lock_guard lock(mutex_);
  Hub& hub = hubs_.at(index);
  switch (mode_) {
    case Mode::Json:
      Line(Head(hub, "note") + ",\"message\":" + JsonString(text) + "}");
      break;
    case Mode::Lines:
      Line(hub.port + ": " + text);
      break;
    case Mode::Bars:
      RedrawBars(hub.port + ": " + text);
      break;
  }
}

void Reporter::Outcome(int index, const HubOutcome& outcome, const std::string& path) {
  std::lock_guard lock(mutex_);
  Hub& hub = hubs_.at(index);
  hub.path = path;
  hub.outcome = outcome;
  switch (mode_) {
    case Mode::Json:
      Line(Head(hub, "outcome") + "," + OutcomeJsonFields(outcome) + "}");
      break;
    case Mode::Lines:
      // The result itself goes to stdout with the summary.
      break;
    case Mode::Bars:
      RedrawBars();
      break;
  }
}

void Reporter::GlobalOutcome(const HubOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Json) {
    Line("{\"port\":null,\"path\":null,\"event\":\"outcome\"," + OutcomeJsonFields(outcome) + "}");
  }
}

void Reporter::SetCounts(const std::string& counts) {
  std::lock_guard lock(mutex_);
  counts_ = counts;
  if (mode_ == Mode::Bars) RedrawBars();
}

void Reporter::Above(std::ostream& stream, const std::string& text, bool frameAfter) {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Bars && !drawnLines_.empty()) {
    // The frame goes; the text takes its place (also when the stream is another than the
    // frame's, both on one terminal), and the frame comes back below it.
    const TerminalSize size = terminalSize_ ? terminalSize_() : TerminalSize{};
    err_ << "\r" << UpToFrame(size) << "\x1b[J";
    err_.flush();
    drawnLines_.clear();
  }
  stream << text << '\n';
  stream.flush();
  if (mode_ == Mode::Bars && frameAfter) RedrawBars();
}

void Reporter::Tick() {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Bars && stationRows_) RedrawBars();
}

void Reporter::Finish() {
  std::lock_guard lock(mutex_);
  // The last frame stays as the record of the run; what follows is written below it.
  if (mode_ == Mode::Bars && framePending_) RedrawBars();
  drawnLines_.clear();
}

}  // namespace qx::cli
