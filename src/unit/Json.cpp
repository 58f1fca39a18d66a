#include "unit/Json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "unit/JsonArena.h"
#include "unit/JsonText.h"

namespace unit {

namespace {

constexpr size_t kMaxDepth = 1000;  // keeps destruction and writing off deep recursion

// The UTF-16 code unit of the escape "\uXXXX" at text[i], or -1 when none stands there.
int EscapedUnit(std::string_view text, size_t i) {
  if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u') {
    return -1;
  }
  return static_cast<int>(HexValue(text, i + 2, 4));
}

// nlohmann refuses a "\u" escape of an unpaired surrogate, which the JSON grammar
// allows. Gives the offsets of those escapes, to be read as U+FFFD. Strings need
// no tracking: a backslash outside one fails the text wherever the reader meets it.
std::vector<size_t> UnpairedSurrogateEscapes(std::string_view text) {
  std::vector<size_t> found;
  for (size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    int unit = EscapedUnit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      i += 2;  // past the escaped character, which may be a backslash
      continue;
    }
    int next = unit <= 0xDBFF ? EscapedUnit(text, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      i += 12;
    } else {
      found.push_back(i);
      i += 6;
    }
  }
  return found;
}

// nlohmann skips a leading byte-order mark and takes a NUL byte for the end of
// the text, so "{}\0x" would pass; neither is JSON.
Status ForeignBytes(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Status::Error("JSON text begins with a byte-order mark");
  }
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Status::Error("JSON text holds a NUL byte at offset " + std::to_string(nul));
  }
  return Status::Ok();
}

// nlohmann's texts begin with "[json.exception.parse_error.101] "; the rest reads well.
std::string TrimReaderError(const std::string& what) {
  if (!what.empty() && what.front() == '[') {
    if (size_t end = what.find("] "); end != std::string::npos) {
      return what.substr(end + 2);
    }
  }
  return what;
}

// The reader quotes the token it last read, which may be the whole rest of a
// broken reply; its messages quote it in two forms.
std::string CutQuote(std::string message, const std::string& token) {
  if (token.size() <= kMaxQuotedBytes) {
    return message;
  }
  for (std::string_view lead : {"last read: '", "number overflow parsing '"}) {
    size_t at = message.find(lead);
    if (at == std::string::npos) {
      continue;
    }
    at += lead.size();
    if (message.compare(at, token.size(), token) != 0 || message.size() <= at + token.size() ||
        message[at + token.size()] != '\'') {
      continue;
    }
    size_t keep = kMaxQuotedBytes;
    while (keep > 0 && (static_cast<unsigned char>(token[keep]) & 0xC0) == 0x80) {
      --keep;  // back to the start of a UTF-8 sequence
    }
    message.replace(at, token.size() + 1,
                    token.substr(0, keep) + "' (cut: the first " + std::to_string(keep) + " of " +
                        std::to_string(token.size()) + " bytes)");
    return message;
  }
  return message;
}

// How many items each array and object of `text` holds, in the order they
// open, from one quick pass over the text: the reader gives each container its
// exact room at once, where growing by doubling would copy it and leave up to
// half of it unused. Only a hint: where the text is malformed the parser
// refuses it, and a wrong count only costs the growth it would have saved.
struct ItemCounts {
  // One byte per container, since most hold few items; kLarge: see `large`.
  std::vector<std::uint8_t> small;
  // (opening index, count) of each container of kLarge items or more, by index.
  std::vector<std::pair<size_t, size_t>> large;
  // What the containers inside the root take in the reader's arena.
  size_t arena_bytes = 0;

  static constexpr std::uint8_t kLarge = UINT8_MAX;
};

