/*
 * Picks a picture format from the ending of a path and puts finished SVG text on disk in that
 * format. The caller asks pictureFormatOf first, which also tries out the converter, and hands its
 * answer to writePicture, which checks neither again. SVG text goes straight to its path, while a
 * PNG passes through two neighbouring files and a rename. File and program calls go through the
 * SystemDoor, and failures surface as std::runtime_error.
 */
#include "tools/dumpplotfile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tools/dumpfile.h"

namespace tiodump {

namespace {

constexpr const char* CONVERTER = "rsvg-convert";
constexpr const char* CONVERTER_PACKAGE = "librsvg2-bin";
constexpr unsigned char PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool endsWith(const std::string& path, const std::string& ending) {
  if (path.size() < ending.size()) return false;
  // The ending has to be in lower case, since only the path's characters are folded: "a.PNG"
  // matches ".png". The cast keeps negative char values out of std::tolower, which is undefined
  // for them.
  return std::equal(ending.rbegin(), ending.rend(), path.rbegin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

void writeText(tio::SystemDoor& door, const std::string& path, const std::string& text) {
  const tio::SystemResult opened = door.openFile(path, tio::OpenMode::CreateOrEmpty, tio::CHANNEL_OTHER);
  if (opened.refused()) throw std::runtime_error("cannot write " + path + ": " + std::strerror(opened.error));
  const int fd = static_cast<int>(opened.value);
  const tio::SystemResult written = door.writeWhole(fd, -1, text.data(), text.size());
  const tio::SystemResult closed = door.closeFile(fd);
  // The file is closed before either result is judged, so a failed write leaves no descriptor
  // open. The write's error is reported ahead of the close's, being the earlier one.
  const int error = written.refused() ? written.error : closed.error;
  if (error != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

bool holdsWholePng(tio::SystemDoor& door, const std::string& path) {
  try {
    const MappedFile file(door, path);
    // Compares the first eight bytes and asks for at least one more; what follows is not examined,
    // so writePng's demand for exit status 0 counts as well.
    return file.size() > sizeof PNG_SIGNATURE && std::memcmp(file.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// rsvg-convert draws `svg` into `path`; the SVG and the unfinished PNG sit
// beside it under names of their own until then.
void writePng(tio::SystemDoor& door, const std::string& svg, const std::string& path) {
  const std::string svgPath = path + ".tiodump-part.svg";
  const std::string pngPath = path + ".tiodump-part.png";
  writeText(door, svgPath, svg);
  const tio::SystemResult drawn = door.runProgram({CONVERTER, "--format", "png", "--output", pngPath, svgPath});
  // Removed before the result is judged, so the intermediate SVG goes on success and failure
  // alike.
  door.removeFile(svgPath, tio::CHANNEL_OTHER);
  const bool whole = !drawn.refused() && drawn.value == 0 && holdsWholePng(door, pngPath);
  if (!whole || door.renameFile(pngPath, path, tio::CHANNEL_OTHER).refused()) {
    door.removeFile(pngPath, tio::CHANNEL_OTHER);
    const std::string why = drawn.refused() ? std::strerror(drawn.error)
                            : drawn.value != 0 ? "it ended with status " + std::to_string(drawn.value)
                                               : "it wrote no whole PNG";
    throw std::runtime_error("cannot write " + path + ": " + CONVERTER + " did not draw it (" + why + ")");
  }
}

}  // namespace

PictureFormat pictureFormatOf(tio::SystemDoor& door, const std::string& path) {
  if (endsWith(path, ".svg")) return PictureFormat::Svg;
  if (!endsWith(path, ".png")) {
    throw std::runtime_error(path + ": a plot's name ends in .svg (an SVG) or .png (a PNG drawn by " +
                             std::string(CONVERTER) + ")");
  }
  const tio::SystemResult probed = door.runProgram({CONVERTER, "--version"});
  if (probed.refused() || probed.value != 0) {
    throw std::runtime_error(path + ": a PNG is drawn by " + std::string(CONVERTER) + ", which " +
                             (probed.refused() ? "is not on PATH" : "does not run") + " (Debian: apt-get install " +
                             CONVERTER_PACKAGE + "); --plot NAME.svg writes the SVG");
  }
  return PictureFormat::Png;
}

void writePicture(tio::SystemDoor& door, PictureFormat format, const std::string& svg, const std::string& path) {
  if (format == PictureFormat::Svg) {
    writeText(door, path, svg);
  } else {
    writePng(door, svg, path);
  }
}

}  // namespace tiodump
