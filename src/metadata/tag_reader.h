#pragma once
// What the tags of one file give a TrackInfo: text fields, the cover and the free-form items.
// TagLib reads them, the file class chosen by the file name's extension alone (content is never
// sniffed: an .mka holding FLAC must not be read as FLAC).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/byte_stream.h"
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

// What the tag reader found of a raw MPEG or ADTS file's frames, for the next readers of the file.
struct MpegFrames {
  bool looked = false;  // the file is one by its extension, and its frames were looked for
  std::optional<media::MpegLayout> layout;  // the frames found; none when there are none

  // As the decoder library's open takes it: nothing when not looked for.
  const std::optional<media::MpegLayout>* known() const { return looked ? &layout : nullptr; }
};

// Absent when no reader serves the extension or the file cannot be read as that type.
std::optional<TagSummary> read_tags(const std::string& path);
// As above. `book` is the file already open: the checks before TagLib's read (where its frames or
// its audio begin) read it rather than opening the file again; TagLib opens the file itself.
// `frames` is set to what was found of a raw MPEG or ADTS file's frames.
std::optional<TagSummary> read_tags(const std::string& path, media::ByteStream& book, MpegFrames& frames);

}  // namespace ostrel::metadata
