// SHA-256 (FIPS 180-4), for the digest of the firmware image that `version` prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qx::cli {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  // Adds `data` to the message; may be called any number of times.
  void Update(std::span<const uint8_t> data);
  // Pads the message and returns its digest. The object is spent afterwards.
  Digest Finish();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  uint64_t totalBytes_ = 0;
};

// The digest of `data` in lowercase hex, 64 characters.
std::string Sha256Hex(std::span<const uint8_t> data);

}  // namespace qx::cli
