#include "unit/JsonValue.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "unit/JsonArena.h"

namespace unit {

static_assert(std::endian::native == std::endian::little, "a short text is the word's low bytes");

namespace {

// The top 16 bits of a word that is not a double.
constexpr std::uint64_t kShortText = 0xFFF1;  // + length, 0 to 6: the bytes in the word
constexpr std::uint64_t kMaxShortText = 6;
constexpr std::uint64_t kDocList = 0xFFF8;   // -> a document's Values, in its arena
constexpr std::uint64_t kConstant = 0xFFF9;  // null, false, true
constexpr std::uint64_t kSmallInt = 0xFFFA;  // a 48-bit two's complement integer
constexpr std::uint64_t kBigInt = 0xFFFB;    // -> BigInt
constexpr std::uint64_t kLongText = 0xFFFC;  // -> TextBlock
constexpr std::uint64_t kList = 0xFFFD;      // -> Block of Values, or none when empty
constexpr std::uint64_t kMap = 0xFFFE;       // -> Block of Members, or none when empty
constexpr std::uint64_t kDocMap = 0xFFFF;    // -> a document's Members, in its arena
constexpr int kTagShift = 48;
constexpr std::uint64_t kPayload = (std::uint64_t{1} << kTagShift) - 1;
constexpr std::uint64_t kCanonicalNan = 0x7FF8'0000'0000'0000;
// A document's container has at least one item. Its items are 8-aligned, so
// the low bits of their address hold the count, 1 to 7; with 0 the count
// stands in the 8 bytes before the items. Most containers of a reply whose
// every value is a container hold one item: they cost that item's word alone.
constexpr std::uint64_t kCountBits = 7;

std::uint64_t Tag(std::uint64_t word) { return word >> kTagShift; }

bool IsDoubleWord(std::uint64_t word) { return Tag(word) < kShortText; }

bool InDocument(std::uint64_t word) { return Tag(word) == kDocList || Tag(word) == kDocMap; }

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

// A list's or Map's items on the heap follow this header.
struct Block {
  std::uint32_t size;
  std::uint32_t capacity;
  JsonArena* arena;  // owned: a document root's, holding its containers; else null
};

// The tags of a container of Items on the heap and in a document.
template <class Item>
struct Tags;
template <>
struct Tags<Value> {
  static constexpr std::uint64_t kHeap = kList, kDoc = kDocList;
};
template <>
struct Tags<Member> {
  static constexpr std::uint64_t kHeap = kMap, kDoc = kDocMap;
};

template <class Item>
constexpr std::uint64_t kEmpty = Tags<Item>::kHeap << kTagShift;

Block* HeapBlock(std::uint64_t word) { return InDocument(word) ? nullptr : PointerOf<Block>(word); }

std::uint64_t* DocItemsOf(std::uint64_t word) {
  return PointerOf<std::uint64_t>(word & ~kCountBits);
}

template <class Item>
Item* ItemsOf(std::uint64_t word) {
  if (InDocument(word)) {
    return reinterpret_cast<Item*>(DocItemsOf(word));
  }
  Block* b = PointerOf<Block>(word);
  return b ? reinterpret_cast<Item*>(b + 1) : nullptr;
}

size_t CountOf(std::uint64_t word) {
  if (InDocument(word)) {
    std::uint64_t count = word & kCountBits;
    return count != 0 ? count : DocItemsOf(word)[-1];
  }
  Block* b = PointerOf<Block>(word);
  return b ? b->size : 0;
}

// REQUIRES: 1 <= count, and room for more than kCountBits items was made with
// the count's 8 bytes before them.
template <class Item>
std::uint64_t DocWord(Item* items, size_t count) {
  std::uint64_t word = Tagged(Tags<Item>::kDoc, items);
  if (count <= kCountBits) {
    return word | count;
  }
  reinterpret_cast<std::uint64_t*>(items)[-1] = count;
  return word;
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
    block->arena = nullptr;
  }
  block->capacity = static_cast<std::uint32_t>(grown);
  return block;
}

// Ends the items' lives, and frees what the word owns: a heap block and the
// arena it may hold, after the items that live in that arena.
template <class Item>
void Destroy(std::uint64_t word) {
  Item* items = ItemsOf<Item>(word);
  size_t count = CountOf(word);
  for (size_t i = 0; i < count; ++i) {
    items[i].~Item();
  }
  if (Block* b = HeapBlock(word)) {
    std::unique_ptr<JsonArena> arena(b->arena);
    std::free(b);
  }
}

// A copy with heap blocks of its own, wherever `word`'s items are.
template <class Item>
std::uint64_t CopyOf(std::uint64_t word) {
  size_t count = CountOf(word);
  if (count == 0) {
    return kEmpty<Item>;
  }
  Block* b = Reserve<Item>(nullptr, count, Room::kExact);
  const Item* src = ItemsOf<Item>(word);
  Item* dst = reinterpret_cast<Item*>(b + 1);
  for (size_t i = 0; i < count; ++i) {
    new (dst + i) Item(src[i]);
    b->size = static_cast<std::uint32_t>(i + 1);  // so that a failed copy frees only what it made
  }
  return Tagged(Tags<Item>::kHeap, b);
}

// Takes what `from` holds, leaving it empty; a document's container is copied
// and the document's one emptied, so that nothing taken points into an arena.
template <class Item>
std::uint64_t Take(std::uint64_t& from) {
  std::uint64_t word = std::exchange(from, kEmpty<Item>);
  if (InDocument(word)) {
    std::uint64_t copy = CopyOf<Item>(word);
    Destroy<Item>(word);
    return copy;
  }
  return word;
}

// What a document's container of `count` items takes before its items, and in all.
size_t CountBytes(size_t count) { return count > kCountBits ? sizeof(std::uint64_t) : 0; }

template <class Item>
size_t DocBytes(size_t count) {
  return count == 0 ? 0 : CountBytes(count) + count * sizeof(Item);
}

// `count` null items: in `arena`, or in a heap block where it is null.
template <class Item>
std::uint64_t RoomFor(size_t count, JsonArena* arena) {
  if (count == 0) {
    return kEmpty<Item>;
  }
  if (count > UINT32_MAX) {
    throw std::length_error("JSON container too large");
  }
  Item* items;
  std::uint64_t word;
  if (arena) {
    char* p = static_cast<char*>(arena->Allocate(DocBytes<Item>(count)));
    items = reinterpret_cast<Item*>(p + CountBytes(count));
    word = DocWord(items, count);
  } else {
    Block* b = Reserve<Item>(nullptr, count, Room::kExact);
    b->size = static_cast<std::uint32_t>(count);
    items = reinterpret_cast<Item*>(b + 1);
    word = Tagged(Tags<Item>::kHeap, b);
  }
  for (size_t i = 0; i < count; ++i) {
    new (items + i) Item();
  }
  return word;
}

template <class Item>
void GrowItems(std::uint64_t& word, size_t count, JsonArena* arena) {
  std::uint64_t grown = RoomFor<Item>(count, arena);
  // The new room's items are null so far, nothing to end before overwriting.
  if (size_t kept = CountOf(word); kept > 0) {
    std::memcpy(static_cast<void*>(ItemsOf<Item>(grown)), ItemsOf<Item>(word), kept * sizeof(Item));
  }
  if (Block* b = HeapBlock(word)) {
    if (Block* g = HeapBlock(grown)) {
      g->arena = b->arena;
    }
    std::free(b);
  }
  word = grown;
}

// A Text's bytes, from its word.
std::string_view TextView(const std::uint64_t& word) {
  if (Tag(word) == kLongText) {
    TextBlock* block = PointerOf<TextBlock>(word);
    return {block->data(), block->size};
  }
  return {reinterpret_cast<const char*>(&word), static_cast<size_t>(Tag(word) - kShortText)};
}

// Sets the count after the items beyond it ended or moved away.
template <class Item>
void SetCount(std::uint64_t& word, size_t count) {
  if (Block* b = HeapBlock(word)) {
    b->size = static_cast<std::uint32_t>(count);
  } else if (InDocument(word)) {
    word = count == 0 ? kEmpty<Item> : DocWord(ItemsOf<Item>(word), count);
  }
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

std::string_view Text::view() const { return TextView(word_); }

// --- List ---

List::List() : word_(kEmpty<Value>) {}

List::List(std::initializer_list<Value> values) : List() {
  for (const Value& v : values) {
    push_back(v);
  }
}

List::List(const List& other) : word_(CopyOf<Value>(other.word_)) {}

List::List(List&& other) noexcept : word_(Take<Value>(other.word_)) {}

List& List::operator=(const List& other) {
  if (this != &other) {
    *this = List(other);
  }
  return *this;
}

List& List::operator=(List&& other) noexcept {
  if (this != &other) {
    List taken(std::move(other));
    std::swap(word_, taken.word_);  // taken ends what this held
  }
  return *this;
}

List::~List() { Destroy<Value>(word_); }

size_t List::size() const { return CountOf(word_); }

Value* List::begin() { return ItemsOf<Value>(word_); }

Value* List::end() { return begin() + size(); }

const Value* List::begin() const { return const_cast<List*>(this)->begin(); }

const Value* List::end() const { return begin() + size(); }

void List::Own() {
  if (InDocument(word_)) {
    word_ = Take<Value>(word_);
  }
}

void List::reserve(size_t n) {
  if (n <= size()) {
    return;
  }
  Own();
  word_ = Tagged(kList, Reserve<Value>(HeapBlock(word_), n, Room::kExact));
}

void List::push_back(Value v) {
  Own();
  Block* b = Reserve<Value>(HeapBlock(word_), size() + 1, Room::kGrowing);
  word_ = Tagged(kList, b);
  new (reinterpret_cast<Value*>(b + 1) + b->size) Value(std::move(v));
  ++b->size;
}

// --- Map ---

Map::Map() : word_(kEmpty<Member>) {}

Map::Map(std::initializer_list<Member> members) : Map() {
  for (const Member& m : members) {
    if (find(m.first) == end()) {
      (*this)[m.first] = m.second;
    }
  }
}

Map::Map(const Map& other) : word_(CopyOf<Member>(other.word_)) {}

Map::Map(Map&& other) noexcept : word_(Take<Member>(other.word_)) {}

Map& Map::operator=(const Map& other) {
  if (this != &other) {
    *this = Map(other);
  }
  return *this;
}

Map& Map::operator=(Map&& other) noexcept {
  if (this != &other) {
    Map taken(std::move(other));
    std::swap(word_, taken.word_);  // taken ends what this held
  }
  return *this;
}

Map::~Map() { Destroy<Member>(word_); }

size_t Map::size() const { return CountOf(word_); }

Member* Map::begin() { return ItemsOf<Member>(word_); }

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

void Map::Own() {
  if (InDocument(word_)) {
    word_ = Take<Member>(word_);
  }
}

Value& Map::operator[](std::string_view key) {
  Member* at = LowerBound(key);
  if (at != end() && at->first.view() == key) {
    return at->second;
  }
  size_t index = static_cast<size_t>(at - begin());
  Own();
  Block* b = Reserve<Member>(HeapBlock(word_), size() + 1, Room::kGrowing);
  word_ = Tagged(kMap, b);
  Member* items = reinterpret_cast<Member*>(b + 1);
  // Members are moved as bytes, as realloc moves them.
  std::memmove(static_cast<void*>(items + index + 1), items + index,
               (b->size - index) * sizeof(Member));
  new (items + index) Member(key, Value());
  ++b->size;
  return items[index].second;
}

void Map::reserve(size_t n) {
  if (n <= size()) {
    return;
  }
  Own();
  word_ = Tagged(kMap, Reserve<Member>(HeapBlock(word_), n, Room::kExact));
}

Map Map::TakeMap(std::string_view key) {
  Map out;
  Member* m = find(key);
  Block* root = HeapBlock(word_);
  if (m != end() && m->second.AsMap()) {
    std::uint64_t& inner = m->second.map_.word_;
    if (InDocument(inner) && root && root->arena) {
      // The members move as bytes into a root block of their own; what they
      // hold stays in the arena, which moves with them.
      size_t count = CountOf(inner);
      Block* b = Reserve<Member>(nullptr, count, Room::kExact);
      std::memcpy(static_cast<void*>(b + 1), ItemsOf<Member>(inner), count * sizeof(Member));
      b->size = static_cast<std::uint32_t>(count);
      b->arena = std::exchange(root->arena, nullptr);
      inner = kEmpty<Member>;
      out.word_ = Tagged(kMap, b);
    } else {
      out = std::move(m->second.map_);
    }
  }
  *this = Map();
  return out;
}

void Map::Adopt(std::unique_ptr<JsonArena> arena) {
  // Without a block this Map holds nothing, so nothing lives in the arena.
  if (Block* b = HeapBlock(word_)) {
    b->arena = arena.release();
  }
}

void Map::OrderKeepingLast() {
  // Back offices mostly send their keys in order already; then nothing moves.
  bool strictly_ascending =
      std::adjacent_find(begin(), end(), [](const Member& a, const Member& b) {
        return !(a.first.view() < b.first.view());
      }) == end();
  if (strictly_ascending) {
    return;
  }
  // An order of indices, ties broken by index (as a stable sort would): no
  // buffer of members, and members move as bytes, since a move of a
  // document's container would copy it.
  const size_t count = size();
  Member* items = begin();
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(), [items](std::uint32_t a, std::uint32_t b) {
    std::string_view ka = items[a].first.view(), kb = items[b].first.view();
    return ka < kb || (ka == kb && a < b);
  });
  // Each cycle of the order in turn; a placed position's entry points at itself.
  alignas(Member) unsigned char held[sizeof(Member)];
  for (size_t start = 0; start < count; ++start) {
    if (order[start] == start) {
      continue;
    }
    std::memcpy(held, items + start, sizeof(Member));
    size_t to = start;
    while (order[to] != start) {
      size_t from = order[to];
      std::memcpy(static_cast<void*>(items + to), items + from, sizeof(Member));
      order[to] = static_cast<std::uint32_t>(to);
      to = from;
    }
    std::memcpy(static_cast<void*>(items + to), held, sizeof(Member));
    order[to] = static_cast<std::uint32_t>(to);
  }
  // Of each run of equal keys the last one, which came last, stays.
  size_t out = 0;
  for (size_t in = 0; in < count; ++in) {
    if (in + 1 < count && items[in + 1].first.view() == items[in].first.view()) {
      items[in].~Member();
      continue;
    }
    if (out != in) {
      std::memcpy(static_cast<void*>(items + out), items + in, sizeof(Member));
    }
    ++out;
  }
  SetCount<Member>(word_, out);
}

size_t ArenaBytes(Value::Kind kind, size_t count) {
  return kind == Value::Kind::kMap ? DocBytes<Member>(count) : DocBytes<Value>(count);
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
    case kDocList:
      new (&list_) List(other.list_);
      break;
    case kMap:
    case kDocMap:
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

Value::Value(Value&& other) noexcept : raw_{std::exchange(other.raw_.word_, kNullWord)} {
  if (Tag(raw_.word_) == kDocList) {
    raw_.word_ = Take<Value>(raw_.word_);
  } else if (Tag(raw_.word_) == kDocMap) {
    raw_.word_ = Take<Member>(raw_.word_);
  }
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Value taken(std::move(other));
    Release();
    raw_.word_ = std::exchange(taken.raw_.word_, kNullWord);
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
    case kDocList:
      list_.~List();
      break;
    case kMap:
    case kDocMap:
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
    case kDocList:
      return Kind::kList;
    case kMap:
    case kDocMap:
      return Kind::kMap;
    default:
      return Kind::kText;
  }
}

void Value::MakeRoom(Kind kind, size_t count, JsonArena* arena) {
  if (kind == Kind::kMap) {
    new (&map_) Map();
    map_.word_ = RoomFor<Member>(count, arena);
  } else {
    new (&list_) List();
    list_.word_ = RoomFor<Value>(count, arena);
  }
}

void Value::GrowRoom(size_t count, JsonArena* arena) {
  if (Map* m = AsMap()) {
    GrowItems<Member>(m->word_, count, arena);
  } else if (List* l = AsList()) {
    GrowItems<Value>(l->word_, count, arena);
  }
}

void Value::KeepItems(size_t count) {
  if (Map* m = AsMap()) {
    for (Member* it = m->begin() + count; it != m->end(); ++it) {
      it->~Member();
    }
    SetCount<Member>(m->word_, count);
  } else if (List* l = AsList()) {
    for (Value* it = l->begin() + count; it != l->end(); ++it) {
      it->~Value();
    }
    SetCount<Value>(l->word_, count);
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
