/*
 * Keeps the journal as one JSON object per line: JournalLine builds a line, AppendJournal adds it
 * to the file, and ReadJournalFile with DoneInJournal replays the lines in order, so the last
 * result for a MAC decides whether it is done.
 */
#include "cli/plan_journal.h"

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace cli {

std::string PlanJournalPath(const std::string& plan_path) { return plan_path + ".journal"; }

std::set<std::string> DoneInJournal(const std::string& text) {
  std::set<std::string> done;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    // A line that is not a JSON object, or lacks a string mac and result, is skipped, so one torn
    // line loses nothing else.
    if (entry.is_discarded() || !entry.is_object()) continue;
    auto mac = entry.find("mac");
    auto result = entry.find("result");
    if (mac == entry.end() || result == entry.end() || !mac->is_string() || !result->is_string()) continue;
    // A later failure (a rerun that found the device changed) undoes an earlier success.
    if (*result == "ok")
      done.insert(mac->get<std::string>());
    else
      done.erase(mac->get<std::string>());
  }
  return done;
}

std::set<std::string> ReadJournalFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return DoneInJournal(text.str());
}

std::string JournalLine(const std::string& mac, const std::string& result) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  nlohmann::ordered_json entry;
  entry["mac"] = mac;
  entry["result"] = result;
  entry["time"] = when;
  return entry.dump();
}

bool AppendJournal(const std::string& path, const std::string& line) {
  // Opened read-write so pread can see the last byte; a new file gets mode 0644 before the umask.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = line + "\n";
  off_t size = lseek(fd, 0, SEEK_END);
  char last = '\n';
  // When the last byte is not a newline, one is written before the entry, so it cannot join a torn
  // line.
  if (size > 0 && pread(fd, &last, 1, size - 1) == 1 && last != '\n') text = "\n" + text;
  const char* at = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  // An fsync failure also gives false.
  if (fsync(fd) != 0) ok = false;
  close(fd);
  return ok;
}

}  // namespace cli
