#include "code/LineMaker.h"

#include <algorithm>
#include <charconv>

#include "code/CheckCode.h"
#include "code/Coder.h"

namespace code {

std::string_view Decimal(char* buf, std::int64_t v) {
  auto res = std::to_chars(buf, buf + 24, v);
  return std::string_view(buf, static_cast<size_t>(res.ptr - buf));
}

LineMaker::LineMaker(const BatchPlan& plan, std::string_view host, DrawSource& noise)
    : plan_(plan),
      host_(host),
      noise_(noise),
      width_(static_cast<int>(std::max<std::int64_t>(plan.rule.ver_length, 4))),
      template_(plan.tmpl, host) {}

LineMaker::Codes LineMaker::CodesOf(std::int64_t i) const {
  Codes c;
  if (plan_.min.start > 0) {
    c.min = WrapAdd(plan_.min.start, i);
  }
  if (plan_.rule.type != 1) {
    return c;
  }
  if (plan_.max.start > 0) {
    c.max = WrapAdd(plan_.max.start, (i / plan_.rule.mid_min) / plan_.rule.max_mid);
  }
  if (plan_.mid.start > 0) {
    c.mid = WrapAdd(plan_.mid.start, i / plan_.rule.mid_min);
  }
  return c;
}

void LineMaker::Refresh(CachedChecks& cache, std::int64_t code, std::string_view text) const {
  if (cache.valid && cache.code == code) {
    return;
  }
  UrlAndPrintedCodes(text, width_, cache.url, cache.printed);
  cache.valid = true;
  cache.code = code;
}

Status LineMaker::Make(std::int64_t i, const Codes& codes) {
  std::string_view sns_digits = Decimal(sns_buf_, WrapAdd(plan_.rule.sns_start, i));
  sns_.clear();
  if (plan_.rule.sns_length > static_cast<std::int64_t>(sns_digits.size())) {
    sns_.append(static_cast<size_t>(plan_.rule.sns_length) - sns_digits.size(), '0');
  }
  sns_.append(sns_digits);
  std::string_view min_text = Decimal(min_buf_, codes.min);
  std::string_view mid_text = Decimal(mid_buf_, codes.mid);
  std::string_view max_text = Decimal(max_buf_, codes.max);

  UrlAndPrintedCodes(min_text, width_, min_check_, minver_);
  // Number code before encode code: the order the noise is drawn in.
  if (Status s = EnNumbInto(number_, min_text, plan_.rule.min_length, noise_); !s.ok()) {
    return s;
  }
  if (Status s = EnCodeInto(encode_, number_, plan_.rule.hex_length, noise_); !s.ok()) {
    return s;
  }
  Refresh(mid_, codes.mid, mid_text);
  Refresh(max_, codes.max, max_text);

  const LineValues values{sns_,    min_text,     mid_text,    max_text, number_,
                          encode_, host_,        min_check_,  mid_.url, max_.url,
                          minver_, mid_.printed, max_.printed};
  if (!template_.Fill(values, line_)) {
    return Status::Error("第" + std::to_string(i + 1) + "行nolq数据超过单行上限" +
                         std::to_string(kMaxLineBytes >> 20) + " MiB (" +
                         std::to_string(kMaxLineBytes) + "字节)");
  }
  return Status::Ok();
}

}  // namespace code
