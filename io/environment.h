// The process environment as the run takes it: a snapshot made once at the start.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace keldran {

// A missing and an empty variable are alike to the program.
using Environment = std::map<std::string, std::string, std::less<>>;

std::string environmentValue(const Environment& environment, std::string_view name);

}  // namespace keldran
