// What the tests, the benchmarks and the fuzz targets ask of a bus or a simulated hub that the
// program itself never asks. No test framework here.
#pragma once

#include <string>

#include "platform/hid/hid.hpp"
#include "sim/sim_hub.hpp"

namespace qx::test {

// The handle that discovery finds on `bus` (device::FindTargetDevice): null when there is none.
platform::HidHandle OpenTargetDevice(platform::HidBus& bus);

// What the hub received, one line per report ("0b 01 00 ok=1 h3"), runs of blocks folded into
// one line: for a test to tell when the flash does not hold what it should.
std::string DescribeReceived(const sim::HubRecord& record);

}  // namespace qx::test
