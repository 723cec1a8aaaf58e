#pragma once
// The file a plot is written to: SVG as drawn, or a PNG that rsvg-convert
// draws from it. Never the one under the other's name.

#include <string>

#include "os/systemdoor.h"

namespace tiodump {

enum class PictureFormat { Svg, Png };

// The format the name asks for by its ending (.svg or .png, in any case);
// throws std::runtime_error naming the path for any other ending, and for
// .png when rsvg-convert cannot be run.
PictureFormat pictureFormatOf(tio::SystemDoor& door, const std::string& path);

// Writes the picture whole: a PNG is drawn beside it under a temporary name
// and renamed once rsvg-convert has written it whole, so that a failure
// leaves no file of the name asked for. Throws std::runtime_error.
void writePicture(tio::SystemDoor& door, PictureFormat format, const std::string& svg, const std::string& path);

}  // namespace tiodump
