// Feeds arbitrary bytes to the corrections-file reader. It must end in a record or one of its
// three messages, and a record it accepts must write back to text it reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "notes/corrections_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Result<notes::CorrectionsFile> file = notes::parse_corrections_file(bytes);
  if (!file) {
    const std::string& e = file.error();
    if (e != notes::kCorrectionsUnreadableText && e != notes::kNotCorrectionsFileText &&
        e != notes::kNewerCorrectionsFileText) {
      std::abort();
    }
    return 0;
  }
  const std::string text = json::to_pretty(*file);
  Result<notes::CorrectionsFile> again = notes::parse_corrections_file(text);
  if (!again || json::to_pretty(*again) != text) std::abort();
  return 0;
}
