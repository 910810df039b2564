#include "media/frame_index_cache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace ostrel::media {
namespace {

struct Key {
  std::filesystem::path path;
  platform::FileVersion version;
  bool operator==(const Key&) const = default;
};

std::optional<Key> key_of(const std::filesystem::path& path) {
  Key key{path, {}};
  if (platform::file_version(path, key.version) || !key.version.metadata.regular_file) return std::nullopt;
  return key;
}

// A few books: the one playing and those switched between.
constexpr std::size_t kKeptInMemory = 4;
// The most bytes the indexes kept between runs take together; the least recently written go
// first. A 10-hour book's index takes about half a megabyte, so a library of some 500 such
// books keeps its own.
constexpr std::uint64_t kKeptBytesInFolder = 256ull << 20;

struct Entry {
  Key key;
  std::shared_ptr<const Mp3FrameIndex> index;
};

}  // namespace

struct FrameIndexCache::State {
  std::mutex mutex;
  std::list<Entry> kept;  // most recently used first
  std::filesystem::path folder;
};

namespace {

using Cache = FrameIndexCache::State;

// ---- the kept file: the key it was made for, then the points as growing differences, then a
// checksum of everything before it ----

constexpr std::string_view kMagic = "ostrel-mp3-index-2\n";
constexpr std::size_t kChecksumBytes = 8;

// The fewest bytes of audio between two points: kFramesPerPoint frames of the smallest MP3 frame
// (8 kbit/s at 24 kHz, 24 bytes); a kept file listing points closer together is none of this book.
constexpr std::uint64_t kLeastBytesPerPoint = Mp3FrameIndex::kFramesPerPoint * 24;
// How far the length may lie after the last point's time: the frames up to the next point, each
// at most 1,152 samples at 8 kHz; and before it: the encoder delay and padding the library trims
// (at most 4,095 samples each and its own 529, at 8 kHz) and a frame not heard before the first point.
constexpr double kMostSecondsAfterLastPoint = Mp3FrameIndex::kFramesPerPoint * 1152 / 8000.0 + 0.1;
constexpr double kMostSecondsBeforeLastPoint = (2 * 4095 + 529 + 1152) / 8000.0 + 0.1;
// What an MP3 stream can carry, in bytes per second: 8 to 448 kbit/s, with room for frames whose
// sizes round down and for a tag or two between the frames.
constexpr double kLeastBytesPerSecond = 8000 / 8 * 0.9;
constexpr double kMostBytesPerSecond = 448000 / 8 * 1.1;
constexpr double kLeastBytesSlack = 64;
constexpr double kMostBytesSlack = 4096;
// The longest end padding the library trims: 4,095 samples at 8 kHz, in ticks.
constexpr std::int64_t kMostPaddingTicks = 4096 * (kMpegTicksPerSecond / 8000);

// FNV-1a: a change of any one byte always changes it, as each step maps distinct states apart.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool u64(std::uint64_t& v) {
    if (bytes_.size() - at_ < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<std::uint8_t>(bytes_[at_ + i])} << (8 * i);
    at_ += 8;
    return true;
  }
  bool varint(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= bytes_.size()) return false;
      const auto b = static_cast<std::uint8_t>(bytes_[at_++]);
      v |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

void put_key(std::string& out, const Key& key) {
  const std::string& path = key.path.native();
  put_u64(out, path.size());
  out += path;
  const platform::FileMetadata& m = key.version.metadata;
  put_u64(out, m.size);
  put_u64(out, m.modified_ns ? 1 : 0);
  put_u64(out, static_cast<std::uint64_t>(m.modified_ns.value_or(0)));
  put_u64(out, m.identity.device);
  put_u64(out, m.identity.inode);
  put_u64(out, key.version.changed_ns ? 1 : 0);
  put_u64(out, static_cast<std::uint64_t>(key.version.changed_ns.value_or(0)));
}

std::string encode(const Key& key, const Mp3FrameIndex& index) {
  std::string out(kMagic);
  put_key(out, key);
  put_u64(out, index.audio_end());
  put_u64(out, index.length() ? 1 : 0);
  put_u64(out, std::bit_cast<std::uint64_t>(index.length().value_or(0.0)));
  const std::optional<Mp3FrameIndex::Padding> padding = index.end_padding();
  put_u64(out, padding ? 1 : 0);
  put_u64(out, static_cast<std::uint64_t>(padding ? padding->first : 0));
  put_u64(out, static_cast<std::uint64_t>(padding ? padding->last : 0));
  put_u64(out, index.points());
  Mp3FrameIndex::Point last{0, 0};
  for (const Mp3FrameIndex::Point& p : index.all_points()) {
    put_varint(out, p.pos - last.pos);
    put_varint(out, static_cast<std::uint64_t>(p.ticks - last.ticks));
    last = p;
  }
  put_u64(out, checksum(out));
  return out;
}

// The most bytes a kept index of the book of `key` takes: its key, the fixed fields, and two
// varints of at most 10 bytes per point, with room to spare.
std::uint64_t kept_limit(const Key& key) {
  const std::uint64_t points = key.version.metadata.size / kLeastBytesPerPoint + 1;
  return kMagic.size() + 8 * 8 + key.path.native().size() + 8 * 8 + kChecksumBytes + 20 * points + 4096;
}

