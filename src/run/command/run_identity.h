#pragma once

#include <string>

namespace dabrin {

// A run's identity: its start, local time to the second, and its process
// id, as the log prints it: "2027-01-04T04:10:00-12345".
std::string ThisRunIdentity();
// Starts `ThisRunIdentity`'s clock, at the run's start.
void NoteRunStart();

// True when `text` is a run's identity.
bool IsRunIdentity(const std::string& text);
// The run's start as the report shows it: "2027-01-04 04:10".
std::string RunStartShown(const std::string& identity);
// True when the run `a` started after the run `b`.
bool StartedLater(const std::string& a, const std::string& b);

}  // namespace dabrin
