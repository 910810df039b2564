/*
 * Reads an ExportFormat from a JSON value that is either a bare name or an object whose only key
 * is that name, with a null value; both forms share one table lookup.
 */
#include "notes/records.h"

#include <array>
#include <utility>

namespace ostrel::json {
namespace {

constexpr std::array<std::pair<std::string_view, notes::ExportFormat>, 3> kExportFormats = {{
    {"json", notes::ExportFormat::json},
    {"tsv", notes::ExportFormat::tsv},
    {"table", notes::ExportFormat::table},
}};

ReadStatus export_format_named(const std::string& name, const Value& at, notes::ExportFormat& out) {
  for (const auto& [known, format] : kExportFormats) {
    if (name == known) {
      out = format;
      return std::nullopt;
    }
  }
  // An unknown name leaves out unchanged, and the error points at the whole value, even for the
  // object form.
  return ReadError{"unknown variant `" + name + "`, expected one of `json`, `tsv`, `table`", fault_position(at)};
}

}  // namespace

ReadStatus Codec<notes::ExportFormat>::read(const Value& v, notes::ExportFormat& out) {
  if (v.is_string()) return export_format_named(v.as_string(), v, out);
  if (!v.is_object()) return invalid_type(v, kExpected);
  if (v.members().size() != 1) return invalid_value(v, "map with a single key");
  const Member& only = v.members().front();
  // The name is tested before the value.
  if (ReadStatus e = export_format_named(only.key, v, out)) return e;
  // By now out is already set, so a non-null value fails with out changed.
  if (!only.value.is_null()) return invalid_type(only.value, "unit");
  return std::nullopt;
}

}  // namespace ostrel::json