// The index a kept file holds when it was made for `key`, whole and meaning what an index of
// that book means; none for another file, a damaged one or one made up.
std::shared_ptr<const Mp3FrameIndex> decode(std::string_view bytes, const Key& key) {
  if (bytes.size() < kChecksumBytes || bytes.size() > kept_limit(key)) return nullptr;
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
  std::uint64_t said = 0;
  if (!Reader(bytes.substr(body.size())).u64(said) || said != checksum(body)) return nullptr;
  std::string expected(kMagic);
  put_key(expected, key);
  if (body.substr(0, expected.size()) != expected) return nullptr;
  Reader in(body.substr(expected.size()));
  std::uint64_t audio_end = 0, has_length = 0, length_bits = 0, count = 0;
  std::uint64_t has_padding = 0, padding_first = 0, padding_last = 0;
  if (!in.u64(audio_end) || !in.u64(has_length) || !in.u64(length_bits) || !in.u64(has_padding) ||
      !in.u64(padding_first) || !in.u64(padding_last) || !in.u64(count)) {
    return nullptr;
  }
  const std::uint64_t size = key.version.metadata.size;
  if (count == 0 || count > size / kLeastBytesPerPoint + 1) return nullptr;
  std::deque<Mp3FrameIndex::Point> points;
  Mp3FrameIndex::Point p{0, 0};
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t dpos = 0, dticks = 0;
    if (!in.varint(dpos) || !in.varint(dticks)) return nullptr;
    // Both grow from point to point, inside the file; the first may lie at the start.
    if (i > 0 && (dpos == 0 || dticks == 0)) return nullptr;
    if (dpos >= size - p.pos || dticks > static_cast<std::uint64_t>(INT64_MAX - p.ticks)) return nullptr;
    p.pos += dpos;
    p.ticks += static_cast<std::int64_t>(dticks);
    points.push_back(p);
  }
  // The audio ends after the last point starts, inside the file.
  if (!in.done() || audio_end <= p.pos || audio_end > size || has_length > 1 || has_padding > 1) return nullptr;
  std::optional<double> length;
  if (has_length != 0) {
    // Finite, not negative, and about where the last point says the audio ends.
    const double seconds = std::bit_cast<double>(length_bits);
    const double last = static_cast<double>(p.ticks) / kMpegTicksPerSecond;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > last + kMostSecondsAfterLastPoint ||
        seconds < last - kMostSecondsBeforeLastPoint) {
      return nullptr;
    }
    length = seconds;
  }
  // Bytes an MP3 stream can hold in the time the points span: fewer (74 s of points over 4 KB
  // of audio) or more is an index of another book. The audio after the first point lasts at
  // least as long as the points and, less what was heard before it, the length.
  const Mp3FrameIndex::Point& first = points.front();
  const double first_s = static_cast<double>(first.ticks) / kMpegTicksPerSecond;
  const double points_s = static_cast<double>(p.ticks - first.ticks) / kMpegTicksPerSecond;
  const double heard_s = std::max(points_s, length.value_or(0.0) - first_s);
  if (static_cast<double>(audio_end - first.pos) + kLeastBytesSlack < kLeastBytesPerSecond * heard_s ||
      static_cast<double>(p.pos - first.pos) > kMostBytesPerSecond * points_s + kMostBytesSlack) {
    return nullptr;
  }
  std::optional<Mp3FrameIndex::Padding> padding;
  if (has_padding != 0) {
    const auto first = static_cast<std::int64_t>(padding_first);
    const auto last = static_cast<std::int64_t>(padding_last);
    if (first < 0 || last <= first || last - first > kMostPaddingTicks) return nullptr;
    padding = Mp3FrameIndex::Padding{first, last};
  }
  return Mp3FrameIndex::restore(std::move(points), audio_end, length, padding);
}

// One file per path: a book's index replaces the one of its earlier version.
std::filesystem::path kept_file(const std::filesystem::path& folder, const Key& key) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const char c : key.path.native()) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) name[static_cast<std::size_t>(i)] = kHex[h & 15];
  return folder / (name + ".mp3index");
}

std::shared_ptr<const Mp3FrameIndex> load_kept(const std::filesystem::path& folder, const Key& key) {
  if (folder.empty()) return nullptr;
  std::string bytes;
  // A file far larger than the book's index could be (a sparse file in its place) is not read.
  if (platform::read_whole_file(kept_file(folder, key), bytes, kept_limit(key))) return nullptr;
  return decode(bytes, key);
}

