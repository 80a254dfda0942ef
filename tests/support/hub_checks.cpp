/*
 * Two helpers that look from outside: one reduces a discovery result to its handle, the other
 * turns a hub's record into text for a failure message.
 */
#include "support/hub_checks.hpp"

#include <cstdio>

#include "device/discovery.hpp"
#include "device/reports.hpp"

namespace qx::test {

platform::HidHandle OpenTargetDevice(platform::HidBus& bus) {
  return device::FindTargetDevice(bus).handle;
}

std::string DescribeReceived(const sim::HubRecord& record) {
  const auto& received = record.received;
  std::string out;
  std::size_t i = 0;
  while (i < received.size()) {
    const sim::OutputBytes& b = received[i].bytes;
    char text[64];
    if (b[4] == device::OP_WRITE_BLOCK) {
      // With block writes at indices 2 to 4, j stops at 5 and the line reads "blocks x3". The
      // handle shown is the first block's; a change of handle does not split the run.
      std::size_t j = i;
      while (j < received.size() && received[j].bytes[4] == device::OP_WRITE_BLOCK) ++j;
      std::snprintf(text, sizeof text, "blocks x%zu (h%u..)\n", j - i,
                    unsigned(received[i].handle));
      i = j;
    } else {
      std::snprintf(text, sizeof text, "%02x %02x %02x ok=%d h%u\n", b[4], b[5], b[6],
                    int(received[i].ok), unsigned(received[i].handle));
      ++i;
    }
    out += text;
  }
  return out;
}

}  // namespace qx::test
