#include "unit/JsonValue.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace unit {

static_assert(std::endian::native == std::endian::little, "a short text is the word's low bytes");

namespace {

// The top 16 bits of a word that is not a double.
constexpr std::uint64_t kShortText = 0xFFF1;  // + length, 0 to 6: the bytes in the word
constexpr std::uint64_t kMaxShortText = 6;
constexpr std::uint64_t kConstant = 0xFFF9;  // null, false, true
constexpr std::uint64_t kSmallInt = 0xFFFA;  // a 48-bit two's complement integer
constexpr std::uint64_t kBigInt = 0xFFFB;    // -> BigInt
constexpr std::uint64_t kLongText = 0xFFFC;  // -> TextBlock
constexpr std::uint64_t kList = 0xFFFD;      // -> Block of Values, or none when empty
constexpr std::uint64_t kMap = 0xFFFE;       // -> Block of Members, or none when empty
constexpr int kTagShift = 48;
constexpr std::uint64_t kPayload = (std::uint64_t{1} << kTagShift) - 1;
constexpr std::uint64_t kCanonicalNan = 0x7FF8'0000'0000'0000;

std::uint64_t Tag(std::uint64_t word) { return word >> kTagShift; }

bool IsDoubleWord(std::uint64_t word) { return Tag(word) < kShortText; }

template <class T>
T* PointerOf(std::uint64_t word) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(word & kPayload));
}

std::uint64_t Tagged(std::uint64_t tag, const void* p) {
  auto address = reinterpret_cast<std::uintptr_t>(p);
  if (address >> kTagShift != 0) {
    std::abort();  // user-space addresses fit 48 bits on every host the tool builds for
  }
  return tag << kTagShift | address;
}

void* Allocate(size_t bytes) {
  void* p = std::malloc(bytes);
  if (!p) {
    throw std::bad_alloc();
  }
  return p;
}

struct TextBlock {
  size_t size;
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

struct BigInt {
  double value;
  std::int64_t exact;
};

// A list's or Map's items follow this header.
struct Block {
  std::uint32_t size;
  std::uint32_t capacity;
};

template <class Item>
Item* ItemsOf(Block* b) {
  return reinterpret_cast<Item*>(b + 1);
}

enum class Room { kExact, kGrowing };

// Room for at least `need` items: exactly that, or for a growing container at
// least twice what it had. Items are moved by realloc, as bytes.
template <class Item>
Block* Reserve(Block* b, size_t need, Room room) {
  size_t capacity = b ? b->capacity : 0;
  if (need <= capacity) {
    return b;
  }
  size_t grown = room == Room::kExact ? need : std::max<size_t>({need, capacity * 2, 4});
  if (grown > UINT32_MAX) {
    throw std::length_error("JSON container too large");
  }
  void* p = std::realloc(b, sizeof(Block) + grown * sizeof(Item));
  if (!p) {
    throw std::bad_alloc();
  }
  auto* block = static_cast<Block*>(p);
  if (!b) {
    block->size = 0;
  }
  block->capacity = static_cast<std::uint32_t>(grown);
  return block;
}

template <class Item>
void FreeBlock(Block* b) {
  if (!b) {
    return;
  }
  Item* items = ItemsOf<Item>(b);
  for (std::uint32_t i = 0; i < b->size; ++i) {
    items[i].~Item();
  }
  std::free(b);
}

template <class Item>
Block* CopyBlock(const Block* from) {
  if (!from || from->size == 0) {
    return nullptr;
  }
  Block* b = Reserve<Item>(nullptr, from->size, Room::kExact);
  const Item* src = ItemsOf<Item>(const_cast<Block*>(from));
  Item* dst = ItemsOf<Item>(b);
  for (std::uint32_t i = 0; i < from->size; ++i) {
    new (dst + i) Item(src[i]);
    b->size = i + 1;  // so that a failed copy frees only what it made
  }
  return b;
}

}  // namespace

// --- Text ---

Text::Text() : word_(kShortText << kTagShift) {}

Text::Text(std::string_view s) {
  if (s.size() <= kMaxShortText) {
    word_ = (kShortText + s.size()) << kTagShift;
    std::memcpy(&word_, s.data(), s.size());
    return;
  }
  auto* block = static_cast<TextBlock*>(Allocate(sizeof(TextBlock) + s.size()));
  block->size = s.size();
  std::memcpy(block->data(), s.data(), s.size());
  word_ = Tagged(kLongText, block);
}

Text::Text(const Text& other) : Text(other.view()) {}

Text::Text(Text&& other) noexcept : word_(other.word_) { other.word_ = kShortText << kTagShift; }

Text& Text::operator=(const Text& other) {
  if (this != &other) {
    *this = Text(other);
  }
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  std::swap(word_, other.word_);
  return *this;
}

Text::~Text() {
  if (Tag(word_) == kLongText) {
    std::free(PointerOf<TextBlock>(word_));
  }
}

