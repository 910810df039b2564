#pragma once
// Where the comments of a FLAC or Ogg stream lie, so that readers that would parse thousands of
// them one at a time (the decoding library's dictionary, TagLib's map) can be given none: the
// comment count read as 0, and the comments read by the metadata reader itself.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/byte_stream.h"

namespace ostrel::media {

// More comments than a book's tags hold (a few dozen), and few enough that a reader that files
// them one at a time (the decoding library's dictionary, which it searches whole for every entry;
// TagLib's map of texts) takes a moment: past this many, such readers are given none.
inline constexpr std::uint32_t kMostCommentsForReaders = 1000;

// Bytes a reader is given otherwise than the file holds them.
struct BytePatch {
  std::uint64_t at;  // in the file
  std::vector<std::uint8_t> bytes;
};

// Copies the patches that overlap the `got` bytes read at file offset `at` into `buffer`.
void apply_patches(const std::vector<BytePatch>& patches, std::uint64_t at, std::uint8_t* buffer, std::size_t got);

// The checksum of an Ogg page of `n` bytes whose checksum field holds zeros.
std::uint32_t ogg_page_checksum(const std::uint8_t* p, std::size_t n);

// The Vorbis comment block of the FLAC or Ogg stream whose "fLaC" marker or first page is at
// `at`: a native FLAC stream's comment block, or the comment packet of the first logical stream
// of an Ogg file (Vorbis, Opus, FLAC or Speex), found where the packet begins. None for anything else.
struct CommentBlock {
  std::uint32_t count = 0;     // the comments it says it holds
  std::uint64_t count_at = 0;  // where that count lies in the file
  // Where the comments after the count lie, in file order (an Ogg packet's pieces on its pages).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  std::optional<std::uint64_t> page_at;  // an Ogg page holding the count, whose checksum covers it
};
std::optional<CommentBlock> find_comment_block(ByteStream& stream, std::uint64_t at);
// Every comment block a reader that takes them all reads (the decoding library): a FLAC stream's
// every one, where a stream should hold one (TagLib reads the first), or the Ogg comment packet.
std::vector<CommentBlock> find_comment_blocks(ByteStream& stream, std::uint64_t at);

// The patches that make a reader read the block's count as 0 (with the page's checksum made
// again, as a reader of Ogg pages refuses one whose checksum fails).
std::vector<BytePatch> comments_hidden(ByteStream& stream, const CommentBlock& block);

// Where a box lies in the file.
struct BoxPlace {
  std::uint64_t at;       // the box's start
  std::uint64_t payload;  // its payload's start
  std::uint64_t end;
};

// An MP4 file's item list ("moov"/"udta"/"meta"/"ilst") and its item count, counted up to one
// past kMostCommentsForReaders.
struct Mp4ItemList {
  BoxPlace box;
  std::uint64_t items = 0;
};
std::optional<Mp4ItemList> find_mp4_item_list(ByteStream& stream);
// Every item list the decoding library reads: the movie's user data's (as above), one of the
// movie itself ("moov"/"meta"/"ilst") and those of its tracks' user data ("trak"/"udta"/...).
std::vector<Mp4ItemList> find_mp4_item_lists(ByteStream& stream);
// The patch that makes a reader see the item list as a box of no meaning ("free").
std::vector<BytePatch> mp4_items_hidden(const Mp4ItemList& list);

// What a tag reader takes of an item list it is not given: the values of the first title
// ("\xA9nam") and artist ("\xA9ART") items, each empty when a value is not UTF-8 text, and the
// data of the first cover item ("covr"), each with its type (13 JPEG, 14 PNG). At most
// kMostItemBytes of values are read. None when they cannot be read.
inline constexpr std::uint64_t kMostItemBytes = 64 * 1024 * 1024;
struct Mp4Items {
  std::optional<std::vector<std::string>> title;
  std::optional<std::vector<std::string>> artist;
  std::optional<std::vector<std::pair<std::uint32_t, std::string>>> covers;
};
std::optional<Mp4Items> read_mp4_items(ByteStream& stream, const Mp4ItemList& list);

// The comments of the block, "KEY=value" each, read from its pieces: at most `most_bytes` of
// them, so a packet of any size is read only so far. None when they cannot be read.
std::optional<std::vector<std::string>> read_comments(ByteStream& stream, const CommentBlock& block,
                                                      std::uint64_t most_bytes);

}  // namespace ostrel::media
