// trackinfo FILE...: prints each file's TrackInfo as the page receives it, one JSON line per
// file; a file that cannot be read prints its error on the standard error stream.
#include <cstdio>
#include <string>

#include "json/record.h"
#include "metadata/track_info.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trackinfo FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const ostrel::Result<ostrel::metadata::TrackInfo> info = ostrel::metadata::read_track_metadata(argv[i]);
    if (!info) {
      std::fprintf(stderr, "%s\n", info.error().c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n", ostrel::json::to_compact(*info).c_str());
  }
  return status;
}