// The least recently written kept indexes go until the rest take at most `most_bytes`.
void drop_oldest(const std::filesystem::path& folder, std::uint64_t most_bytes) {
  std::error_code ec;
  struct Kept {
    std::filesystem::file_time_type written;
    std::filesystem::path path;
    std::uint64_t size;
  };
  std::vector<Kept> files;
  std::uint64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    // What writers of earlier versions left ("{index}.tmp{digits}"): nothing takes them up.
    if (entry.path().stem().extension() == ".mp3index" && entry.path().extension().native().starts_with(".tmp")) {
      (void)platform::remove_file(entry.path());
      continue;
    }
    if (entry.path().extension() != ".mp3index") continue;
    const auto written = entry.last_write_time(ec);
    if (ec) continue;
    const std::uintmax_t size = entry.file_size(ec);
    if (ec) continue;
    files.push_back({written, entry.path(), size});
    total += size;
  }
  if (total <= most_bytes) return;
  std::sort(files.begin(), files.end(), [](const Kept& a, const Kept& b) { return a.written < b.written; });
  for (const Kept& f : files) {
    if (total <= most_bytes) break;
    if (!platform::remove_file(f.path)) total -= f.size;
  }
}

// Keeping is a saving only: any failure leaves the index in memory alone.
void keep(const std::filesystem::path& folder, const Key& key, const Mp3FrameIndex& index) {
  if (folder.empty()) return;
  if (platform::create_folders(folder)) return;
  std::error_code ec;
  // Not flushed to the disk: the walk runs on the audio thread, and a file cut short by a power
  // loss is only a damaged index, which the check on reading refuses. A temporary file of its
  // own per writer keeps two processes from writing into one file; those of killed writers go.
  if (platform::replace_file(kept_file(folder, key), encode(key, index))) return;
  platform::remove_abandoned_temporaries(folder);
  drop_oldest(folder, kKeptBytesInFolder);
}

std::shared_ptr<const Mp3FrameIndex> remember(Cache& c, const Key& key, std::shared_ptr<const Mp3FrameIndex> index) {
  std::lock_guard lock(c.mutex);
  c.kept.remove_if([&](const Entry& e) { return e.key.path == key.path; });
  c.kept.push_front(Entry{key, index});
  if (c.kept.size() > kKeptInMemory) c.kept.pop_back();
  return index;
}

// From memory or the folder; `folder` is set to the cache's folder.
std::shared_ptr<const Mp3FrameIndex> known(Cache& c, const Key& key, std::filesystem::path& folder) {
  {
    std::lock_guard lock(c.mutex);
    folder = c.folder;
    for (auto it = c.kept.begin(); it != c.kept.end(); ++it) {
      if (it->key == key) {
        c.kept.splice(c.kept.begin(), c.kept, it);
        return it->index;
      }
    }
  }
  // Read outside the lock: another file's index is not kept waiting for this one.
  if (std::shared_ptr<const Mp3FrameIndex> index = load_kept(folder, key)) return remember(c, key, std::move(index));
  return nullptr;
}

}  // namespace

FrameIndexCache::FrameIndexCache(std::filesystem::path folder) : state_(std::make_unique<State>()) {
  state_->folder = std::move(folder);
}

FrameIndexCache::~FrameIndexCache() = default;

void FrameIndexCache::forget() {
  std::lock_guard lock(state_->mutex);
  state_->kept.clear();
}

std::shared_ptr<const Mp3FrameIndex> FrameIndexCache::known(const std::filesystem::path& path) {
  const std::optional<Key> key = key_of(path);
  if (!key) return nullptr;
  std::filesystem::path folder;
  return media::known(*state_, *key, folder);
}

std::shared_ptr<const Mp3FrameIndex> FrameIndexCache::index(const std::filesystem::path& path, const StreamOpener& opener) {
  const std::optional<Key> key = key_of(path);
  if (!key) return nullptr;
  Cache& c = *state_;
  std::filesystem::path folder;
  if (std::shared_ptr<const Mp3FrameIndex> index = media::known(c, *key, folder)) return index;
  // Answered and kept only when the file did not change during the walk, so the key names what
  // was walked: a walk of a file that grew meanwhile (a download) lists it short. A file that
  // keeps changing has no index.
  constexpr int kMostWalks = 3;
  std::optional<Key> walked = key;
  for (int walk = 0; walk < kMostWalks && walked; ++walk) {
    std::shared_ptr<const Mp3FrameIndex> index = Mp3FrameIndex::build(path, opener);
    if (!index) return nullptr;
    const std::optional<Key> after = key_of(path);
    if (after && *after == *walked) {
      keep(folder, *walked, *index);
      return remember(c, *walked, std::move(index));
    }
    walked = after;
  }
  return nullptr;
}

namespace detail {

std::string encode_kept_index(const std::filesystem::path& path, const platform::FileVersion& version,
                              const Mp3FrameIndex& index) {
  return encode(Key{path, version}, index);
}

std::shared_ptr<const Mp3FrameIndex> decode_kept_index(std::string_view bytes, const std::filesystem::path& path,
                                                       const platform::FileVersion& version) {
  return decode(bytes, Key{path, version});
}

std::uint64_t kept_index_checksum(std::string_view bytes) { return checksum(bytes); }

std::filesystem::path kept_index_file(const std::filesystem::path& folder, const std::filesystem::path& path) {
  return kept_file(folder, Key{path, {}});
}

void drop_oldest_kept_indexes(const std::filesystem::path& folder, std::uint64_t most_bytes) {
  drop_oldest(folder, most_bytes);
}

}  // namespace detail

}  // namespace ostrel::media
