#pragma once
// One chapter of a book, as the readers find it and the page shows it.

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

// Sorts by start (stable; chapters whose start is not a number go last, in reader order),
// numbers the chapters from 1 and makes them tile the book: each ends where the next begins,
// the last at `duration_s` when it starts before it, else 60 s after its start.
void finalize_chapters(std::vector<Chapter>& chapters, double duration_s);

}  // namespace ostrel::metadata
