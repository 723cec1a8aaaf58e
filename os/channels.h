#pragma once
// The standard descriptors, and what a call of the door (os/systemdoor.h)
// is about: the channel by which the fault door (os/faultdoor.h) names it.

namespace tio {

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

// What a call is about, for naming it to the fault door: a unit number, or
// one of these.
inline constexpr int CHANNEL_OTHER = 0;
inline constexpr int CHANNEL_JOURNAL = 1000;
inline constexpr int CHANNEL_STANDARD_OUTPUT = 1001;
inline constexpr int CHANNEL_STANDARD_ERROR = 1002;

}  // namespace tio
