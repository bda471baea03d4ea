/*
 * Turns the text of a plan, CSV with a header row or a JSON array of objects, into PlanRows and a
 * list of errors. ReadPlanText reduces either format to (column, text) cells per row: JSON values
 * go through CellText, CSV records through ParseCsv and a checked header. TakeRow resolves $NAME
 * references of secret columns through the PlanEnvironment, checks each cell, stores it under its
 * snav setup option and runs CheckSetupRequest; FindDuplicates then compares the rows. Problems
 * are collected in Plan::errors instead of ending the read, except a broken JSON document, CSV
 * syntax or CSV header.
 */
#include "cli/plan_file.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/args.h"

namespace cli {
namespace {

// Columns that are on/off switches of snav setup rather than values.
bool IsFlagColumn(const std::string& c) { return c == "dhcp" || c == "wifi_off"; }

// Example: wifi_key_format gives --wifi-key-format, the key a SetupRequest value is stored under.
std::string OptionOf(const std::string& column) {
  std::string option = "--" + column;
  for (char& ch : option)
    if (ch == '_') ch = '-';
  return option;
}

// The first --option a message of CheckSetupRequest names, as a column.
std::string ColumnOf(const std::string& message) {
  // Example: "--wifi-key needs --wifi-security" gives wifi_key; a message without "--" gives "",
  // leaving the error on the whole row.
  size_t at = message.find("--");
  if (at == std::string::npos) return "";
  size_t end = at + 2;
  while (end < message.size() && (std::isalnum(static_cast<unsigned char>(message[end])) || message[end] == '-')) ++end;
  std::string column = message.substr(at + 2, end - at - 2);
  for (char& ch : column)
    if (ch == '-') ch = '_';
  return column;
}

// Case is ignored, so YES, On and TRUE are taken; anything else, including an empty text, gives no
// value and the caller reports it.
std::optional<bool> FlagValue(const std::string& text) {
  std::string t;
  for (char ch : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (t == "yes" || t == "on" || t == "true" || t == "1") return true;
  if (t == "no" || t == "off" || t == "false" || t == "0") return false;
  return std::nullopt;
}

// The choices snav setup's parser takes for these columns.
const std::map<std::string, std::vector<std::string>>& Choices() {
  // Values are compared exactly, so "WPA2" is refused; JSON numbers arrive as their text, so 64
  // matches "64".
  static const std::map<std::string, std::vector<std::string>> kChoices = {
      {"time", {"keep", "sync", "auto", "manual"}},
      {"wifi_mode", {"infra", "adhoc"}},
      {"wifi_security", {"none", "wep", "wpa", "wpa2"}},
      {"wifi_key_format", {"hex", "ascii"}},
      {"wifi_key_length", {"64", "128"}},
      {"wifi_auth", {"open", "shared", "auto"}},
      {"wifi_algorithm", {"tkip", "aes"}},
      {"wifi_default_key", {"1", "2", "3", "4"}},
  };
  return kChoices;
}

// Letters, digits and underscores, not starting with a digit: HOME_2 passes, 2FA and A-B do not.
bool VariableName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
  return true;
}

// One row's cells (column -> text, empty cells left out) into a PlanRow.
void TakeRow(int row, const std::vector<std::pair<std::string, std::string>>& cells, const PlanEnvironment& environment,
             Plan& plan) {
  // The row is pushed to plan.rows even when its cells have errors, so FindDuplicates still sees
  // its MAC, name and address.
  PlanRow r;
  r.row = row;
  // Comparing against this count tells whether this row added errors; the missing-MAC and
  // CheckSetupRequest checks run only on a row with none, so one bad cell brings no follow-on
  // messages.
  size_t errors_before = plan.errors.size();
  auto error = [&](const std::string& column, const std::string& text) { plan.errors.push_back({row, column, text}); };
  // Each pair is copied so that value can be replaced by the secret it names.
  for (auto [column, value] : cells) {
    if (value.empty()) continue;  // left as it is
    // A lone "$" is too short and stays a literal value, as does a $ in any column that is not
    // secret.
    if (IsSecretColumn(column) && value.size() > 1 && value[0] == '$') {
      std::string name = value.substr(1);
      if (!VariableName(name)) {
        error(column, "$" + name + " is not a variable name");
        continue;
      }
      const std::optional<std::string> secret = environment(name);
      if (!secret) {
        error(column, "the environment has no variable " + name);
        continue;
      }
      // The looked-up text is then checked like any other cell; a variable set to an empty text
      // yields an empty value.
      value = *secret;
    }
    if (column == "mac") {
      auto mac = NormaliseMacText(value);
      if (!mac) error(column, "a MAC address such as 00-02-D1-11-22-33");
      else r.mac = *mac;
    } else if (column == "password") {
      // password_given is set only here, so it stays false when the cell is empty or absent.
      r.password = value;
      r.password_given = true;
    } else if (IsFlagColumn(column)) {
      auto on = FlagValue(value);
      if (!on) error(column, "yes or no");
      else if (column == "dhcp") r.request.dhcp = *on;
      else r.request.wifi_off = *on;
    } else {
      auto choices = Choices().find(column);
      if (choices != Choices().end()) {
        bool known = false;
        std::string list;
        for (const std::string& c : choices->second) {
          known = known || c == value;
          // The choices are joined into the error text, e.g. "infra|adhoc" for wifi_mode.
          list += (list.empty() ? "" : "|") + c;
        }
        if (!known) {
          error(column, list);
          continue;
        }
      }
      // Only digits pass here; this function applies no range.
      if (column == "wifi_channel" && value.find_first_not_of("0123456789") != std::string::npos) {
        error(column, "a channel number");
        continue;
      }
      // Columns without a check of their own here are stored as their text and judged only by
      // CheckSetupRequest.
      r.request.v[OptionOf(column)] = value;
    }
  }
  // A MAC cell that failed to parse has already added an error, so this fires only when the column
  // is absent or empty.
  if (r.mac.empty() && plan.errors.size() == errors_before) error("mac", "every row needs the device's MAC");
  if (plan.errors.size() == errors_before) {
    // The message is filed under the column of the first option it names.
    if (auto problem = CheckSetupRequest(r.request)) error(ColumnOf(*problem), *problem);
  }
  plan.rows.push_back(std::move(r));
}

// The same MAC, host name or fixed address in two rows: the later row is at fault.
void FindDuplicates(Plan& plan) {
  std::map<std::string, int> macs, names, addresses;
  for (const PlanRow& r : plan.rows) {
    auto twice = [&](std::map<std::string, int>& seen, const std::string& key, const std::string& column) {
      if (key.empty()) return;
      auto [at, added] = seen.emplace(key, r.row);
      if (!added)
        plan.errors.push_back({r.row, column, "also planned at " + std::string(plan.json ? "row " : "line ") +
                                                  std::to_string(at->second)});
    };
    twice(macs, r.mac, "mac");
    if (r.request.has("--hostname")) {
      std::string name = r.request.get("--hostname");
      // Host names are compared without regard to case; MACs and addresses as stored text.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      twice(names, name, "hostname");
    }
    if (r.request.has("--ip")) twice(addresses, r.request.get("--ip"), "ip");
  }
}

// null becomes an empty cell, which TakeRow leaves unset; true and false become yes and no for the
// flag columns; whole numbers become their decimal text. Fractions, arrays and objects set ok to
// false.
std::string CellText(const nlohmann::json& value, bool& ok) {
  ok = true;
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  if (value.is_number_unsigned() || value.is_number_integer()) return value.dump();
  ok = false;
  return "";
}

}  // namespace

// getenv runs at each lookup, so a value is read when the plan is read, not when this is made.
PlanEnvironment ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

const std::vector<std::string>& PlanColumns() {
  static const std::vector<std::string> kColumns = {
      "mac",          "password",       "hostname",        "new_password",   "time",          "date",
      "clock",        "dhcp",           "ip",              "netmask",        "gateway",       "dns1",
      "dns2",         "pppoe_user",     "pppoe_pass",      "http_port",      "rtsp_port",     "rtp_video_port",
      "rtp_audio_port", "upnp_forwarding", "mobile_view",  "ddns",           "ddns_host",     "ddns_email",
      "ddns_key",     "ddns_server",    "wifi_ssid",       "wifi_mode",      "wifi_channel",  "wifi_security",
      "wifi_key",     "wifi_key_format", "wifi_key_length", "wifi_auth",     "wifi_algorithm", "wifi_default_key",
      "wifi_off"};
  return kColumns;
}

bool IsSecretColumn(const std::string& c) {
  return c == "password" || c == "new_password" || c == "pppoe_pass" || c == "ddns_key" || c == "wifi_key";
}

bool ParseCsv(const std::string& text, std::vector<CsvRecord>& records, std::string& error) {
  records.clear();
  int line = 1;
  size_t i = 0;
  // A UTF-8 byte order mark, as spreadsheets write one.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < text.size()) {
    CsvRecord record;
    record.line = line;
    std::string field;
    bool end_of_record = false;
    while (!end_of_record) {
      field.clear();
      // A field is quoted only if its first character is a quote; a quote later in an unquoted
      // field is kept as text.
      if (i < text.size() && text[i] == '"') {
        const int opened = line;
        ++i;
        for (;;) {
          if (i >= text.size()) {
            error = "line " + std::to_string(opened) + ": a quoted field has no closing quote";
            return false;
          }
          char ch = text[i++];
          if (ch == '"') {
            // Two quotes in a row inside a quoted field stand for one quote.
            if (i < text.size() && text[i] == '"') {
              field += '"';
              ++i;
            } else {
              break;
            }
          } else {
            if (ch == '\n') ++line;
            field += ch;
          }
        }
        // Anything between the closing quote and the separator is kept, as most readers do.
        while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') field += text[i++];
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') field += text[i++];
      }
      record.fields.push_back(field);
      // A comma at the very end of the text still opens one more, empty field: "a," gives a and
      // "".
      if (i < text.size() && text[i] == ',') {
        ++i;
      } else {
        // CR LF, lone LF and lone CR each end a record.
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
        ++line;
        end_of_record = true;
      }
    }
    // Blank lines carry no row.
    if (!(record.fields.size() == 1 && record.fields[0].empty())) records.push_back(std::move(record));
  }
  return true;
}