ItemCounts CountItems(std::string_view text) {
  ItemCounts counts;
  struct Open {
    size_t index;  // in counts.small
    size_t items;
    bool is_map;
  };
  std::vector<Open> open;
  bool refused = false;       // the reader refuses the text; the counts so far serve
  bool member_value = false;  // what starts next is a member's value, not an item
  // Counts items where they start, not commas, so no run of commas can ask for room.
  auto item = [&] {
    if (member_value) {
      member_value = false;
    } else if (!open.empty()) {
      ++open.back().items;
    }
  };
  for (size_t i = 0; i < text.size() && !refused; ++i) {
    switch (text[i]) {
      case '[':
      case '{':
        if (open.size() >= kMaxDepth) {
          refused = true;
          break;
        }
        item();
        open.push_back({counts.small.size(), 0, text[i] == '{'});
        counts.small.push_back(0);
        break;
      case ']':
      case '}': {
        if (open.empty()) {
          refused = true;
          break;
        }
        const Open c = open.back();
        open.pop_back();
        member_value = false;
        if (c.items < ItemCounts::kLarge) {
          counts.small[c.index] = static_cast<std::uint8_t>(c.items);
        } else {
          counts.small[c.index] = ItemCounts::kLarge;
          counts.large.emplace_back(c.index, c.items);
        }
        if (!open.empty()) {  // the root's members are on the heap
          counts.arena_bytes +=
              ArenaBytes(c.is_map ? Value::Kind::kMap : Value::Kind::kList, c.items);
        }
        break;
      }
      case ':':
        member_value = true;
        break;
      case '"':
        item();
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') {
            ++i;
          }
        }
        break;
      case ',':
        member_value = false;
        break;
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        break;
      default:  // a number, true, false or null: one item up to the next delimiter
        item();
        while (i + 1 < text.size() &&
               std::string_view(",]}: \t\r\n\"[{").find(text[i + 1]) == std::string_view::npos) {
          ++i;
        }
    }
  }
  // Closed inner containers come before the ones around them.
  std::sort(counts.large.begin(), counts.large.end());
  return counts;
}

}  // namespace

