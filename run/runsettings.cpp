/*
 * Reads three environment switches in turn through one helper and builds the run's settings from
 * them; the first refused value is reported and ends the reading, so a second bad variable goes
 * unmentioned.
 */
#include "run/runsettings.h"

#include <string>

#include "units/failure.h"

namespace tio {

namespace {

// The switch `variable` is set to; nothing, its failure said, when refused.
std::optional<bool> readSwitch(const SystemDoor& door, const char* variable, Console& console) {
  const char* value = door.environmentValue(variable);
  const std::optional<bool> on = parseBufferedSetting(value);
  // The message below joins value as a C string, so this relies on parseBufferedSetting taking
  // null (unset) as off.
  if (!on.has_value()) {
    const std::string detail = std::string(variable) + " value \"" + value +
                               "\"; on: 1, yes, true or on; off: unset, empty, 0, no, false or off; any case";
    for (const std::string& line : badSettingLines(variable, detail)) console.diagnosticLine(line);
  }
  return on;
}

}  // namespace

std::optional<RunSettings> readRunSettings(const SystemDoor& door, Console& console) {
  const std::optional<bool> buffered = readSwitch(door, "FORTBUFFERED", console);
  // Tests for a refusal, not for off: an optional holding false is a valid answer.
  if (!buffered.has_value()) return std::nullopt;
  const std::optional<bool> durable = readSwitch(door, "TIOCONV_DURABLE", console);
  if (!durable.has_value()) return std::nullopt;
  const std::optional<bool> appendAgain = readSwitch(door, "TIOCONV_REPEAT", console);
  if (!appendAgain.has_value()) return std::nullopt;
  // Filled by position: durable and appendAgain are both bool, so swapping them would still
  // compile.
  return RunSettings{transferBlocksFor(*buffered), *durable, *appendAgain};
}

}  // namespace tio
