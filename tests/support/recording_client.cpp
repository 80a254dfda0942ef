/*
 * Sits between the dialog layer and an optional program client. Each callback is bracketed by
 * Enter and Leave, which check the thread and the nesting, and in between it logs, counts,
 * forwards and runs the test's hook. The log has its own mutex, so other threads can read it while
 * the UI thread works.
 */
#include "support/recording_client.hpp"

#include <gtest/gtest.h>

#include "support/wait.hpp"

namespace qx::test {
namespace {

const char* CloseName(platform::CloseRequest request) {
  switch (request) {
    case platform::CloseRequest::System:
      return "close system";
    case platform::CloseRequest::Escape:
      return "close escape";
    case platform::CloseRequest::Enter:
      return "close enter";
  }
  return "close ?";
}

}  // namespace

void RecordingClient::Enter() {
  EXPECT_EQ(std::this_thread::get_id(), uiThread_.load()) << "a call off the UI thread";
  // The old value is compared: 0 for a lone call, 1 for one made inside another. A failed
  // expectation does not return, so Leave still balances the count.
  EXPECT_EQ(inside_++, 0) << "two calls of the dialog layer overlap";
}

void RecordingClient::OnInitDialog() {
  // Must come before Enter, which compares the calling thread with this one.
  uiThread_.store(std::this_thread::get_id());
  Enter();
  if (program_ != nullptr) program_->OnInitDialog();
  if (onInit) onInit();
  Add("init");
  Leave();
}

void RecordingClient::OnPostedMessage(uint32_t message, uint32_t wParam, uint32_t lParam) {
  Enter();
  // The hold comes before the count and the log entry, so a held message shows up in neither until
  // it is released.
  if (message == holdMessage) {
    held.Set();
    EXPECT_TRUE(release.WaitFor(kGenerousBound)) << "the UI thread was never released";
  }
  ++posts;
  Add("post " + std::to_string(message) + " " + std::to_string(wParam) + " " +
      std::to_string(lParam));
  if (program_ != nullptr) program_->OnPostedMessage(message, wParam, lParam);
  if (onPosted) onPosted(message, wParam, lParam);
  Leave();
}

void RecordingClient::OnClicked(int controlId) {
  Enter();
  ++clicks;
  Add("click " + std::to_string(controlId));
  if (program_ != nullptr && !holdClicks) program_->OnClicked(controlId);
  Leave();
}

void RecordingClient::OnCloseRequest(platform::CloseRequest request) {
  Enter();
  ++closes;
  Add(CloseName(request));
  if (program_ != nullptr) program_->OnCloseRequest(request);
  Leave();
}

void RecordingClient::OnDpiChanged() {
  Enter();
  Add("dpi");
  if (program_ != nullptr) program_->OnDpiChanged();
  if (onDpiChanged) onDpiChanged();
  // Counted last, so a test that sees the new count knows the program and the hook have finished.
  ++dpiChanges;
  Leave();
}

void RecordingClient::Add(const std::string& what) {
  std::lock_guard lock(mutex_);
  log_.push_back(what);
}

std::vector<std::string> RecordingClient::Log() {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> RecordingClient::Posts() {
  std::vector<std::string> log = Log();
  // Only a leading "init" is dropped; if the test added an entry during start-up, "init" is not
  // first and stays.
  if (!log.empty() && log.front() == "init") log.erase(log.begin());
  return log;
}

size_t RecordingClient::Count() {
  std::lock_guard lock(mutex_);
  return log_.size();
}

}  // namespace qx::test
