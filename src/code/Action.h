#pragma once
// The three actions the command front end dispatches to.

#include <string_view>

#include "unit/Json.h"
#include "unit/Option.h"

namespace code {

// Looks a code up at the back office. Type "encode" decodes with DeCode then
// DeNumb, "number" with DeNumb; both are then sent as type "min". Returns the
// reply's `data` with `verify` set to the URL check code of the code sent; on
// any failure an empty Map and the error.
unit::MapResult Find(const unit::LaunchToken& token, std::string_view code, std::string_view type);

// {"number": code, "verify": URL check code of code}; never fails.
unit::MapResult Verify(std::string_view code);

// Makes a batch archive; returns {"file": archive path}, or an empty Map and the error.
unit::MapResult Create(const unit::LaunchToken& token, std::string_view batch);

}  // namespace code