std::string_view Text::view() const {
  if (Tag(word_) == kLongText) {
    TextBlock* block = PointerOf<TextBlock>(word_);
    return {block->data(), block->size};
  }
  return {reinterpret_cast<const char*>(&word_), static_cast<size_t>(Tag(word_) - kShortText)};
}

// --- List ---

List::List() : word_(kList << kTagShift) {}

List::List(std::initializer_list<Value> values) : List() {
  for (const Value& v : values) {
    push_back(v);
  }
}

List::List(const List& other)
    : word_(Tagged(kList, CopyBlock<Value>(PointerOf<Block>(other.word_)))) {}

List::List(List&& other) noexcept : word_(other.word_) { other.word_ = kList << kTagShift; }

List& List::operator=(const List& other) {
  if (this != &other) {
    *this = List(other);
  }
  return *this;
}

List& List::operator=(List&& other) noexcept {
  std::swap(word_, other.word_);
  return *this;
}

List::~List() { FreeBlock<Value>(PointerOf<Block>(word_)); }

size_t List::size() const {
  Block* b = PointerOf<Block>(word_);
  return b ? b->size : 0;
}

Value* List::begin() {
  Block* b = PointerOf<Block>(word_);
  return b ? ItemsOf<Value>(b) : nullptr;
}

Value* List::end() { return begin() + size(); }

const Value* List::begin() const { return const_cast<List*>(this)->begin(); }

const Value* List::end() const { return begin() + size(); }

void List::reserve(size_t n) {
  word_ = Tagged(kList, Reserve<Value>(PointerOf<Block>(word_), n, Room::kExact));
}

void List::push_back(Value v) {
  Block* b = Reserve<Value>(PointerOf<Block>(word_), size() + 1, Room::kGrowing);
  word_ = Tagged(kList, b);
  new (ItemsOf<Value>(b) + b->size) Value(std::move(v));
  ++b->size;
}

// --- Map ---

Map::Map() : word_(kMap << kTagShift) {}

Map::Map(std::initializer_list<Member> members) : Map() {
  for (const Member& m : members) {
    if (find(m.first) == end()) {
      (*this)[m.first] = m.second;
    }
  }
}

Map::Map(const Map& other)
    : word_(Tagged(kMap, CopyBlock<Member>(PointerOf<Block>(other.word_)))) {}

Map::Map(Map&& other) noexcept : word_(other.word_) { other.word_ = kMap << kTagShift; }

Map& Map::operator=(const Map& other) {
  if (this != &other) {
    *this = Map(other);
  }
  return *this;
}

Map& Map::operator=(Map&& other) noexcept {
  std::swap(word_, other.word_);
  return *this;
}

Map::~Map() { FreeBlock<Member>(PointerOf<Block>(word_)); }

size_t Map::size() const {
  Block* b = PointerOf<Block>(word_);
  return b ? b->size : 0;
}

Member* Map::begin() {
  Block* b = PointerOf<Block>(word_);
  return b ? ItemsOf<Member>(b) : nullptr;
}

Member* Map::end() { return begin() + size(); }

const Member* Map::begin() const { return const_cast<Map*>(this)->begin(); }

const Member* Map::end() const { return begin() + size(); }

Member* Map::LowerBound(std::string_view key) const {
  Map* self = const_cast<Map*>(this);
  return std::lower_bound(self->begin(), self->end(), key,
                          [](const Member& m, std::string_view k) { return m.first.view() < k; });
}

Member* Map::find(std::string_view key) {
  Member* at = LowerBound(key);
  return at != end() && at->first.view() == key ? at : end();
}

const Member* Map::find(std::string_view key) const { return const_cast<Map*>(this)->find(key); }

Value& Map::at(std::string_view key) {
  Member* m = find(key);
  if (m == end()) {
    throw std::out_of_range("Map::at: no member " + std::string(key));
  }
  return m->second;
}

const Value& Map::at(std::string_view key) const { return const_cast<Map*>(this)->at(key); }

Value& Map::operator[](std::string_view key) {
  Member* at = LowerBound(key);
  if (at != end() && at->first.view() == key) {
    return at->second;
  }
  size_t index = static_cast<size_t>(at - begin());
  Block* b = Reserve<Member>(PointerOf<Block>(word_), size() + 1, Room::kGrowing);
  word_ = Tagged(kMap, b);
  Member* items = ItemsOf<Member>(b);
  // Members are moved as bytes, as realloc moves them.
  std::memmove(static_cast<void*>(items + index + 1), items + index,
               (b->size - index) * sizeof(Member));
  new (items + index) Member(key, Value());
  ++b->size;
  return items[index].second;
}

void Map::reserve(size_t n) {
  word_ = Tagged(kMap, Reserve<Member>(PointerOf<Block>(word_), n, Room::kExact));
}

Value& Map::AppendUnordered(std::string_view key, Value value) {
  Block* b = Reserve<Member>(PointerOf<Block>(word_), size() + 1, Room::kGrowing);
  word_ = Tagged(kMap, b);
  Member* m = new (ItemsOf<Member>(b) + b->size) Member(key, std::move(value));
  ++b->size;
  return m->second;
}

