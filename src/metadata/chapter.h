#pragma once
// One chapter of a book, as the readers find it and the page shows it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::metadata {

struct Chapter {
  std::uint64_t id = 0;  // 1-based position after sorting by start
  std::string title;
  double start_time = 0;  // seconds
  double end_time = 0;    // seconds; set by finalize_chapters
};

// Length in seconds given to a last chapter that does not start before the duration.
inline constexpr double LAST_CHAPTER_FALLBACK = 60.0;
// Most chapters any reader gives, whatever the source: far more than any book has, few enough
// that the answer stays small and the page draws the list at once (a crafted file could
// otherwise give about a million).
inline constexpr std::size_t MAX_CHAPTERS = 10'000;

// Removes the chapters that start after the end of a book of `duration_s` seconds (none when the
// length is unknown, 0): a chapter there cannot be played. Answers how many went.
std::size_t drop_chapters_after_end(std::vector<Chapter>& chapters, double duration_s);

// Sorts by start (stable; chapters whose start is not a number go last, in reader order),
// numbers the chapters from 1 and makes them tile the book: each ends where the next begins,
// the last at `duration_s` when it starts before it, else 60 s after its start.
void finalize_chapters(std::vector<Chapter>& chapters, double duration_s);

}  // namespace ostrel::metadata
