#pragma once

#include "colors.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Colours as users type them on the command line: a list name with or
// without its "cl" prefix in any letter case, or #RGB / #RRGGBB.
std::optional<imaging::TColor> parseColorArgument(std::string_view text);

// The list names near a mistyped one, nearest first; none when it is too far from all.
std::vector<std::string_view> closestColorNames(std::string_view text, size_t count = 3);

// The message for a colour that parseColorArgument refused.
std::string unknownColorMessage(std::string_view text);
