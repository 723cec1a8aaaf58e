#pragma once
// Text for a POSIX shell: a diagnostic's command, runnable as printed.

#include <string>

namespace tio {

// `text` as one shell word: unchanged when every character is one of
// A-Z a-z 0-9 _ . / + , : @ % = -, else in single quotes, each ' inside
// written '\''.
std::string shellQuoted(const std::string& text);

}  // namespace tio
