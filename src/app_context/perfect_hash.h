#pragma once
// The perfect hash of the embedded asset table, shared by the build-time generator and the
// run-time lookup so both place a key at the same index.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app_context {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// SipHash-1-3, 128-bit output; `low` is the first output word, `high` the second.
struct Hash128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// The three 32-bit parts of a key's hash (key words 0 and `hash_key`): g picks the
// displacement pair, f1 and f2 place the key.
struct KeyHash {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};
KeyHash hash_key_parts(std::uint64_t hash_key, std::string_view key);

// The entry index of a key; `displacements` and `entry_count` must not be zero.
std::size_t entry_index(const KeyHash& hash, const Displacement* displacements, std::size_t displacement_count,
                        std::size_t entry_count);

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  // slot_of[i]: the entry index at which keys[i] lands.
  std::vector<std::size_t> slot_of;
};

// Finds a hash key and displacements that place every key at its own index. Deterministic:
// the same keys give the same table on every build. Keys must be distinct; nothing for an
// empty list (a table without displacements finds nothing).
std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace ostrel::app_context
