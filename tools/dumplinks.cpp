/*
 * Looks up how many names a file has and, when there are several, either throws or, with `linked`,
 * prints a notice and returns.
 */
#include "tools/dumplinks.h"

#include <cstring>
#include <stdexcept>

#include "tools/dumpoutput.h"
#include "units/shellquote.h"

namespace tiodump {

void requireOneName(tio::SystemDoor& door, const std::string& path, int fd, bool linked) {
  const tio::FileIdentity identity = fd >= 0 ? door.fileIdentity(fd) : door.pathIdentity(path, true);
  if (identity.error != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(identity.error));
  if (identity.links <= 1) return;
  const std::string names = path + " has " + std::to_string(identity.links) +
                            " names (hard links): a mend changes it under every one of them, in every folder that "
                            "holds one (find / -samefile " + tio::shellQuoted(path) + " lists them)";
  if (!linked) throw std::runtime_error(names + "; nothing was changed (--linked mends it all the same)");
  out(names + "\n");
  // Flushed at once, since out() alone may leave the notice in its buffer while the caller goes on
  // to change the file.
  if (!flushOut()) throw OutputRefused{};
}

}  // namespace tiodump
