#pragma once

// snav inventory's text table and CSV, built from plain data so that both
// can be checked without a device.

#include <string>
#include <string_view>
#include <vector>

#include "cli/json.h"

namespace cli {

// One CSV field holding a device text: always quoted (RFC 4180, quotes
// doubled), bytes that are not UTF-8 replaced as in the JSON output, and a
// text that a spreadsheet would take for a formula (= + - @, tab, CR first)
// behind an apostrophe.
std::string CsvText(std::string_view text);

// The CSV document: a header row with the JSON keys, then one record per
// device; every record ends in CR LF.
std::string InventoryCsv(const std::vector<InventoryEntry>& devices);

// A device text for a terminal: not UTF-8 becomes U+FFFD, control
// characters become '?', so that a device cannot break the table's lines
// or send escape sequences.
std::string TableText(std::string_view text);

// The table snav inventory prints by default, with a closing count: every
// column when width is 0 or they fit, else the columns that matter most,
// cut to width. colour paints the status words.
std::string InventoryTable(const std::vector<InventoryEntry>& devices, size_t width = 0, bool colour = false);

}  // namespace cli
