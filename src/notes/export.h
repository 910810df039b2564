#pragma once
// Notes as text for a spreadsheet, a document or another tool. Works only on what it is given.

#include <string>
#include <string_view>
#include <vector>

#include "notes/records.h"

namespace ostrel::notes {

// The notes in the order given. `title` is used only by the table, `include_headers` only by
// tab-separated values.
std::string format_notes_export(const std::vector<Note>& notes, std::string_view title, ExportFormat format,
                                bool include_headers);

// Quoted (inner quotation marks doubled) when it holds a tab, a line feed or a quotation mark.
std::string escape_tsv_field(std::string_view field);

// "|" becomes "\|", then every line feed a space; nothing else changes.
std::string escape_markdown_cell(std::string_view cell);

}  // namespace ostrel::notes
