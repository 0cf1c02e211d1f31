#include "run/update/run_record.h"

#include "run/command/run_identity.h"

namespace dabrin {

int RecordRun(FileCalls& calls, const std::string& name, const std::string& identity) {
  return calls.SetAttribute(name, kRunAttribute, identity);
}

// A value that is no identity (set by hand, or cut short) is no record.
std::optional<std::string> RecordedRun(FileCalls& calls, const std::string& name) {
  std::string value;
  if (calls.GetAttribute(name, kRunAttribute, value) != 0 || !IsRunIdentity(value))
    return std::nullopt;
  return value;
}

}  // namespace dabrin