// Builds Values straight from the parser's events, so numbers become doubles
// (integers keep their exact value too) and a later duplicate key replaces the
// earlier one. The root's members go in a heap block, every container inside
// it in the arena, which the root Map adopts at the end. Named, not in the
// unnamed namespace, because Value and Map let it fill their room directly.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit JsonBuilder(ItemCounts counts)
      : counts_(std::move(counts)), arena_(std::make_unique<JsonArena>(counts_.arena_bytes)) {}

  // REQUIRES: the parse succeeded. The root, owning the arena when a Map.
  Value TakeRoot() {
    if (Map* m = root_.AsMap()) {
      m->Adopt(std::move(arena_));
    }
    return std::move(root_);
  }

  std::string error;

  bool null() override { return Put(Value(nullptr)); }
  bool boolean(bool b) override { return Put(Value(b)); }
  bool number_integer(number_integer_t n) override {
    return Put(Value(Number{static_cast<double>(n), n}));
  }
  bool number_unsigned(number_unsigned_t n) override {
    std::optional<std::int64_t> exact;
    if (n <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      exact = static_cast<std::int64_t>(n);
    }
    return Put(Value(Number{static_cast<double>(n), exact}));
  }
  bool number_float(number_float_t d, const string_t&) override { return Put(Value(d)); }
  bool string(string_t& s) override { return Put(Value(Text(s))); }
  bool binary(binary_t&) override { return Put(Value(nullptr)); }
  bool start_object(std::size_t) override { return Open(Value::Kind::kMap); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    Close();
    return true;
  }
  bool start_array(std::size_t) override { return Open(Value::Kind::kList); }
  bool end_array() override {
    Close();
    return true;
  }
  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    error = CutQuote(TrimReaderError(ex.what()), last_token);
    return false;
  }

 private:
  struct OpenContainer {
    Value* value;
    size_t filled;
    size_t room;
  };

  JsonArena* ArenaAt(size_t depth) { return depth == 0 ? nullptr : arena_.get(); }

  // Where the parser stands: the next item of the innermost open container.
  // Its room stays put while it is open, as only the innermost one fills.
  Value* NextSlot() {
    if (stack_.empty()) {
      return &root_;
    }
    OpenContainer& top = stack_.back();
    if (top.filled == top.room) {  // only where the count was short
      top.room = std::max<size_t>(4, top.room * 2);
      top.value->GrowRoom(top.room, ArenaAt(stack_.size() - 1));
    }
    size_t at = top.filled++;
    if (Map* m = top.value->AsMap()) {
      Member& member = m->begin()[at];
      member.first = Text(key_);
      return &member.second;
    }
    return &top.value->AsList()->begin()[at];
  }
  bool Put(Value v) {
    *NextSlot() = std::move(v);  // never a document's container, so never copied
    return true;
  }
  bool Open(Value::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error = "JSON text nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    Value* slot = NextSlot();
    size_t room = NextCount();
    slot->MakeRoom(kind, room, ArenaAt(stack_.size()));
    stack_.push_back({slot, 0, room});
    return true;
  }
  void Close() {
    OpenContainer& top = stack_.back();
    top.value->KeepItems(top.filled);
    if (Map* m = top.value->AsMap()) {
      m->OrderKeepingLast();
    }
    stack_.pop_back();
  }

  size_t NextCount() {
    size_t index = opened_++;
    if (index >= counts_.small.size()) {
      return 0;
    }
    if (counts_.small[index] != ItemCounts::kLarge) {
      return counts_.small[index];
    }
    while (next_large_ < counts_.large.size() && counts_.large[next_large_].first < index) {
      ++next_large_;
    }
    if (next_large_ < counts_.large.size() && counts_.large[next_large_].first == index) {
      return counts_.large[next_large_].second;
    }
    return 0;
  }

  ItemCounts counts_;
  size_t opened_ = 0;
  size_t next_large_ = 0;
  // Declared before the root, so that a root that is not handed over ends first.
  std::unique_ptr<JsonArena> arena_;
  Value root_;
  std::vector<OpenContainer> stack_;
  std::string key_;
};

namespace {

const char* TypeName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return "a boolean";
    case Value::Kind::kNumber:
      return "a number";
    case Value::Kind::kText:
      return "a string";
    case Value::Kind::kList:
      return "an array";
    default:
      return "a value";
  }
}

}  // namespace

Map EmptyMap() { return Map{}; }

MapResult JsonDecode(std::string_view text) {
  if (Status s = ForeignBytes(text); !s.ok()) {
    return Fail<Map>(EmptyMap(), std::move(*s.error));
  }
  std::string clean;
  if (!IsValidUtf8(text)) {
    clean = SanitizeUtf8(text);
    text = clean;
  }
  if (auto unpaired = UnpairedSurrogateEscapes(text); !unpaired.empty()) {
    if (clean.empty()) {
      clean = text;
    }
    // Same length as the escape it replaces, so the reader's error positions do not move.
    for (size_t at : unpaired) {
      clean.replace(at, 6, "\\ufffd");
    }
    text = clean;
  }
  JsonBuilder builder(CountItems(text));
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (!ok) {
    return Fail<Map>(EmptyMap(), builder.error.empty() ? "malformed JSON text" : builder.error);
  }
  Value root = builder.TakeRoot();
  if (Map* m = root.AsMap()) {
    return Ok(std::move(*m));
  }
  if (root.IsNull()) {
    return Ok(EmptyMap());
  }
  return Fail<Map>(EmptyMap(), std::string("JSON text is ") + TypeName(root) + ", not an object");
}

std::optional<std::int64_t> TruncateToInt64(double d) {
  // -2^63 and 2^63 are exact doubles; NaN fails both comparisons.
  constexpr double kTwo63 = 9223372036854775808.0;
  double t = std::trunc(d);
  if (!(t >= -kTwo63 && t < kTwo63)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(t);
}

}  // namespace unit
