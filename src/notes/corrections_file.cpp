/*
 * Reads a corrections file from a UTF-8 path and checks it in order: valid UTF-8, then a JSON
 * record of the expected format, then a version no newer than this build's; each failure answers
 * its own fixed text.
 */
#include "notes/corrections_file.h"

#include "base/utf8.h"

#include "json/value.h"
#include "platform/platform.h"

namespace ostrel::notes {

Result<CorrectionsFile> read_corrections_file(const std::string& path) {
  std::filesystem::path file;
  std::string bytes;
  // A path that cannot be converted and a failed read both give the unreadable text.
  if (platform::path_from_utf8(path, file) || platform::read_whole_file(file, bytes)) {
    return fail(std::string(kCorrectionsUnreadableText));
  }
  return parse_corrections_file(bytes);
}

Result<CorrectionsFile> parse_corrections_file(std::string_view bytes) {
  // Text that is not UTF-8 counts as unreadable, not as a wrong file.
  if (!utf8::is_valid(bytes)) return fail(std::string(kCorrectionsUnreadableText));
  Result<CorrectionsFile> record = json::from_text<CorrectionsFile>(bytes);
  // Bad JSON and a foreign format are both answered as not a corrections file; an older or equal
  // version passes.
  if (!record || record->format != kCorrectionsFormat) return fail(std::string(kNotCorrectionsFileText));
  if (record->version > kCorrectionsVersion) return fail(std::string(kNewerCorrectionsFileText));
  return record;
}

}  // namespace ostrel::notes
