/*
 * Computes SipHash-1-3 with a 128-bit output and derives from it the three 32-bit parts that place
 * a key. build_perfect_hash walks a fixed sequence of candidate hash keys. For each one,
 * try_hash_key groups the keys into buckets by g and searches, largest bucket first, for a
 * displacement pair per bucket that sends all its keys to free entry slots. entry_index is the one
 * placement formula shared by the search and the run-time lookup, so a table built here is read
 * back with the same arithmetic.
 */
#include "app_context/perfect_hash.h"

#include <algorithm>
#include <bit>
#include <numeric>

namespace ostrel::app_context {
namespace {

// The four 64-bit SipHash lanes; round() is one SipRound of additions, rotations and xors.
struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }

  std::uint64_t finish(std::uint64_t marker) {
    v2 ^= marker;
    round();  // three finalisation rounds
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Reads n bytes (at most 8) as a little-endian word and leaves the missing high bytes zero; the
// bytes 0x01 0x02 give 0x0201.
std::uint64_t load_le64(const unsigned char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return word;
}

// splitmix64: a fixed sequence of candidate hash keys, so the generator is reproducible.
std::uint64_t next_candidate(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Average bucket size: 12 keys give (12 + 4) / 5 = 3 buckets, so each displacement pair places
// about five keys.
constexpr std::size_t kKeysPerBucket = 5;
// Number of hash keys tried before build_perfect_hash gives up.
constexpr int kMaxHashKeyTries = 10000;

// Tries to place every bucket with one hash key; fills `out` on success.
bool try_hash_key(std::uint64_t hash_key, const std::vector<std::string>& keys, PerfectHash& out) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<KeyHash> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = hash_key_parts(hash_key, keys[i]);
    buckets[hashes[i].g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Largest buckets go first, while most slots are still free. The stable sort keeps ties in
  // bucket order, so the search stays reproducible.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<bool> taken(n, false);
  std::vector<Displacement> displacements(bucket_count);
  std::vector<std::size_t> slot_of(n);
  std::vector<std::size_t> trial;
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    // Tries every pair with d1 and d2 below n, up to n squared pairs per bucket, and keeps the
    // first pair that fits.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        const Displacement d{d1, d2};
        trial.clear();
        bool fits = true;
        for (std::size_t key : members) {
          // With a single displacement passed in, entry_index uses `d` whatever g is, so a pair
          // can be tested before it is stored.
          const std::size_t slot = entry_index(hashes[key], &d, 1, n);
          // A slot is rejected if an earlier bucket took it or if another key of this bucket just
          // landed there.
          if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
            fits = false;
            break;
          }
          trial.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < members.size(); ++k) {
          taken[trial[k]] = true;
          slot_of[members[k]] = trial[k];
        }
        displacements[b] = d;
        placed = true;
      }
    }
    // One unplaceable bucket discards this hash key entirely; the caller then moves on to the next
    // candidate.
    if (!placed) return false;
  }
  out = PerfectHash{hash_key, std::move(displacements), std::move(slot_of)};
  return true;
}

}  // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  // This extra xor and the 0xee and 0xdd markers below select the 128-bit output form.
  s.v1 ^= 0xee;  // the 128-bit form
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t len = bytes.size();
  const std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(p + i, 8));
  // The last word holds the 0 to 7 leftover bytes, with the low byte of the length in its top
  // byte. An 11-byte key compresses one whole word, then 3 bytes with 11 in bits 56 to 63. An
  // empty key compresses only this word, which is 0.
  s.compress(load_le64(p + whole, len - whole) | (static_cast<std::uint64_t>(len & 0xff) << 56));
  Hash128 h;
  h.low = s.finish(0xee);
  s.v1 ^= 0xdd;
  // The second output word comes from the same state after another marker and three more rounds.
  h.high = s.finish(0);
  return h;
}

KeyHash hash_key_parts(std::uint64_t hash_key, std::string_view key) {
  // g is the upper half of the first output word, f1 its lower half, and f2 the lower half of the
  // second word.
  const Hash128 h = siphash13_128(0, hash_key, key);
  return KeyHash{static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
                 static_cast<std::uint32_t>(h.high)};
}

std::size_t entry_index(const KeyHash& hash, const Displacement* displacements, std::size_t displacement_count,
                        std::size_t entry_count) {
  const Displacement& d = displacements[hash.g % displacement_count];
  // Example: d = {3, 7}, f1 = 10, f2 = 5 and entry_count 12 give 7 + 30 + 5 = 42, and 42 % 12 = 6.
  const std::uint32_t mixed = d.d2 + hash.f1 * d.d1 + hash.f2;  // modulo 2^32 by unsigned wrap-around
  return mixed % entry_count;
}

std::optional<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  if (keys.empty()) return std::nullopt;
  // A fixed seed for the candidate sequence, so every build tries the same hash keys in the same
  // order.
  std::uint64_t state = 0x4F5354524C415353ULL;
  PerfectHash out;
  for (int attempt = 0; attempt < kMaxHashKeyTries; ++attempt) {
    // `out` is assigned only when try_hash_key succeeds.
    if (try_hash_key(next_candidate(state), keys, out)) return out;
  }
  return std::nullopt;
}

}  // namespace ostrel::app_context
