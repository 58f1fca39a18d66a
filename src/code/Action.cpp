/*
 * Turns a code or a batch name into the Map that answers a command. A lookup strips the code layer
 * by layer, from encode to number to min, sends the result to the back office and adds a check
 * code to the granted data. The first failure ends it, before any later step runs.
 */
#include "code/Action.h"

#include "code/CheckCode.h"
#include "code/Coder.h"
#include "code/Create.h"
#include "unit/Log.h"
#include "unit/Request.h"

namespace code {

unit::MapResult Find(const unit::LaunchToken& token, std::string_view code_in,
                     std::string_view type_in) {
  std::string code(code_in);
  std::string type(type_in);
  if (type == "encode") {
    auto [number, err] = DeCode(code);
    if (err) {
      unit::NoteErrorKind(unit::ErrorKind::kBadArgument);
      return Fail<unit::Map>(unit::EmptyMap(), *err);
    }
    code = std::move(number);
    type = "number";
  }
  // Not an else: a decoded "encode" arrives here as "number" and needs this second decoding too.
  if (type == "number") {
    auto [min, err] = DeNumb(code);
    if (err) {
      unit::NoteErrorKind(unit::ErrorKind::kBadArgument);
      return Fail<unit::Map>(unit::EmptyMap(), *err);
    }
    code = std::move(min);
    type = "min";
  }
  auto [reply, err] = unit::QueryCode(token, code, type);
  if (err) {
    return Fail<unit::Map>(unit::EmptyMap(), *err);
  }
  auto granted = unit::TakeGrant(reply);
  if (granted.error) {
    return granted;
  }
  // code is by now the text that was sent, so the check code belongs to the decoded min code, not
  // to the caller's input.
  granted.value["verify"] = MinUrlVerify(code);
  return granted;
}

unit::MapResult Verify(std::string_view code) {
  unit::Map out = unit::EmptyMap();
  out["number"] = std::string(code);
  out["verify"] = MinUrlVerify(code);
  return Ok(std::move(out));
}

// CreateFile already answers an empty Map with its error.
unit::MapResult Create(const unit::LaunchToken& token, std::string_view batch) {
  return CreateFile(token, batch);
}

}  // namespace code
