#pragma once
// What the tags of one file give a TrackInfo: text fields, the cover and the free-form items.
// TagLib reads them, the file class chosen by the file name's extension alone (content is never
// sniffed: an .mka holding FLAC must not be read as FLAC).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/mpeg_frames.h"
#include "metadata/chapter_readers.h"

namespace ostrel::metadata {

struct Picture {
  std::string mime_type;  // "image/png" for PNG, "image/jpeg" for everything else
  std::vector<std::uint8_t> data;
};

struct TagSummary {
  std::optional<std::string> title;   // first title item of the text tag, as stored
  std::optional<std::string> artist;  // first artist item of the text tag, as stored
  std::optional<Picture> cover;       // first picture of the first tag that holds one
  std::vector<TagItem> items;         // free-form items of the text tag, in its order
};

// The lower-cased final extension of a path without its dot ("m4b"), or empty.
std::string lower_extension(const std::string& path);

// Absent when no reader serves the extension or the file cannot be read as that type.
std::optional<TagSummary> read_tags(const std::string& path);
// As above; for a raw MPEG or ADTS file (by its extension), `frames` is set to the layout of its
// frames as the reader found it (empty inside when there are none), for the next reader of the file.
std::optional<TagSummary> read_tags(const std::string& path, std::optional<std::optional<media::MpegLayout>>& frames);

}  // namespace ostrel::metadata
