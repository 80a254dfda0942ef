// What quibexupdateap-cli tells while it works: lines on stderr (one per state change and per
// tenth of the image), a progress bar per hub when stderr is a terminal, or JSON lines on
// stdout. Any session thread may call it; each call writes whole lines.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/outcome.hpp"
#include "cli/terminal.hpp"
#include "engine/context.hpp"

namespace qx::cli {

// "" quoted for JSON, with the escapes it needs.
std::string JsonString(const std::string& text);
// The same, or null for "".
std::string JsonOrNull(const std::string& text);

// An outcome's fields as every JSON line of an outcome has them (update's, the station's and its
// log's), without braces: "result", "exit", "versionBefore", "versionAfter" (null when unknown)
// and "message" (null when there is none).
std::string OutcomeJsonFields(const HubOutcome& outcome);

// What a hub's status label says, in a few words.
const char* ViewWords(engine::StatusView view);

class Reporter {
 public:
  enum class Mode { Lines, Bars, Json };

  Reporter(std::ostream& out, std::ostream& err, Mode mode);

  // A hub that takes part; returns the number the other calls name it by. With bars, its line
  // appears in this order. `serial`: its USB serial string, shown in a station's rows.
  int AddHub(const std::string& port, const std::string& path, const std::string& serial = {});

  void State(int hub, engine::StatusView view, const std::string& path);
  // Called on every change of the progress bar; reports every tenth (every percent on a bar).
  void Progress(int hub, int percent, const std::string& path);
  void Version(int hub, const std::string& version, const std::string& path);
  // Something the user must know now (an interrupt that waits for a write, say).
  void Note(int hub, const std::string& text);
  void Outcome(int hub, const HubOutcome& outcome, const std::string& path);
  // An outcome that belongs to no hub (no hub found, an invalid image).
  void GlobalOutcome(const HubOutcome& outcome);

  // Ends the bars; the summary may follow.
  void Finish();

  Mode mode() const { return mode_; }

  // Bars only: the terminal's size, asked before every frame (unset: 80 by 24). Each line stays
  // narrower than the terminal, and the frame leaves the cursor's row free: more hubs than that
  // and a summary line counts them.
  void SetTerminal(std::function<TerminalSize()> size) { terminalSize_ = std::move(size); }

  // Lines only: below 0 none but notes; 2 and more, every percent instead of every tenth.
  void SetVerbosity(int verbosity) { verbosity_ = verbosity; }

  // Bars only, for a station that runs until it is stopped: the rows are the hubs at work, each
  // with its serial string and how long it has been at work; a hub whose outcome is told leaves
  // them (the station prints its line above with Above); the frame ends with the counts.
  void SetStationRows(bool on) { stationRows_ = on; }
  // The station's counts, the frame's last line.
  void SetCounts(const std::string& counts);
  // Writes `text` and a newline to `stream`. With bars, where the frame stands: the frame is
  // drawn again below the text, or left away (`frameAfter` false, at the end).
  void Above(std::ostream& stream, const std::string& text, bool frameAfter = true);
  // Bars: draws the lines that changed since the last frame (a row's time). Any thread.
  void Tick();

 private:
  struct Hub {
    std::string port;
    std::string path;
    std::string serial;
    std::chrono::steady_clock::time_point added;
    engine::StatusView view = engine::StatusView::None;
    int percent = -1;
    int reportedStep = -1;
    std::string version;
    std::optional<HubOutcome> outcome;
  };

  // With mutex_ held.
  std::string Head(const Hub& hub, const std::string& event) const;
  void Line(const std::string& text);
  // Draws the bars: only the lines that changed, or the whole frame (with a note above it, or
  // after the terminal's size or the number of lines changed).
  void RedrawBars(const std::string& note = {});
  std::string ChangedLines(const std::vector<std::string>& lines) const;
  std::string WholeFrame(const std::vector<std::string>& lines, const std::string& note,
                         TerminalSize size) const;
  std::vector<std::string> BarLines(int width, int maxLines) const;
  std::vector<std::string> StationLines(int width, int maxLines) const;
  std::string SummaryLine() const;
  // The cursor movement from the row below the last frame to its first row.
  std::string UpToFrame(TerminalSize size) const;

  std::ostream& out_;
  std::ostream& err_;
  const Mode mode_;
  std::mutex mutex_;
  std::vector<Hub> hubs_;
  int verbosity_ = 0;
  std::function<TerminalSize()> terminalSize_;
  // The last frame's lines and the size they were drawn for: a terminal made narrower since may
  // have wrapped each onto more rows.
  std::vector<std::string> drawnLines_;
  TerminalSize drawnSize_;
  std::chrono::steady_clock::time_point lastFrame_{};
  bool framePending_ = false;  // a progress step not drawn yet
  bool stationRows_ = false;
  std::string counts_;
};

}  // namespace qx::cli
