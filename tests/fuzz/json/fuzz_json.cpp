// Feeds arbitrary bytes to the strict reader, the payload form and a record reader; whatever
// parses must write back to text that parses to the same compact form, and what does not
// parse must not read as a record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

struct Probe {
  double number = 0;
  std::string text;
  std::uint32_t count = 0;
  bool flag = false;
};

}  // namespace

template <>
struct ostrel::json::Codec<Probe> : ostrel::json::RecordCodec<Probe> {
  static constexpr std::string_view kName = "Probe";
  static const auto& fields() {
    static const auto f = std::make_tuple(required("number", &Probe::number), defaulted("text", &Probe::text, ""),
                                          defaulted("count", &Probe::count, 0u), defaulted("flag", &Probe::flag, false));
    return f;
  }
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<json::Value> v = json::parse_text(text);
  const bool probe_read = json::from_text<Probe>(text).ok();
  const bool list_read = json::from_text<std::vector<Probe>>(text).ok();
  // Whichever fault comes first, text that does not parse never gives a record.
  if (!v && (probe_read || list_read)) std::abort();
  if (!v) return 0;
  const std::string compact = json::write_compact(*v);
  Result<json::Value> again = json::parse_text(json::write_pretty(*v));
  if (!again || json::write_compact(*again) != compact) std::abort();
  (void)json::from_value<Probe>(json::to_payload(*v));
  return 0;
}
