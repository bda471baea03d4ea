#pragma once

// The journal of snav plan apply: one JSON line per device that ended
// (mac, result, time), written as it ends, so that a rerun skips the
// devices already done. No secrets go in.

#include <set>
#include <string>

namespace cli {

// "PLAN.journal" next to the plan.
std::string PlanJournalPath(const std::string& plan_path);

// The MACs whose last line says "ok". Lines that do not parse (a run killed
// while writing) are skipped.
std::set<std::string> DoneInJournal(const std::string& text);
// The file's text through DoneInJournal; an absent file is an empty journal.
std::set<std::string> ReadJournalFile(const std::string& path);

// One line for a device; time is the UTC time now.
std::string JournalLine(const std::string& mac, const std::string& result);

// Appends one line and flushes it to the disk; a torn last line is ended
// first so that the new line stays whole. False when it cannot be written.
bool AppendJournal(const std::string& path, const std::string& line);

}  // namespace cli
