#include "cli/reporter.hpp"

#include <cstdio>

namespace qx::cli {
namespace {

constexpr int kBarWidth = 30;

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

int Reporter::AddHub(const std::string& port, const std::string& path) {
  std::lock_guard lock(mutex_);
  Hub hub;
  hub.port = port;
  hub.path = path;
  hubs_.push_back(std::move(hub));
  if (mode_ == Mode::Bars) RedrawBars();
  return static_cast<int>(hubs_.size()) - 1;
}

std::string Reporter::Head(const Hub& hub, const std::string& event) const {
  return "{\"hub\":" + JsonString(hub.port) + ",\"path\":" + JsonString(hub.path) +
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

std::string Reporter::BarLine(const Hub& hub) const {
  std::string line = hub.port + "  ";
  const int percent = hub.percent < 0 ? 0 : hub.percent;
  const int filled = percent * kBarWidth / 100;
  line += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
  char number[16];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  line += number;
  line += "  ";
  line += hub.outcome ? hub.outcome->result : ViewWords(hub.view);
  return line;
}

void Reporter::RedrawBars(const std::string& note) {
  // Back to the first bar, the note over it, and every bar again below.
  if (barLines_ > 0) err_ << "\x1b[" << barLines_ << "A";
  if (!note.empty()) err_ << "\r\x1b[2K" << note << '\n';
  for (const Hub& hub : hubs_) err_ << "\r\x1b[2K" << BarLine(hub) << '\n';
  barLines_ = static_cast<int>(hubs_.size());
  err_.flush();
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
      Line(hub.port + ": " + ViewWords(view));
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
    RedrawBars();
    return;
  }
  const int tenth = percent / 10;
  if (tenth == hub.reportedTenth) return;
  // The bar may skip positions (it moves no faster than the dialog takes it): every tenth passed
  // on the way up still gets its line.
  const int first =
      hub.reportedTenth >= 0 && tenth > hub.reportedTenth ? hub.reportedTenth + 1 : tenth;
  hub.reportedTenth = tenth;
  for (int each = first; each <= tenth; ++each) {
    if (mode_ == Mode::Json) {
      Line(Head(hub, "progress") + ",\"percent\":" + std::to_string(each * 10) + "}");
    } else {
      Line(hub.port + ": " + std::to_string(each * 10) + "%");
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
      Line(hub.port + ": firmware " + version);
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
      Line(Head(hub, "outcome") + ",\"result\":" + JsonString(outcome.result) + ",\"exit\":" +
           std::to_string(outcome.exitCode) + ",\"version\":" + JsonString(outcome.version) +
           ",\"message\":" + JsonString(outcome.message) + "}");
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
    Line("{\"hub\":null,\"path\":null,\"event\":\"outcome\",\"result\":" +
         JsonString(outcome.result) + ",\"exit\":" + std::to_string(outcome.exitCode) +
         ",\"version\":\"\",\"message\":" + JsonString(outcome.message) + "}");
  }
}

void Reporter::Finish() {
  std::lock_guard lock(mutex_);
  barLines_ = 0;
}

}  // namespace qx::cli
