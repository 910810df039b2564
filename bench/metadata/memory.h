#pragma once
// The process's memory as Linux counts it, for the metadata benchmarks' figures of memory above
// what was in use before a step.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>

namespace ostrel::bench {

// A field of /proc/self/status ("VmRSS:" now, "VmHWM:" the peak since the last reset), in MB.
inline double status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
  }
  return 0;
}
// What the allocator holds unused goes back first, so the next peak is of what the step uses.
inline void reset_peak_memory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace ostrel::bench
