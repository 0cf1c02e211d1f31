#pragma once

#include <cerrno>

namespace dabrin {

// Makes a system call again for as long as a signal interrupts it (-1 with
// EINTR); returns what the last call returned, errno as it left it.
template <typename Call>
auto Retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace dabrin
