#pragma once
// JSON values, each in one 8-byte word: a reply at the reader's limit holds
// millions of them, and a back office in a container must afford them all.
//
// A word is either a double or, in the payloads of negative NaNs (which no
// number keeps: every NaN is stored as one positive quiet NaN), a tagged
// payload: null, false and true; an integer read from integer text that fits
// 48 bits; a text of up to 6 bytes held in the word itself; or a pointer to
// one heap block (a longer text, a list's values, a Map's members, or an
// integer beyond 48 bits with its double). Blocks grow with realloc, which
// moves a value's word without running its constructor: a word owns its block
// and nothing points back at it, so a moved word stays valid.
//
// The lists and Maps inside a Map that JsonDecode read (a document) sit
// instead in the document's arena (JsonArena.h): in heap blocks of their own a
// reply of one-item arrays would cost the allocator's smallest block, 32
// bytes, per two bytes of text. There an item count of 1 to 7 sits in the low
// bits of the container's word, so a one-item list costs its item's word
// alone. The root Map's heap block owns the arena, which ends after every
// value in the document (values made in code may have been put in it). Such a
// container never leaves its document, so it never outlives the arena:
// - copying one gives a value with heap blocks of its own (as any copy does);
// - moving one out copies it the same way and leaves it empty, so a value
//   moved out of a document owns its storage (such a move can fail only for
//   want of memory, which ends the process); only Map::TakeMap moves a
//   document's member out without copying, by handing it the whole arena;
// - growing one (push_back, a new key) first turns it into a copy of its own,
//   since the arena's pieces cannot grow; changing its items in place is as
//   for any value.
// Moving the root Map moves the arena with it.
//
// A Map keeps its members in ascending byte order of their keys, each key once.
// Every number is a double; a number written as an integer that fits 64 bits
// also keeps its exact value, since a double rounds integers above 2^53.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace unit {

class Value;
struct Member;
class JsonBuilder;  // the reader's, in Json.cpp
class JsonArena;

// A JSON number: its double, and for integer text within 64 bits its exact value.
struct Number {
  double value;
  std::optional<std::int64_t> exact;
};

// A string in one word: up to 6 bytes inside it, a longer one in a heap block.
class Text {
 public:
  Text();
  explicit Text(std::string_view s);
  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  // Valid while this Text lives unchanged (a short text's bytes are its own).
  std::string_view view() const;
  operator std::string_view() const { return view(); }

 private:
  friend class Value;
  std::uint64_t word_;
};

// The values of a JSON array, in their order; a vector's interface.
class List {
 public:
  using iterator = Value*;
  using const_iterator = const Value*;

  List();
  List(std::initializer_list<Value> values);
  List(const List& other);
  List(List&& other) noexcept;
  List& operator=(const List& other);
  List& operator=(List&& other) noexcept;
  ~List();

  size_t size() const;
  bool empty() const { return size() == 0; }
  Value* begin();
  Value* end();
  const Value* begin() const;
  const Value* end() const;
  Value& operator[](size_t i);
  const Value& operator[](size_t i) const;
  Value& back();
  void push_back(Value v);
  void reserve(size_t n);

 private:
  friend class Value;
  // A container of a document becomes a copy of its own, which can grow.
  void Own();

  std::uint64_t word_;
};

// String-keyed members in ascending byte order of their keys; the part of a
// std::map's interface that the tool uses.
class Map {
 public:
  using iterator = Member*;
  using const_iterator = const Member*;

  Map();
  // Of equal keys the first is kept, as a std::map's initializer list does.
  Map(std::initializer_list<Member> members);
  Map(const Map& other);
  Map(Map&& other) noexcept;
  Map& operator=(const Map& other);
  Map& operator=(Map&& other) noexcept;
  ~Map();

  size_t size() const;
  bool empty() const { return size() == 0; }
  Member* begin();
  Member* end();
  const Member* begin() const;
  const Member* end() const;
  Member* find(std::string_view key);
  const Member* find(std::string_view key) const;
  size_t count(std::string_view key) const;
  // Throws std::out_of_range for a missing key, as std::map does.
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  // The member's value, a new null member when the key is missing.
  Value& operator[](std::string_view key);
  void reserve(size_t n);