void Map::OrderKeepingLast() {
  auto by_key = [](const Member& a, const Member& b) { return a.first.view() < b.first.view(); };
  // Back offices mostly send their keys in order already; then nothing moves.
  bool strictly_ascending =
      std::adjacent_find(begin(), end(), [](const Member& a, const Member& b) {
        return !(a.first.view() < b.first.view());
      }) == end();
  if (strictly_ascending) {
    return;
  }
  std::stable_sort(begin(), end(), by_key);
  // Of each run of equal keys the last one, which came last, stays.
  Member* out = begin();
  for (Member* in = begin(); in != end(); ++in) {
    if (in + 1 != end() && in[1].first.view() == in->first.view()) {
      continue;
    }
    if (out != in) {
      *out = std::move(*in);
    }
    ++out;
  }
  Block* b = PointerOf<Block>(word_);
  for (Member* m = out; m != end(); ++m) {
    m->~Member();
  }
  b->size = static_cast<std::uint32_t>(out - ItemsOf<Member>(b));
}

// --- Value ---

Value::Value(double d) : raw_{std::isnan(d) ? kCanonicalNan : std::bit_cast<std::uint64_t>(d)} {}

Value::Value(Number n) : Value(n.value) {
  if (!n.exact) {
    return;
  }
  std::int64_t e = *n.exact;
  constexpr std::int64_t kLimit = std::int64_t{1} << (kTagShift - 1);
  if (e >= -kLimit && e < kLimit && static_cast<double>(e) == n.value) {
    raw_.word_ = kSmallInt << kTagShift | (static_cast<std::uint64_t>(e) & kPayload);
    return;
  }
  auto* box = static_cast<BigInt*>(Allocate(sizeof(BigInt)));
  *box = BigInt{n.value, e};
  raw_.word_ = Tagged(kBigInt, box);
}

Value::Value(Text t) : text_(std::move(t)) {}

Value::Value(List l) : list_(std::move(l)) {}

Value::Value(Map m) : map_(std::move(m)) {}

Value::Value(const Value& other) : raw_{other.raw_.word_} {
  switch (Tag(other.raw_.word_)) {
    case kLongText:
      new (&text_) Text(other.text_);
      break;
    case kList:
      new (&list_) List(other.list_);
      break;
    case kMap:
      new (&map_) Map(other.map_);
      break;
    case kBigInt: {
      auto* box = static_cast<BigInt*>(Allocate(sizeof(BigInt)));
      *box = *PointerOf<BigInt>(other.raw_.word_);
      raw_.word_ = Tagged(kBigInt, box);
      break;
    }
    default:
      break;  // the word is the whole value
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    *this = Value(other);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Release();
    raw_.word_ = other.raw_.word_;
    other.raw_.word_ = kNullWord;
  }
  return *this;
}

Value::~Value() { Release(); }

void Value::Release() {
  switch (Tag(raw_.word_)) {
    case kLongText:
      text_.~Text();
      break;
    case kList:
      list_.~List();
      break;
    case kMap:
      map_.~Map();
      break;
    case kBigInt:
      std::free(PointerOf<BigInt>(raw_.word_));
      break;
    default:
      break;
  }
  raw_.word_ = kNullWord;
}

Value::Kind Value::kind() const {
  std::uint64_t w = raw_.word_;
  if (IsDoubleWord(w)) {
    return Kind::kNumber;
  }
  switch (Tag(w)) {
    case kConstant:
      return w == kNullWord ? Kind::kNull : Kind::kBool;
    case kSmallInt:
    case kBigInt:
      return Kind::kNumber;
    case kList:
      return Kind::kList;
    case kMap:
      return Kind::kMap;
    default:
      return Kind::kText;
  }
}

std::optional<bool> Value::AsBool() const {
  if (raw_.word_ == kTrueWord || raw_.word_ == kFalseWord) {
    return raw_.word_ == kTrueWord;
  }
  return std::nullopt;
}

std::optional<double> Value::AsNumber() const {
  std::uint64_t w = raw_.word_;
  if (IsDoubleWord(w)) {
    return std::bit_cast<double>(w);
  }
  if (auto exact = AsExactInteger()) {
    return Tag(w) == kBigInt ? PointerOf<BigInt>(w)->value : static_cast<double>(*exact);
  }
  return std::nullopt;
}

std::optional<std::int64_t> Value::AsExactInteger() const {
  std::uint64_t w = raw_.word_;
  if (Tag(w) == kSmallInt) {
    // Sign-extends the 48-bit payload.
    return static_cast<std::int64_t>(w << (64 - kTagShift)) >> (64 - kTagShift);
  }
  if (Tag(w) == kBigInt) {
    return PointerOf<BigInt>(w)->exact;
  }
  return std::nullopt;
}

std::optional<std::string_view> Value::AsText() const {
  if (kind() != Kind::kText) {
    return std::nullopt;
  }
  return text_.view();
}

}  // namespace unit
