#include "code/Plan.h"

#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace code {

namespace {

bool ReadNumber(const unit::Map& map, const char* key, std::int64_t* out) {
  auto it = map.find(key);
  std::optional<double> d = it == map.end() ? std::nullopt : it->second.AsNumber();
  if (!d) {
    return false;
  }
  // Integer text is taken exactly: a double would move codes above 2^53 onto
  // another batch's.
  if (std::optional<std::int64_t> exact = it->second.AsExactInteger()) {
    *out = *exact;
    return true;
  }
  // Out of range: INT64_MIN, as the reply's numbers are defined.
  *out = unit::TruncateToInt64(*d).value_or(std::numeric_limits<std::int64_t>::min());
  return true;
}

// The rule's eight numbers, in the order they are read.
Status ReadRule(const unit::Map& rule_map, Rule& rule) {
  const std::pair<const char*, std::int64_t*> fields[] = {
      {"max_mid", &rule.max_mid},       {"mid_min", &rule.mid_min},
      {"sns_start", &rule.sns_start},   {"type", &rule.type},
      {"sns_length", &rule.sns_length}, {"min_length", &rule.min_length},
      {"hex_length", &rule.hex_length}, {"ver_length", &rule.ver_length}};
  for (const auto& [key, out] : fields) {
    if (!ReadNumber(rule_map, key, out)) {
      return Status::Error(std::string("接口的nolq规则缺少数字") + key);
    }
  }
  // Widths beyond any label would only exhaust memory line by line.
  if (rule.sns_length > kMaxTextWidth) {
    return Status::Error("接口的nolq规则sns_length过大: " + std::to_string(rule.sns_length));
  }
  if (rule.ver_length > kMaxTextWidth) {
    return Status::Error("接口的nolq规则ver_length过大: " + std::to_string(rule.ver_length));
  }
  return Status::Ok();
}

// The max, mid and min entries; an absent one stays at start 0, count 0.
Status ReadRanges(const unit::Map& range_map, BatchPlan& plan) {
  const std::pair<const char*, RangeEntry*> levels[] = {
      {"max", &plan.max}, {"mid", &plan.mid}, {"min", &plan.min}};
  for (const auto& [key, entry_out] : levels) {
    auto it = range_map.find(key);
    if (it == range_map.end()) {
      continue;
    }
    const unit::Map* entry = it->second.AsMap();
    if (!entry) {
      return Status::Error(std::string("接口的nolq范围") + key + "不是对象");
    }
    if (!ReadNumber(*entry, "range_start", &entry_out->start) ||
        !ReadNumber(*entry, "range_number", &entry_out->count)) {
      return Status::Error(std::string("接口的nolq范围") + key +
                           "缺少数字range_start或range_number");
    }
  }
  return Status::Ok();
}

// What min lines need: the template, and divisors that type 1 can divide by.
Status CheckMinLines(const unit::Map& rule_map, BatchPlan& plan) {
  if (plan.min.count <= 0) {
    return Status::Ok();
  }
  auto it = rule_map.find("template");
  std::optional<std::string_view> tmpl = it == rule_map.end() ? std::nullopt : it->second.AsText();
  if (!tmpl) {
    return Status::Error("接口的nolq规则缺少文字模板template");
  }
  plan.tmpl = *tmpl;
  if (plan.rule.type != 1) {
    return Status::Ok();
  }
  if ((plan.mid.start > 0 || plan.max.start > 0) && plan.rule.mid_min == 0) {
    return Status::Error("接口的nolq规则mid_min不能为0");
  }
  if (plan.max.start > 0 && plan.rule.max_mid == 0) {
    return Status::Error("接口的nolq规则max_mid不能为0");
  }
  return Status::Ok();
}

}  // namespace

Result<BatchPlan> ReadBatchPlan(const unit::Map& data) {
  auto rule_it = data.find("rule");
  if (rule_it == data.end() || !rule_it->second.AsMap()) {
    return Fail<BatchPlan>({}, "接口的nolq规则不能为空！");
  }
  auto range_it = data.find("range");
  if (range_it == data.end() || !range_it->second.AsMap()) {
    return Fail<BatchPlan>({}, "接口的nolq范围不能为空！");
  }
  const unit::Map& rule_map = *rule_it->second.AsMap();
  BatchPlan plan;
  Status s = ReadRule(rule_map, plan.rule);
  if (s.ok()) {
    s = ReadRanges(*range_it->second.AsMap(), plan);
  }
  if (s.ok()) {
    s = CheckMinLines(rule_map, plan);
  }
  if (!s.ok()) {
    return Fail<BatchPlan>({}, std::move(*s.error));
  }
  return Ok(std::move(plan));
}

}  // namespace code