Plan ReadPlanText(const std::string& text, bool json, const PlanEnvironment& environment) {
  Plan plan;
  plan.json = json;
  auto known = [](const std::string& c) {
    for (const std::string& k : PlanColumns())
      if (k == c) return true;
    return false;
  };
  if (json) {
    // With exceptions off a syntax error yields a discarded value rather than a throw.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_array()) {
      plan.errors.push_back({0, "", "not a JSON array of objects"});
      return plan;
    }
    int row = 0;
    for (const nlohmann::json& object : document) {
      ++row;
      if (!object.is_object()) {
        plan.errors.push_back({row, "", "not a JSON object"});
        continue;
      }
      std::vector<std::pair<std::string, std::string>> cells;
      // An unknown key or unusable value keeps the object out of TakeRow, but its remaining keys
      // are still checked so each such problem is reported.
      bool usable = true;
      for (const auto& [key, value] : object.items()) {
        if (!known(key)) {
          plan.errors.push_back({row, key, "no such column"});
          usable = false;
          continue;
        }
        bool ok = true;
        std::string cell = CellText(value, ok);
        if (!ok) {
          plan.errors.push_back({row, key, "a string, a whole number or true/false"});
          usable = false;
          continue;
        }
        cells.emplace_back(key, cell);
      }
      if (usable) TakeRow(row, cells, environment, plan);
    }
  } else {
    std::vector<CsvRecord> records;
    std::string error;
    if (!ParseCsv(text, records, error)) {
      plan.errors.push_back({0, "", error});
      return plan;
    }
    if (records.empty()) {
      plan.errors.push_back({0, "", "the file is empty"});
      return plan;
    }
    // The first non-blank record is the header.
    std::vector<std::string> header = records.front().fields;
    bool header_ok = true;
    std::map<std::string, int> seen;
    for (std::string& name : header) {
      // Spreadsheets keep stray spaces around names.
      name.erase(0, name.find_first_not_of(' '));
      // A name of only spaces becomes empty and is reported as an unknown column.
      name.erase(name.find_last_not_of(' ') + 1);
      if (!known(name)) {
        plan.errors.push_back({records.front().line, name, "no such column"});
        header_ok = false;
      } else if (!seen.emplace(name, 1).second) {
        plan.errors.push_back({records.front().line, name, "the column is there twice"});
        header_ok = false;
      }
    }
    // Header problems end the read: no row is taken and no duplicates are looked for.
    if (!header_ok) return plan;
    for (size_t i = 1; i < records.size(); ++i) {
      const CsvRecord& record = records[i];
      // A record with too few or too many cells is reported, e.g. "3 cells for 4 columns", and
      // skipped.
      if (record.fields.size() != header.size()) {
        plan.errors.push_back({record.line, "", std::to_string(record.fields.size()) + " cells for " +
                                                    std::to_string(header.size()) + " columns"});
        continue;
      }
      std::vector<std::pair<std::string, std::string>> cells;
      for (size_t c = 0; c < header.size(); ++c) cells.emplace_back(header[c], record.fields[c]);
      TakeRow(record.line, cells, environment, plan);
    }
  }
  FindDuplicates(plan);
  return plan;
}

bool ReadPlanFile(const std::string& path, const PlanEnvironment& environment, Plan& plan, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const std::string why = UnreadableReason(path);
    error = path + ": cannot be read" + (why.empty() ? "" : ": " + why);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The ending is matched case-sensitively, so plan.JSON is read as CSV.
  const bool json = path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
  plan = ReadPlanText(text.str(), json, environment);
  // True even when plan.errors is not empty; the caller must look at them.
  return true;
}

std::string DescribePlanMessage(const Plan& plan, const PlanMessage& m) {
  std::string text;
  if (m.row > 0) text = (plan.json ? "row " : "line ") + std::to_string(m.row);
  if (!m.column.empty()) text += (text.empty() ? "" : ", ") + m.column;
  if (!text.empty()) text += ": ";
  return text + m.text;
}

}  // namespace cli
