/*
 * Orders a reader's chapters and fills in their ids and end times, and drops chapters that start
 * beyond the book.
 */
#include "metadata/chapter.h"

#include <algorithm>
#include <cmath>

namespace ostrel::metadata {

void finalize_chapters(std::vector<Chapter>& chapters, double duration_s) {
  if (chapters.size() >= 2) {
    // A start that is not a number has no place in the order: such chapters go last.
    const auto numeric_end = std::stable_partition(chapters.begin(), chapters.end(),
                                                   [](const Chapter& c) { return !std::isnan(c.start_time); });
    // Only the numeric prefix is sorted, because NaN would break a strict weak ordering.
    std::stable_sort(chapters.begin(), numeric_end,
                     [](const Chapter& a, const Chapter& b) { return a.start_time < b.start_time; });
  }
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    Chapter& c = chapters[i];
    c.id = i + 1;
    if (i + 1 < chapters.size()) {
      c.end_time = chapters[i + 1].start_time;
    } else {
      // Worked example: with a last start of 3600 and a duration of 3500, the last chapter ends at
      // 3660.
      c.end_time = duration_s > c.start_time ? duration_s : c.start_time + LAST_CHAPTER_FALLBACK;
    }
  }
}

std::size_t drop_chapters_after_end(std::vector<Chapter>& chapters, double duration_s) {
  // The negated comparison also catches NaN, zero and negative durations, so nothing is dropped
  // when the length is unknown.
  if (!(duration_s > 0)) return 0;
  const std::size_t before = chapters.size();
  std::erase_if(chapters, [&](const Chapter& c) { return c.start_time > duration_s; });
  return before - chapters.size();
}

}  // namespace ostrel::metadata