  // The member `key`'s Map, moved out as std::move would give it, leaving this
  // Map empty; an absent member or one that is not a Map gives an empty Map.
  // Where this Map is a document, the member's containers stay where the reader
  // put them and the result takes over the document's arena: a move out of a
  // document that copies nothing.
  Map TakeMap(std::string_view key);

 private:
  friend class Value;
  friend class JsonBuilder;
  // The reader puts members in as they come and in order once the object
  // ends: inserting each in order would move the members behind it.
  // Orders the members by key; of equal keys the last put in stays.
  void OrderKeepingLast();
  // Makes this Map, read by the reader, the owner of the arena that holds its
  // containers.
  void Adopt(std::unique_ptr<JsonArena> arena);
  // The first member whose key is not below `key`.
  Member* LowerBound(std::string_view key) const;
  void Own();

  std::uint64_t word_;
};

// One JSON value: null, boolean, number, text, list or Map.
class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kText, kList, kMap };

  Value() : raw_{kNullWord} {}
  Value(std::nullptr_t) : Value() {}
  Value(bool b) : raw_{b ? kTrueWord : kFalseWord} {}
  Value(double d);
  Value(int i) : Value(static_cast<double>(i)) {}
  Value(Number n);
  Value(const char* s) : Value(Text(s)) {}
  Value(const std::string& s) : Value(Text(s)) {}
  Value(Text t);
  Value(List l);
  Value(Map m);
  Value(const Value& other);
  // Leaves `other` null; a container of a document is copied (see above).
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const;
  bool IsNull() const { return raw_.word_ == kNullWord; }
  std::optional<bool> AsBool() const;
  std::optional<double> AsNumber() const;
  // The exact value of an integer number; nullopt for any other value.
  std::optional<std::int64_t> AsExactInteger() const;
  // Valid while this Value lives unchanged.
  std::optional<std::string_view> AsText() const;
  const Map* AsMap() const { return kind() == Kind::kMap ? &map_ : nullptr; }
  Map* AsMap() { return kind() == Kind::kMap ? &map_ : nullptr; }
  const List* AsList() const { return kind() == Kind::kList ? &list_ : nullptr; }
  List* AsList() { return kind() == Kind::kList ? &list_ : nullptr; }

 private:
  friend class List;
  friend class Map;
  friend class JsonBuilder;

  // The reader's: this null value becomes a list or Map (`kind`) of `count`
  // null items (a Member: an empty key and null), held in `arena`, or in a heap
  // block of its own where `arena` is null.
  void MakeRoom(Kind kind, size_t count, JsonArena* arena);
  // The same room grown to `count` items, the items kept, the new ones null.
  void GrowRoom(size_t count, JsonArena* arena);
  // Keeps the first `count` items; the others, still null, go.
  void KeepItems(size_t count);

  static constexpr std::uint64_t kNullWord = 0xFFF9'0000'0000'0000;
  static constexpr std::uint64_t kFalseWord = kNullWord + 1;
  static constexpr std::uint64_t kTrueWord = kNullWord + 2;

  // Ends the life of what the word owns; leaves null.
  void Release();

  // Every member is one word, so the tag can be read through raw_ whichever
  // member is active (their common initial sequence).
  struct Raw {
    std::uint64_t word_;
  };
  union {
    Raw raw_;
    Text text_;
    List list_;
    Map map_;
  };
};

static_assert(sizeof(Value) == 8);

// One member of a Map.
struct Member {
  Member() = default;
  Member(std::string_view key, Value value) : first(key), second(std::move(value)) {}
  Text first;
  Value second;
};

static_assert(sizeof(Member) == 16);

// The reader's: the bytes that a document's list or Map (`kind`) of `count`
// items takes in its arena.
size_t ArenaBytes(Value::Kind kind, size_t count);

// --- Inline implementations ---

inline Value& List::operator[](size_t i) { return begin()[i]; }
inline const Value& List::operator[](size_t i) const { return begin()[i]; }
inline Value& List::back() { return end()[-1]; }
inline size_t Map::count(std::string_view key) const { return find(key) != end() ? 1 : 0; }

}  // namespace unit
