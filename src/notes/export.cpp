/*
 * Turns a list of notes into one text, in the order given: pretty JSON, tab-separated rows, or a
 * Markdown table under a title. Two helpers escape single fields, and format_notes_export applies
 * them field by field for the chosen format.
 */
#include "notes/export.h"

namespace ostrel::notes {

std::string escape_tsv_field(std::string_view field) {
  // A field without a tab, line feed or quotation mark comes back unchanged; `a"b` becomes
  // `"a""b"`.
  if (field.find_first_of("\t\n\"") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string escape_markdown_cell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (char c : cell) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      // The line feed becomes a space, so each note stays on one table row.
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string format_notes_export(const std::vector<Note>& notes, std::string_view title, ExportFormat format,
                                bool include_headers) {
  std::string out;
  switch (format) {
    case ExportFormat::json:
      return json::to_pretty(notes);
    case ExportFormat::tsv:
      // The header row matches the four fields written for each note below.
      if (include_headers) out += "Page\tLine\tTimestamp\tCorrection\n";
      for (const Note& note : notes) {
        out += escape_tsv_field(note.page) + '\t' + escape_tsv_field(note.line) + '\t' +
               escape_tsv_field(note.formatted_time) + '\t' + escape_tsv_field(note.text) + '\n';
      }
      return out;
    case ExportFormat::table:
      out += "# Notes for: ";
      out += title;
      out += "\n\n| Page | Line | Timestamp | Correction |\n";
      out += "|:----:|:----:|:---------:|:----------------------------------|\n";
      for (const Note& note : notes) {
        // The time is written as it came, unescaped.
        out += "| " + escape_markdown_cell(note.page) + " | " + escape_markdown_cell(note.line) + " | " +
               note.formatted_time + " | " + escape_markdown_cell(note.text) + " |\n";
      }
      return out;
  }
  // Reached only for a value none of the cases names, giving an empty text.
  return out;
}

}  // namespace ostrel::notes
