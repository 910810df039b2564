/*
 * Opens a file, finds where its frames start, and walks them. Both the visitor walk and the length
 * go through a BlockReader over the stream.
 */
#include "media/mpeg_frames.h"

#include <memory>

#include "media/block_reader.h"
#include "media/decoded_length.h"
#include "media/frame_walk.h"

namespace ostrel::media {

std::error_code walk_frames(ByteStream& stream, FrameFormat format, const MpegLayout& layout, const FrameVisitor& visit) {
  BlockReader in(stream);
  return walk(in, format, layout, visit);
}

std::optional<double> walked_length(const std::filesystem::path& path, FrameFormat format, const StreamOpener& opener,
                                    WalkSplit split) {
  std::unique_ptr<ByteStream> stream;
  if (open_stream(opener, path, stream)) return std::nullopt;
  BlockReader in(*stream);
  const std::optional<MpegLayout> layout = read_layout(in, format);
  if (!layout) return std::nullopt;
  LengthTally tally;
  // Any error from the split walk gives no length at all, rather than a partial one.
  if (walk_in_halves(in, format, *layout, tally, path, opener, split)) return std::nullopt;
  return tally.seconds(*layout);
}

}  // namespace ostrel::media
