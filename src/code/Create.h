#pragma once
// Batch generation: the create action for one batch id.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "Result.h"
#include "platform/Platform.h"
#include "unit/Json.h"
#include "unit/Option.h"

namespace code {

// The whole create action for one batch id: {"file": archive path}, or an
// empty Map and the error. Fatal stop when a batch file cannot be made or
// written, or a code does not fit its length.
unit::MapResult CreateFile(const unit::LaunchToken& token, std::string_view batch);

}  // namespace code
