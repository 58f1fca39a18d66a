#include "code/LineMaker.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "code/CheckCode.h"
#include "code/Coder.h"

namespace code {

std::string_view Decimal(char* buf, std::int64_t v) {
  auto res = std::to_chars(buf, buf + 24, v);
  return std::string_view(buf, static_cast<size_t>(res.ptr - buf));
}

std::string_view CountingDecimal::Set(std::int64_t v) {
  if (valid_ && v == value_) {
    return text_;
  }
  // Counting up needs only digits in the text: a value of at least 0.
  if (valid_ && value_ >= 0 && value_ < INT64_MAX && v == value_ + 1) {
    value_ = v;
    for (size_t k = text_.size(); k-- > 0;) {
      if (text_[k] != '9') {
        ++text_[k];  // a padding zero takes the carry as a digit would
        return text_;
      }
      text_[k] = '0';
    }
    // All nines: the text grows by a digit.
  }
  char buf[24];
  const std::string_view digits = Decimal(buf, v);
  text_.assign(width_ > static_cast<std::int64_t>(digits.size())
                   ? static_cast<size_t>(width_) - digits.size()
                   : 0,
               '0');
  text_.append(digits);
  value_ = v;
  valid_ = true;
  return text_;
}

LineMaker::LineMaker(const BatchPlan& plan, std::string_view host, DrawSource& noise)
    : plan_(plan),
      host_(host),
      noise_(noise),
      width_(static_cast<int>(std::max<std::int64_t>(plan.rule.ver_length, 4))),
      template_(plan.tmpl, host),
      filler_(template_),
      sns_(plan.rule.sns_length) {}

LineMaker::Codes LineMaker::CodesAt(std::int64_t i, std::int64_t mid_step,
                                    std::int64_t max_step) const {
  Codes c;
  if (plan_.min.start > 0) {
    c.min = WrapAdd(plan_.min.start, i);
  }
  if (plan_.rule.type != 1) {
    return c;
  }
  if (plan_.max.start > 0) {
    c.max = WrapAdd(plan_.max.start, max_step);
  }
  if (plan_.mid.start > 0) {
    c.mid = WrapAdd(plan_.mid.start, mid_step);
  }
  return c;
}

LineMaker::Codes LineMaker::CodesOf(std::int64_t i) const {
  // A divisor may be 0 where the code it makes is absent.
  const bool type_one = plan_.rule.type == 1;
  const std::int64_t mid_step =
      type_one && (plan_.mid.start > 0 || plan_.max.start > 0) ? i / plan_.rule.mid_min : 0;
  return CodesAt(i, mid_step, type_one && plan_.max.start > 0 ? mid_step / plan_.rule.max_mid : 0);
}

LineMaker::Codes LineMaker::NextCodes() {
  const std::int64_t i = next_++;
  if (plan_.rule.type != 1 || plan_.rule.mid_min <= 0 || plan_.rule.max_mid <= 0) {
    return CodesOf(i);  // no mid or max codes, or divisors whose steps are not counted
  }
  const Codes c = CodesAt(i, mid_step_, max_step_);
  // mid_step_ = next_ / mid_min, max_step_ = mid_step_ / max_mid
  if (++in_mid_ == plan_.rule.mid_min) {
    in_mid_ = 0;
    ++mid_step_;
    if (++in_max_ == plan_.rule.max_mid) {
      in_max_ = 0;
      ++max_step_;
    }
  }
  return c;
}

bool LineMaker::Refresh(CachedCode& cache, std::int64_t code) const {
  if (cache.valid && cache.code == code) {
    return false;
  }
  cache.text = Decimal(cache.digits, code);
  UrlAndPrintedCodes(cache.text, width_, cache.url, cache.printed);
  cache.valid = true;
  cache.code = code;
  return true;
}

Status LineMaker::Make(std::int64_t i, const Codes& codes) {
  namespace bit = value_bit;
  unsigned changed =
      bit::kSns | bit::kMin | bit::kNumber | bit::kEncode | bit::kMinCheck | bit::kMinver;
  const std::string_view sns = sns_.Set(WrapAdd(plan_.rule.sns_start, i));
  const std::string_view min_text = min_.Set(codes.min);

  UrlAndPrintedCodes(min_text, width_, min_check_, minver_);
  // Number code before encode code: the order the noise is drawn in.
  // The min text's value: the code itself, led by "0"s; a "-" reads as 0.
  const std::uint64_t min_value = codes.min < 0 ? 0 : static_cast<std::uint64_t>(codes.min);
  if (Status s = EnNumbAndCodeInto(number_, encode_, min_text, min_value, plan_.rule.min_length,
                                   plan_.rule.hex_length, noise_);
      !s.ok()) {
    return s;
  }
  if (Refresh(mid_, codes.mid)) {
    changed |= bit::kMid | bit::kMidCheck | bit::kMidver;
  }
  if (Refresh(max_, codes.max)) {
    changed |= bit::kMax | bit::kMaxCheck | bit::kMaxver;
  }

  const LineValues values{sns,     min_text,     mid_.text,   max_.text, number_,
                          encode_, host_,        min_check_,  mid_.url,  max_.url,
                          minver_, mid_.printed, max_.printed};
  if (!filler_.Fill(values, changed)) {
    return Status::Error("第" + std::to_string(i + 1) + "行nolq数据超过单行上限" +
                         std::to_string(kMaxLineBytes >> 20) + " MiB (" +
                         std::to_string(kMaxLineBytes) + "字节)");
  }
  return Status::Ok();
}

}  // namespace code
