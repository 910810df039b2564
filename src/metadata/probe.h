#pragma once
// What the decoder library tells of a file: duration and channels of its first audio stream,
// and the container's own title, artist and cover for containers TagLib has no reader for.

#include <cstdint>
#include <optional>
#include <string>

#include "media/byte_stream.h"
#include "media/frame_index_cache.h"
#include "media/mpeg_frames.h"
#include "metadata/tag_reader.h"

namespace ostrel::metadata {

struct StreamProbe {
  std::optional<double> duration_s;      // the stream's, else the container's
  std::optional<std::uint16_t> channels;  // when the stream's channel count is known
  TagSummary container_tags;             // title, artist and attached picture; no items
};

// Absent when the file cannot be opened or no container is recognised. The file's bytes come
// through `opener` (the file itself when empty).
// `named_frames`: as for media::open_input. An MP3 whose length takes a walk keeps its index in
// `indexes`, where one was made earlier is taken from there; without them the walk is kept nowhere.
std::optional<StreamProbe> probe_stream_properties(const std::string& path, const media::StreamOpener& opener = {},
                                                   const std::optional<media::MpegLayout>* named_frames = nullptr,
                                                   media::FrameIndexCache* indexes = nullptr);

// The length and channels of an MP3 from its own headers, without the decoder library or a walk,
// for a file whose first frame is an info frame right after its tags (the library reads such a
// file as MP3): from the index of an earlier walk of the unchanged file in `indexes`, else from
// that frame where it fits the file. None for any other file, or one whose length takes a walk.
std::optional<StreamProbe> probe_mp3_without_library(const std::string& path, const media::MpegLayout& layout,
                                                     const media::StreamOpener& opener = {},
                                                     media::FrameIndexCache* indexes = nullptr);

}  // namespace ostrel::metadata
