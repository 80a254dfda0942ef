// A program that plays another updater for the hub lock tests:
//   qx_hub_lock_holder NAME          takes the lock of hub NAME and says "taken", or says "busy";
//                                    holding it, waits until its standard input ends
//   qx_hub_lock_holder --probe NAME  says "taken" or "free", without taking it
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/system/hub_lock.hpp"

int main(int argc, char** argv) {
  const std::shared_ptr<qx::platform::HubLocks> locks = qx::platform::MakeSystemHubLocks();
  if (argc == 3 && std::strcmp(argv[1], "--probe") == 0) {
    std::puts(locks->IsTaken(argv[2]) ? "taken" : "free");
    return 0;
  }
  if (argc != 2) return 2;
  const std::shared_ptr<void> held = locks->Take(argv[1]).held;
  std::puts(held ? "taken" : "busy");
  std::fflush(stdout);
  if (held) {
    while (std::getchar() != EOF) {
    }
  }
  return 0;
}
