// Bounded waits for tests: every wait has a generous bound and fails the test loudly when it
// passes, instead of hanging or sleeping for a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qx::test {

inline constexpr std::chrono::milliseconds kGenerousBound{10000};

// Polls `condition` until it holds; false (and a test failure naming `what`) after `bound`.
bool WaitUntil(const std::function<bool()>& condition, const std::string& what,
               std::chrono::milliseconds bound = kGenerousBound);

}  // namespace qx::test

#define QX_WAIT_UNTIL(cond) ASSERT_TRUE(::qx::test::WaitUntil([&] { return (cond); }, #cond))
