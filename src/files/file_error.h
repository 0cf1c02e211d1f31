#pragma once

#include <stdexcept>
#include <string>

namespace dabrin {

// A failure of ordinary file input or output: the run ends with a fatal stop
// that shows the code's message text and the place.
class FileError : public std::runtime_error {
 public:
  FileError(int code, std::string place)
      : std::runtime_error(place), code_(code), place_(std::move(place)) {}
  int code() const { return code_; }
  const std::string& place() const { return place_; }

 private:
  int code_;
  std::string place_;
};

}  // namespace dabrin
