// The reply-envelope reader of Find and the rule/range reader of CreateFile;
// a reader's error stays short however long the reply.

#include <cstdlib>
#include <string>

#include "code/Plan.h"
#include "unit/Request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [reply, err] = unit::JsonDecode(text);
  if (err) {
    // The reader's text quotes at most a short prefix of what it read (the
    // writer of the envelope takes care of any byte that is not UTF-8).
    if (err->size() > 300 + unit::kMaxQuotedBytes) {
      std::abort();
    }
    return 0;
  }
  auto granted = unit::TakeGrant(reply);
  if (granted.error) {
    if (!granted.value.empty()) {  // a failure never returns a partial Map
      std::abort();
    }
    return 0;
  }
  auto [plan, plan_err] = code::ReadBatchPlan(granted.value);
  if (!plan_err &&
      (plan.rule.sns_length > code::kMaxTextWidth || plan.rule.ver_length > code::kMaxTextWidth)) {
    std::abort();
  }
  if (!plan_err && plan.min.count > 0 && plan.rule.type == 1 &&
      (plan.mid.start > 0 || plan.max.start > 0) && plan.rule.mid_min == 0) {
    std::abort();  // the line loop would divide by zero
  }
  return 0;
}
