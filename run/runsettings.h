#pragma once
// The settings of a run besides the unit file variables, each an on/off
// switch read the way FORTBUFFERED is (run/bufferedsetting.h), all before
// any file is touched; a value that is none of the words stops the run with
// 70, naming the variable.
//   FORTBUFFERED     the blocks units 11, 12 and 14 are transferred in
//   TIOCONV_DURABLE  units 12 and 14 forced to the disk before the commit,
//                    the control record and the journal's end after it: a
//                    counted run survives a power loss whole
//   TIOCONV_REPEAT   a run that would append again exactly the records of
//                    the last finished run is let through, not stopped
//                    with 77

#include <optional>

#include "console/console.h"
#include "run/bufferedsetting.h"

namespace tio {

struct RunSettings {
  TransferBlocks blocks;
  bool durable = false;
  bool appendAgain = false;
};

// The settings from the environment; nothing (the failure said on the
// console) when one is refused.
std::optional<RunSettings> readRunSettings(const SystemDoor& door, Console& console);

}  // namespace tio
