#pragma once

// snav plan: the planned settings of many devices, one row per MAC, from a
// CSV file with a header row or a JSON array of objects.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace cli {

// One planned device. `row` is the CSV line the record starts on, or the
// JSON object's position (1 for the first).
struct PlanRow {
  int row = 0;
  std::string mac;       // twelve upper-case digits
  std::string password;  // the device's current password; "" when not given
  bool password_given = false;
  SetupRequest request;  // keyed by option name ("--hostname")
};

// An error (or warning) naming the row and the column it is about.
struct PlanMessage {
  int row = 0;
  std::string column;  // "" when it is about the whole row
  std::string text;
  bool warning = false;
};

struct Plan {
  bool json = false;  // rows are JSON objects rather than CSV lines
  std::vector<PlanRow> rows;
  std::vector<PlanMessage> errors;
};

// Looks up $NAME references of the secret columns.
using PlanEnvironment = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
PlanEnvironment ProcessEnvironment();

// The columns a plan may have, in the order the README lists them.
const std::vector<std::string>& PlanColumns();
// True for the columns whose values are secrets (and may be $NAME).
bool IsSecretColumn(const std::string& column);

// Parses RFC 4180 CSV: the records, each with the line it starts on. False
// (and error) on an unterminated quote.
struct CsvRecord {
  int line = 0;
  std::vector<std::string> fields;
};
bool ParseCsv(const std::string& text, std::vector<CsvRecord>& records, std::string& error);

// The plan's rows and every problem the text has by itself: syntax, unknown
// columns, bad or missing values (the rules of snav setup), $NAME references
// that are not set, and MACs, host names or fixed addresses planned twice.
Plan ReadPlanText(const std::string& text, bool json, const PlanEnvironment& environment);
// By the file's ending: .json is JSON, anything else CSV. False (and error)
// when it cannot be read.
bool ReadPlanFile(const std::string& path, const PlanEnvironment& environment, Plan& plan, std::string& error);

// "line 3, hostname: ..." (CSV) or "row 3, hostname: ..." (JSON).
std::string DescribePlanMessage(const Plan& plan, const PlanMessage& message);

}  // namespace cli
