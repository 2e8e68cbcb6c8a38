// Record and enumeration tables: one declaration per record type from which both its reader
// (map form and array form) and its writer follow, and one per enumeration for its three
// JSON forms. Record files hold only their value types and tables; the rules and every
// message text live here.
//
// A record is described by an ADL hook next to its type (a function, found through
// std::type_identity<T>, so any namespace works):
//
//   struct CreateJobPayload {
//     std::string job_type, title, source_path;
//     std::optional<std::string> destination_path;   // std::optional -> presence optional
//     bool requires_elevation = false;
//   };
//   inline auto record_table(std::type_identity<CreateJobPayload>) {
//     using R = CreateJobPayload;
//     return make_record("CreateJobPayload",
//         field("job_type", &R::job_type), field("title", &R::title),
//         field("source_path", &R::source_path), field("destination_path", &R::destination_path),
//         field("requires_elevation", &R::requires_elevation));
//   }
//   // Field options: field("video_codec", &R::video_codec).alias("target_codec").or_default("h264"),
//   // field("numbering_padding", &R::numbering_padding, codec::usize),
//   // field("crf", &R::crf).may_be_left_off()   (optional field that may end an array early).
//
//   read_value<CreateJobPayload>(json)  -> ReadResult<CreateJobPayload> (inner reason on failure)
//   read_json_text<SnapshotManifest>(text, {.reject_repeated_keys = true})  -> parse, then read
//   take_required(args, "create_job", "payload", read_value<CreateJobPayload>)
//   write_value(writer, payload); json_text(payload) -> compact JSON text
//   json_text(manifest, {.indented = true}) -> the indented form of files people read
//
// Enumerations without content are plain enums whose enumerators run 0..N-1 in declared
// order:
//   inline auto enum_table(std::type_identity<JobStatus>) {
//     return make_enum<JobStatus>("queued", "preflight", ...);
//   }
// Enumerations with content are std::variant of one type per variant, in declared order:
//   struct MoveToRecycleBin {};  struct MoveToStaging { std::string staging_dir; };  ...
//   using DisposalAction = std::variant<MoveToRecycleBin, MoveToStaging, PermanentDelete>;
//   inline auto enum_table(std::type_identity<DisposalAction>) {
//     return make_variant_enum<DisposalAction>(unit_variant("move_to_recycle_bin"),
//         struct_variant("move_to_staging"), unit_variant("permanent_delete"));
//   }
//   // newtype_variant("unsupported_on_platform", &UnsupportedOnPlatform::reason) holds one
//   // value; .adjacently_tagged("status", "details") selects the adjacently tagged form.
//
// Declare a table in a header, right after its type (or the include that brings the type)
// and before any use: whether a type has a table is decided at its first use, and every
// caller of the generic readers and writers must see the same tables.
//
// A codec is any object with `value_type`, `ReadResult<value_type> read(const Json&) const`
// and `void write(JsonWriter&, const value_type&) const`; the ones in `codec` cover the type
// words, and a record file may add its own for a hand-written form.
//
// Thread contract: tables are immutable once built (built on first use, thread-safe);
// readers and writers are pure functions of their inputs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/records/args.h"
#include "core/records/json_writer.h"

namespace corvane::records {

using ReadStatus = std::expected<void, std::string>;

// ---------------------------------------------------------------------------------------
// Message texts shared by the table readers.

std::string missing_field(std::string_view key);    // "missing field `k`"
std::string duplicate_field(std::string_view key);  // "duplicate field `k`"
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);

// Where an externally tagged value names its variant: the variant's index and its content
// (nullptr for the bare string form).
struct VariantTag {
  std::size_t index = 0;
  const Json* content = nullptr;
};
// A string, or an object with exactly one key; the name must be one of `names`.
ReadResult<VariantTag> read_external_tag(const Json& value, std::span<const std::string_view> names);
// Content of a variant without content: absent (bare string) or null.
ReadStatus read_unit_content(const Json* content);

// Reads a variant name the way a stored or sent text is checked against an enumeration: the
// text is put between two double quotes and read as one whole JSON document holding a
// string, whose decoded content must be one of `names`. Faults carry the JSON reader's
// position, e.g. "unknown variant `foo`, expected `a` or `b` at line 1 column 5",
// "invalid escape at line 1 column 4", "trailing characters at line 1 column 4".
ReadResult<std::size_t> read_quoted_variant_name(std::string_view text, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------------------
// Table hooks.

template <class T>
concept HasRecordTable = requires { record_table(std::type_identity<T>{}); };
template <class E>
concept HasEnumTable = requires { enum_table(std::type_identity<E>{}); };

template <class T>
  requires HasRecordTable<T>
const auto& record_table_of() {
  static const auto table = record_table(std::type_identity<T>{});
  return table;
}

template <class E>
  requires HasEnumTable<E>
const auto& enum_table_of() {
  static const auto table = enum_table(std::type_identity<E>{});
  return table;
}

template <class T>
ReadResult<T> read_record(const Json& value);
template <class T>
void write_record(JsonWriter& out, const T& value);
template <class E>
ReadResult<E> read_enum(const Json& value);
template <class E>
void write_enum(JsonWriter& out, const E& value);

// ---------------------------------------------------------------------------------------
// Codecs: one per type word.

namespace codec {

struct Text {
  using value_type = std::string;
  ReadResult<std::string> read(const Json& v) const { return read_text(v); }
  void write(JsonWriter& out, const std::string& v) const { out.string(v); }
};

struct Bool {
  using value_type = bool;
  ReadResult<bool> read(const Json& v) const { return read_bool(v); }
  void write(JsonWriter& out, bool v) const { out.boolean(v); }
};

template <class U>
struct Unsigned {
  static_assert(std::is_unsigned_v<U> && !std::is_same_v<U, bool>);
  using value_type = U;
  std::string_view word;  // "u8" .. "u64", or "usize"
  ReadResult<U> read(const Json& v) const {
    auto r = read_unsigned(v, std::numeric_limits<U>::max(), word);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<U>(*r);
  }
  void write(JsonWriter& out, U v) const { out.u64(v); }
};

template <class S>
struct Signed {
  static_assert(std::is_signed_v<S> && std::is_integral_v<S>);
  using value_type = S;
  std::string_view word;  // "i32", "i64"
  ReadResult<S> read(const Json& v) const {
    auto r = read_signed(v, std::numeric_limits<S>::min(), std::numeric_limits<S>::max(), word);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<S>(*r);
  }
  void write(JsonWriter& out, S v) const { out.i64(v); }
};

struct F32 {
  using value_type = float;
  ReadResult<float> read(const Json& v) const { return read_f32(v); }
  void write(JsonWriter& out, float v) const { out.f32(v); }
};

struct F64 {
  using value_type = double;
  ReadResult<double> read(const Json& v) const { return read_f64(v); }
  void write(JsonWriter& out, double v) const { out.f64(v); }
};

struct UuidText {
  using value_type = util::Uuid;
  ReadResult<util::Uuid> read(const Json& v) const { return read_uuid(v); }
  void write(JsonWriter& out, const util::Uuid& v) const { out.uuid(v); }
};

struct TimestampText {
  using value_type = util::Timestamp;
  ReadResult<util::Timestamp> read(const Json& v) const { return read_timestamp(v); }
  void write(JsonWriter& out, util::Timestamp v) const { out.timestamp(v); }
};

// The elements of an array read as the text was parsed (see ElementSink), with the answer
// read_array gives: every element, or the reason of the first that fails.
template <class C>
class StreamedElements final : public ElementSink {
 public:
  using value_type = std::vector<typename C::value_type>;
  explicit StreamedElements(C element) : element_(element) {}
  void element(Json&& value) override {
    if (failure_) return;  // the answer is known; the rest is only parsed
    auto item = element_.read(value);
    if (!item) {
      failure_ = std::move(item.error());
      items_.clear();
    } else {
      items_.push_back(std::move(*item));
    }
  }
  // What was read; the elements are handed over once.
  ReadResult<value_type> take() {
    if (failure_) return std::unexpected(*failure_);
    return std::move(items_);
  }

 private:
  C element_;
  value_type items_;
  std::optional<std::string> failure_;
};

template <class C>
struct ArrayOf {
  using value_type = std::vector<typename C::value_type>;
  C element;
  ReadResult<value_type> read(const Json& v) const {
    if (auto* streamed = dynamic_cast<StreamedElements<C>*>(streamed_elements(v))) return streamed->take();
    return read_array(v, [this](const Json& e) { return element.read(e); });
  }
  void write(JsonWriter& out, const value_type& v) const {
    out.begin_array();
    for (const auto& e : v) element.write(out, e);
    out.end_array();
  }
};

// `pair of text` and the like: a JSON array of exactly two values.
template <class C1, class C2>
struct PairOf {
  using value_type = std::pair<typename C1::value_type, typename C2::value_type>;
  C1 first;
  C2 second;
  ReadResult<value_type> read(const Json& v) const;
  void write(JsonWriter& out, const value_type& v) const {
    out.begin_array();
    first.write(out, v.first);
    second.write(out, v.second);
    out.end_array();
  }
};

template <class T>
struct Record {
  using value_type = T;
  ReadResult<T> read(const Json& v) const { return read_record<T>(v); }
  void write(JsonWriter& out, const T& v) const { write_record(out, v); }
};

template <class E>
struct Enumeration {
  using value_type = E;
  ReadResult<E> read(const Json& v) const { return read_enum<E>(v); }
  void write(JsonWriter& out, const E& v) const { write_enum(out, v); }
};

inline constexpr Text text{};
inline constexpr Bool boolean{};
inline constexpr Unsigned<std::uint8_t> u8{"u8"};
inline constexpr Unsigned<std::uint16_t> u16{"u16"};
inline constexpr Unsigned<std::uint32_t> u32{"u32"};
inline constexpr Unsigned<std::uint64_t> u64{"u64"};
// An unsigned of platform size: reads like u64, names itself "usize".
inline constexpr Unsigned<std::uint64_t> usize{"usize"};
inline constexpr Signed<std::int32_t> i32{"i32"};
inline constexpr Signed<std::int64_t> i64{"i64"};
inline constexpr F32 f32{};
inline constexpr F64 f64{};
inline constexpr UuidText uuid{};
inline constexpr TimestampText timestamp{};

template <class C>
constexpr ArrayOf<C> array_of(C element) {
  return ArrayOf<C>{element};
}
template <class C1, class C2>
constexpr PairOf<C1, C2> pair_of(C1 first, C2 second) {
  return PairOf<C1, C2>{first, second};
}

}  // namespace codec

// The codec a member type gets when its field names none.
template <class M>
struct DefaultCodec;  // no entry: name a codec in the field

template <> struct DefaultCodec<std::string> { static constexpr auto value = codec::text; };
template <> struct DefaultCodec<bool> { static constexpr auto value = codec::boolean; };
template <> struct DefaultCodec<std::uint8_t> { static constexpr auto value = codec::u8; };
template <> struct DefaultCodec<std::uint16_t> { static constexpr auto value = codec::u16; };
template <> struct DefaultCodec<std::uint32_t> { static constexpr auto value = codec::u32; };
template <> struct DefaultCodec<std::uint64_t> { static constexpr auto value = codec::u64; };
template <> struct DefaultCodec<std::int32_t> { static constexpr auto value = codec::i32; };
template <> struct DefaultCodec<std::int64_t> { static constexpr auto value = codec::i64; };
template <> struct DefaultCodec<float> { static constexpr auto value = codec::f32; };
template <> struct DefaultCodec<double> { static constexpr auto value = codec::f64; };
template <> struct DefaultCodec<util::Uuid> { static constexpr auto value = codec::uuid; };
template <> struct DefaultCodec<util::Timestamp> { static constexpr auto value = codec::timestamp; };
template <class V>
struct DefaultCodec<std::vector<V>> {
  static constexpr auto value = codec::array_of(DefaultCodec<V>::value);
};
template <class A, class B>
struct DefaultCodec<std::pair<A, B>> {
  static constexpr auto value = codec::pair_of(DefaultCodec<A>::value, DefaultCodec<B>::value);
};
template <class T>
  requires HasRecordTable<T>
struct DefaultCodec<T> {
  static constexpr codec::Record<T> value{};
};
template <class E>
  requires HasEnumTable<E>
struct DefaultCodec<E> {
  static constexpr codec::Enumeration<E> value{};
};

// ---------------------------------------------------------------------------------------
// Record fields.

namespace detail {

template <class M>
struct Unwrap {
  using type = M;
  static constexpr bool optional = false;
};
template <class V>
struct Unwrap<std::optional<V>> {
  using type = V;
  static constexpr bool optional = true;
};

struct NoDefault {};
struct ValueInitialized {};

// Calls f(index, element) for each tuple element in order.
template <class Tuple, class F>
constexpr void for_each_indexed(const Tuple& tuple, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(tuple)), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

std::string struct_expected(std::string_view type_name);  // "struct Name"
std::string invalid_length(std::size_t length, std::string_view expected);

}  // namespace detail

// One row of a record table. A member of type std::optional<V> makes the field optional
// (missing key or null: absent; written as null when absent); the codec reads and writes V.
template <class T, class M, class C, class D = detail::NoDefault>
struct Field {
  using Owner = T;
  using Member = M;
  using Value = typename detail::Unwrap<M>::type;
  static constexpr bool is_optional = detail::Unwrap<M>::optional;
  static constexpr bool has_default = !std::is_same_v<D, detail::NoDefault>;
  static_assert(std::is_same_v<typename C::value_type, Value>, "the codec does not fit the member type");

  std::string_view key;
  M T::*member;
  C codec;
  D default_value{};
  std::array<std::string_view, 2> aliases{};
  bool left_off = false;

  // A further key that fills the same field.
  constexpr Field alias(std::string_view name) const {
    Field f = *this;
    for (auto& a : f.aliases) {
      if (a.empty()) {
        a = name;
        return f;
      }
    }
    std::abort();  // a table names more aliases than a field holds: a programming error
  }
  // The value taken when the key is missing (or an array ends before the field). A given null
  // is still read as a value, so it fails unless the member is optional.
  template <class V>
  constexpr Field<T, M, C, V> or_default(V value) const {
    return Field<T, M, C, V>{key, member, codec, value, aliases, left_off};
  }
  constexpr Field<T, M, C, detail::ValueInitialized> or_default() const {
    return Field<T, M, C, detail::ValueInitialized>{key, member, codec, {}, aliases, left_off};
  }
  // An optional field that an array form may leave off at its end (then absent).
  constexpr Field may_be_left_off() const {
    static_assert(is_optional, "only an optional field may be left off an array");
    Field f = *this;
    f.left_off = true;
    return f;
  }

  constexpr bool matches(std::string_view k) const {
    if (k == key) return true;
    for (auto a : aliases) {
      if (!a.empty() && a == k) return true;
    }
    return false;
  }

  void fill_default(T& obj) const {
    if constexpr (std::is_same_v<D, detail::ValueInitialized>) {
      obj.*member = M{};
    } else if constexpr (has_default) {
      obj.*member = M(default_value);
    }
  }

  ReadStatus read_into(T& obj, const Json& value) const {
    if constexpr (is_optional) {
      if (value.is_null()) {
        obj.*member = std::nullopt;
        return {};
      }
    }
    auto r = codec.read(value);
    if (!r) return std::unexpected(std::move(r.error()));
    obj.*member = std::move(*r);
    return {};
  }

  void write_from(JsonWriter& out, const T& obj) const {
    if constexpr (is_optional) {
      const auto& v = obj.*member;
      if (v) {
        codec.write(out, *v);
      } else {
        out.null();
      }
    } else {
      codec.write(out, obj.*member);
    }
  }
};

template <class T, class M>
constexpr auto field(std::string_view key, M T::*member) {
  using V = typename detail::Unwrap<M>::type;
  using C = std::remove_cvref_t<decltype(DefaultCodec<V>::value)>;
  return Field<T, M, C>{key, member, DefaultCodec<V>::value};
}

template <class T, class M, class C>
constexpr auto field(std::string_view key, M T::*member, C codec) {
  return Field<T, M, C>{key, member, codec};
}

template <class T, class... Fs>
struct RecordTable {
  static constexpr std::size_t size = sizeof...(Fs);
  std::string_view name;  // the type name in messages: "struct {name}"
  std::tuple<Fs...> fields;
};

template <class F, class... Fs>
constexpr auto make_record(std::string_view name, F first, Fs... rest) {
  using T = typename F::Owner;
  static_assert((std::is_same_v<typename Fs::Owner, T> && ...), "all fields must belong to one record");
  return RecordTable<T, F, Fs...>{name, std::tuple<F, Fs...>{first, rest...}};
}

// ---------------------------------------------------------------------------------------
// Record reading and writing.

namespace detail {

// Map form: keys in byte order, unknown keys skipped, a field filled twice (key and alias)
// fails; then the unfilled fields in declared order.
template <class T, class Table>
ReadResult<T> read_record_map(const Table& table, const Json& object) {
  T out{};
  std::array<bool, Table::size> filled{};
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    bool matched = false;
    ReadStatus status;
    for_each_indexed(table.fields, [&](auto index, const auto& f) {
      if (matched || !f.matches(key)) return;
      matched = true;
      if (filled[index]) {
        status = std::unexpected(duplicate_field(f.key));
        return;
      }
      filled[index] = true;
      status = f.read_into(out, it.value());
    });
    if (!status) return std::unexpected(std::move(status.error()));
  }
  ReadStatus status;
  for_each_indexed(table.fields, [&](auto index, const auto& f) {
    if (!status || filled[index]) return;
    using FieldType = std::remove_cvref_t<decltype(f)>;
    if constexpr (FieldType::has_default) {
      f.fill_default(out);
    } else if constexpr (!FieldType::is_optional) {
      status = std::unexpected(missing_field(f.key));
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

// Array form: element i is field i; too short fails at the first field that needs a value,
// too long fails after every field was read.
template <class T, class Table>
ReadResult<T> read_record_array(const Table& table, const Json& array) {
  T out{};
  const std::size_t length = array.size();
  ReadStatus status;
  for_each_indexed(table.fields, [&](auto index, const auto& f) {
    if (!status) return;
    using FieldType = std::remove_cvref_t<decltype(f)>;
    if (index < length) {
      status = f.read_into(out, array[index]);
    } else if constexpr (FieldType::has_default) {
      f.fill_default(out);
    } else {
      if (FieldType::is_optional && f.left_off) return;
      status = std::unexpected(invalid_length(index, "struct " + std::string(table.name) + " with " +
                                                         std::to_string(Table::size) + " elements"));
    }
  });
  if (!status) return std::unexpected(std::move(status.error()));
  if (length > Table::size) return std::unexpected(invalid_length(length, "fewer elements in array"));
  return out;
}

}  // namespace detail

template <class T>
ReadResult<T> read_record(const Json& value) {
  const auto& table = record_table_of<T>();
  if (value.is_object()) return detail::read_record_map<T>(table, value);
  if (value.is_array()) return detail::read_record_array<T>(table, value);
  return std::unexpected(invalid_type(value, detail::struct_expected(table.name)));
}

namespace detail {

// The field indices of a record in byte order of their keys.
template <class T>
const auto& fields_in_key_order() {
  static const auto order = [] {
    const auto& table = record_table_of<T>();
    using Table = std::remove_cvref_t<decltype(table)>;
    std::array<std::string_view, Table::size> keys{};
    for_each_indexed(table.fields, [&](auto index, const auto& f) { keys[index] = f.key; });
    std::array<std::size_t, Table::size> indices{};
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return indices;
  }();
  return order;
}

}  // namespace detail

template <class T>
void write_record(JsonWriter& out, const T& value) {
  const auto& table = record_table_of<T>();
  const auto write_field = [&](auto, const auto& f) {
    out.key(f.key);
    f.write_from(out, value);
  };
  out.begin_object();
  if (out.options().keys_in_byte_order) {
    for (const std::size_t wanted : detail::fields_in_key_order<T>()) {
      detail::for_each_indexed(table.fields, [&](auto index, const auto& f) {
        if (index == wanted) write_field(index, f);
      });
    }
  } else {
    detail::for_each_indexed(table.fields, write_field);
  }
  out.end_object();
}

// ---------------------------------------------------------------------------------------
// Enumerations.

// Variants without content of a plain enum; enumerator i is names[i].
template <class E, std::size_t N>
struct UnitEnumTable {
  static_assert(std::is_enum_v<E>);
  std::array<std::string_view, N> names;
};

template <class E, class... Names>
constexpr UnitEnumTable<E, sizeof...(Names)> make_enum(Names... names) {
  return UnitEnumTable<E, sizeof...(Names)>{{std::string_view(names)...}};
}

// The names of enumerators 0..N-1 as a module's text function gives them.
template <class E, std::size_t N, class TextOf>
UnitEnumTable<E, N> make_enum_from_texts(TextOf text_of) {
  UnitEnumTable<E, N> table{};
  for (std::size_t i = 0; i < N; ++i) table.names[i] = text_of(static_cast<E>(i));
  return table;
}

// Variants of a std::variant enumeration, one per alternative in order.
struct UnitVariant {
  std::string_view name;
};
struct StructVariant {
  std::string_view name;
};
template <class A, class M, class C>
struct NewtypeVariant {
  using Alternative = A;
  std::string_view name;
  M A::*member;
  C codec;
};

constexpr UnitVariant unit_variant(std::string_view name) { return {name}; }
// Content is the alternative's own record table, read in map form only.
constexpr StructVariant struct_variant(std::string_view name) { return {name}; }
// Content is one value: the alternative's member, read and written with its codec.
template <class A, class M>
constexpr auto newtype_variant(std::string_view name, M A::*member) {
  using C = std::remove_cvref_t<decltype(DefaultCodec<M>::value)>;
  return NewtypeVariant<A, M, C>{name, member, DefaultCodec<M>::value};
}
template <class A, class M, class C>
constexpr auto newtype_variant(std::string_view name, M A::*member, C codec) {
  return NewtypeVariant<A, M, C>{name, member, codec};
}

template <class V, class... Vs>
struct VariantEnumTable {
  static constexpr std::size_t size = sizeof...(Vs);
  std::tuple<Vs...> variants;
  std::array<std::string_view, sizeof...(Vs)> names;
  bool adjacent = false;  // false: externally tagged
  std::string_view tag_key{};
  std::string_view content_key{};

  // {"<tag>":"name"} or {"<tag>":"name","<content>":...}
  constexpr VariantEnumTable adjacently_tagged(std::string_view tag, std::string_view content) const {
    VariantEnumTable t = *this;
    t.adjacent = true;
    t.tag_key = tag;
    t.content_key = content;
    return t;
  }
};

template <class V, class... Vs>
constexpr auto make_variant_enum(Vs... variants) {
  static_assert(std::variant_size_v<V> == sizeof...(Vs), "one table entry per alternative");
  return VariantEnumTable<V, Vs...>{std::tuple<Vs...>{variants...}, {variants.name...}};
}

namespace detail {

template <class E, std::size_t N>
ReadResult<E> read_unit_enum(const UnitEnumTable<E, N>& table, const Json& value) {
  auto tag = read_external_tag(value, table.names);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (auto unit = read_unit_content(tag->content); !unit) return std::unexpected(std::move(unit.error()));
  return static_cast<E>(tag->index);
}

template <class A, class Variant>
ReadResult<A> read_variant_content(const Variant& variant, const Json* content) {
  if constexpr (std::is_same_v<Variant, UnitVariant>) {
    if (auto unit = read_unit_content(content); !unit) return std::unexpected(std::move(unit.error()));
    return A{};
  } else if constexpr (std::is_same_v<Variant, StructVariant>) {
    if (content == nullptr) return std::unexpected(std::string("invalid type: unit variant, expected struct variant"));
    if (!content->is_object()) return std::unexpected(invalid_type(*content, "struct variant"));
    return read_record_map<A>(record_table_of<A>(), *content);
  } else {
    static_assert(std::is_same_v<typename Variant::Alternative, A>, "newtype variant of another alternative");
    if (content == nullptr) {
      return std::unexpected(std::string("invalid type: unit variant, expected newtype variant"));
    }
    auto r = variant.codec.read(*content);
    if (!r) return std::unexpected(std::move(r.error()));
    A out{};
    out.*(variant.member) = std::move(*r);
    return out;
  }
}

template <class V, class Table>
ReadResult<V> read_variant_at(const Table& table, std::size_t index, const Json* content) {
  ReadResult<V> out = std::unexpected(std::string());
  for_each_indexed(table.variants, [&](auto i, const auto& variant) {
    if (i != index) return;
    using A = std::variant_alternative_t<decltype(i)::value, V>;
    auto r = read_variant_content<A>(variant, content);
    if (r) {
      out = V(std::in_place_index<decltype(i)::value>, std::move(*r));
    } else {
      out = std::unexpected(std::move(r.error()));
    }
  });
  return out;
}

// Adjacently tagged: an object with the tag key (and the content key for variants with
// content), other keys skipped; or an array of exactly [tag, content].
template <class V, class Table>
ReadResult<V> read_adjacent(const Table& table, const Json& value) {
  const Json* tag = nullptr;
  const Json* content = nullptr;
  if (value.is_object()) {
    if (auto it = value.find(table.tag_key); it != value.end()) tag = &*it;
    if (auto it = value.find(table.content_key); it != value.end()) content = &*it;
    if (tag == nullptr) return std::unexpected(missing_field(table.tag_key));
  } else if (value.is_array()) {
    const std::string expected = "adjacently tagged enum with 2 elements";
    if (value.empty()) return std::unexpected(invalid_length(0, expected));
    if (value.size() < 2) return std::unexpected(invalid_length(1, expected));
    if (value.size() > 2) return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    tag = &value[0];
    content = &value[1];
  } else {
    return std::unexpected(invalid_type(value, "adjacently tagged enum"));
  }
  if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
  const auto& name = tag->get_ref<const std::string&>();
  std::size_t index = table.names.size();
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    if (table.names[i] == name) index = i;
  }
  if (index == table.names.size()) return std::unexpected(unknown_variant(name, table.names));
  // A variant with content needs its content key; null content stands for none.
  bool needs_content = false;
  for_each_indexed(table.variants, [&](auto i, const auto& variant) {
    if (i == index) needs_content = !std::is_same_v<std::remove_cvref_t<decltype(variant)>, UnitVariant>;
  });
  if (needs_content && content == nullptr) return std::unexpected(missing_field(table.content_key));
  if (!needs_content && content != nullptr && content->is_null()) content = nullptr;
  return read_variant_at<V>(table, index, content);
}

template <class V, class Table>
void write_variant(JsonWriter& out, const Table& table, const V& value) {
  for_each_indexed(table.variants, [&](auto i, const auto& variant) {
    if (value.index() != i) return;
    const auto& alternative = std::get<decltype(i)::value>(value);
    using Variant = std::remove_cvref_t<decltype(variant)>;
    constexpr bool unit = std::is_same_v<Variant, UnitVariant>;
    const auto write_content = [&] {
      if constexpr (std::is_same_v<Variant, StructVariant>) {
        write_record(out, alternative);
      } else if constexpr (!unit) {
        variant.codec.write(out, alternative.*(variant.member));
      }
    };
    if (table.adjacent) {
      const auto write_tag = [&] {
        out.key(table.tag_key);
        out.string(variant.name);
      };
      out.begin_object();
      if constexpr (unit) {
        write_tag();
      } else if (out.options().keys_in_byte_order && table.content_key < table.tag_key) {
        out.key(table.content_key);
        write_content();
        write_tag();
      } else {
        write_tag();
        out.key(table.content_key);
        write_content();
      }
      out.end_object();
    } else if constexpr (unit) {
      out.string(variant.name);
    } else {
      out.begin_object();
      out.key(variant.name);
      write_content();
      out.end_object();
    }
  });
}

template <class T>
struct IsUnitEnumTable : std::false_type {};
template <class E, std::size_t N>
struct IsUnitEnumTable<UnitEnumTable<E, N>> : std::true_type {};

}  // namespace detail

template <class E>
ReadResult<E> read_enum(const Json& value) {
  const auto& table = enum_table_of<E>();
  using Table = std::remove_cvref_t<decltype(table)>;
  if constexpr (detail::IsUnitEnumTable<Table>::value) {
    return detail::read_unit_enum(table, value);
  } else {
    if (table.adjacent) return detail::read_adjacent<E>(table, value);
    auto tag = read_external_tag(value, table.names);
    if (!tag) return std::unexpected(std::move(tag.error()));
    return detail::read_variant_at<E>(table, tag->index, tag->content);
  }
}

template <class E>
void write_enum(JsonWriter& out, const E& value) {
  const auto& table = enum_table_of<E>();
  using Table = std::remove_cvref_t<decltype(table)>;
  if constexpr (detail::IsUnitEnumTable<Table>::value) {
    out.string(table.names[static_cast<std::size_t>(value)]);
  } else {
    detail::write_variant(out, table, value);
  }
}

// Name of a plain enum's variant ("queued"), e.g. for stored texts.
template <class E>
  requires std::is_enum_v<E>
std::string_view enum_name(E value) {
  return enum_table_of<E>().names[static_cast<std::size_t>(value)];
}

// The variant whose name is exactly `name`, or nullopt.
template <class E>
  requires std::is_enum_v<E>
std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = enum_table_of<E>().names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// A plain enum from its name placed between double quotes (see read_quoted_variant_name).
template <class E>
  requires std::is_enum_v<E>
ReadResult<E> read_enum_from_quoted_text(std::string_view text) {
  auto index = read_quoted_variant_name(text, enum_table_of<E>().names);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// Name of the alternative a variant enumeration holds.
template <class V>
  requires(!std::is_enum_v<V>)
std::string_view variant_name(const V& value) {
  return enum_table_of<V>().names[value.index()];
}

// ---------------------------------------------------------------------------------------
// Any value with a default codec: records, enumerations, scalars, arrays of them.

template <class T>
ReadResult<T> read_value(const Json& value) {
  return DefaultCodec<T>::value.read(value);
}

template <class T>
void write_value(JsonWriter& out, const T& value) {
  DefaultCodec<T>::value.write(out, value);
}

// The stream of the array field `member` of record T given as argument `key`: its elements
// are read one by one while the call's text is parsed (see ElementStream), in map form
// under the field's keys, in array form at the field's place.
template <class T, class E>
ElementStream element_stream(std::string_view key, std::vector<E> T::*member) {
  ElementStream out;
  out.key = key;
  bool found = false;
  detail::for_each_indexed(record_table_of<T>().fields, [&](auto index, const auto& f) {
    using FieldType = std::remove_cvref_t<decltype(f)>;
    if constexpr (std::is_same_v<typename FieldType::Member, std::vector<E>>) {
      if (found || f.member != member) return;
      found = true;
      out.fields.push_back(f.key);
      for (const auto alias : f.aliases) {
        if (!alias.empty()) out.fields.push_back(alias);
      }
      out.field_index = index;
      const auto element = f.codec.element;  // the field's codec is an ArrayOf
      out.start = [element] { return std::make_shared<codec::StreamedElements<std::remove_cvref_t<decltype(element)>>>(element); };
    }
  });
  if (!found) std::abort();  // the member is not a field of the table: a programming error
  return out;
}

// A list held elsewhere, written as the array of its elements.
template <class T>
void write_value(JsonWriter& out, std::span<const T> values) {
  out.begin_array();
  for (const auto& value : values) write_value(out, value);
  out.end_array();
}

// The JSON text of one value: compact unless the options say otherwise. A type whose text
// can run to megabytes may declare `std::size_t json_size_hint(const T&)` beside its table
// (found by ADL): about the length of its compact text, which the writer reserves at once.
template <class T>
std::string json_text(const T& value, WriteOptions options = {}) {
  JsonWriter out(options);
  if constexpr (requires { json_size_hint(value); }) out.reserve(json_size_hint(value));
  write_value(out, value);
  return out.take();
}

template <class T>
std::string json_text(std::span<const T> values, WriteOptions options = {}) {
  JsonWriter out(options);
  write_value(out, values);
  return out.take();
}

// ---------------------------------------------------------------------------------------
// Reading a whole JSON text.

struct ReadOptions {
  // A key that the tables read, given twice in one object of the value, fails the read with
  // "duplicate field `k`" (the first such key in the text), since the object model would keep
  // only the last one and hide the fault. Keys the tables skip, and whatever lies inside the
  // values of skipped keys, may repeat.
  bool reject_repeated_keys = false;
};

// Which keys the reader of a value looks at, container by container: what the repeated-key
// check of ReadOptions follows. Built from the tables; nullptr stands for a value none of
// whose keys are read (a scalar, or anything below a skipped key).
struct KeyShape;
using KeyShapeOf = const KeyShape* (*)();
struct KeyShape {
  std::vector<std::pair<std::string_view, KeyShapeOf>> members;  // keys read, and their values' shapes
  std::vector<KeyShapeOf> elements;                              // the value at array index i
  KeyShapeOf every_child = nullptr;                              // every member and element (lists)

  bool reads(std::string_view key) const;
  // The shape of a container that starts as the value of `key` (in an object) or at `index`
  // (in an array).
  const KeyShape* child(bool in_object, std::string_view key, std::size_t index) const;
};

// Parses one JSON document (surrounding whitespace allowed). With a shape, a key it reads
// given twice in one object fails with "duplicate field `k`"; a syntax fault fails with the
// parser's own text, which comes first.
ReadResult<Json> parse_json_text(std::string_view text, const KeyShape* watched);

namespace detail {

// `any`: whether the codec's values have keys that a reader reads; `value`: their shape.
template <class C>
struct CodecShape {
  static constexpr bool any = false;
  static constexpr KeyShapeOf value = nullptr;
};

template <class T>
const KeyShape* record_shape();
template <class E>
const KeyShape* enum_shape();
template <class C>
const KeyShape* list_shape();
template <class C1, class C2>
const KeyShape* pair_shape();

template <class T>
struct CodecShape<codec::Record<T>> {
  static constexpr bool any = true;
  static constexpr KeyShapeOf value = &record_shape<T>;
};
template <class E>
struct CodecShape<codec::Enumeration<E>> {
  static constexpr bool any = true;
  static constexpr KeyShapeOf value = &enum_shape<E>;
};
template <class C>
struct CodecShape<codec::ArrayOf<C>> {
  static constexpr bool any = CodecShape<C>::any;
  static constexpr KeyShapeOf value = any ? &list_shape<C> : nullptr;
};
template <class C1, class C2>
struct CodecShape<codec::PairOf<C1, C2>> {
  static constexpr bool any = CodecShape<C1>::any || CodecShape<C2>::any;
  static constexpr KeyShapeOf value = any ? &pair_shape<C1, C2> : nullptr;
};

template <class T>
const KeyShape* record_shape() {
  static const KeyShape shape = [] {
    KeyShape out;
    for_each_indexed(record_table_of<T>().fields, [&](auto, const auto& f) {
      const KeyShapeOf value = CodecShape<std::remove_cvref_t<decltype(f.codec)>>::value;
      out.members.emplace_back(f.key, value);
      for (const auto alias : f.aliases) {
        if (!alias.empty()) out.members.emplace_back(alias, value);
      }
      out.elements.push_back(value);
    });
    return out;
  }();
  return &shape;
}

// The shape of each variant's content, in declared order (nullptr for unit variants).
template <class E>
std::vector<KeyShapeOf> variant_content_shapes() {
  std::vector<KeyShapeOf> out;
  for_each_indexed(enum_table_of<E>().variants, [&](auto index, const auto& variant) {
    using Variant = std::remove_cvref_t<decltype(variant)>;
    if constexpr (std::is_same_v<Variant, UnitVariant>) {
      out.push_back(nullptr);
    } else if constexpr (std::is_same_v<Variant, StructVariant>) {
      out.push_back(&record_shape<std::variant_alternative_t<decltype(index)::value, E>>);
    } else {
      out.push_back(CodecShape<std::remove_cvref_t<decltype(variant.codec)>>::value);
    }
  });
  return out;
}

// Every member, element and child of the given shapes; the first one wins where two name
// the same key or index.
KeyShape merge_shapes(std::span<const KeyShapeOf> shapes);

// The content key of an adjacently tagged value holds whichever variant the tag names, so
// every variant's keys count there.
template <class E>
const KeyShape* adjacent_content_shape() {
  static const KeyShape shape = merge_shapes(variant_content_shapes<E>());
  return &shape;
}

template <class E>
const KeyShape* enum_shape() {
  static const KeyShape shape = [] {
    KeyShape out;
    const auto& table = enum_table_of<E>();
    using Table = std::remove_cvref_t<decltype(table)>;
    if constexpr (IsUnitEnumTable<Table>::value) {
      for (const auto name : table.names) out.members.emplace_back(name, nullptr);
    } else {
      const std::vector<KeyShapeOf> contents = variant_content_shapes<E>();
      if (!table.adjacent) {
        for (std::size_t i = 0; i < contents.size(); ++i) out.members.emplace_back(table.names[i], contents[i]);
      } else {
        const bool any = std::any_of(contents.begin(), contents.end(), [](KeyShapeOf c) { return c != nullptr; });
        const KeyShapeOf content = any ? &adjacent_content_shape<E> : nullptr;
        out.members.emplace_back(table.tag_key, nullptr);
        out.members.emplace_back(table.content_key, content);
        out.elements = {nullptr, content};
      }
    }
    return out;
  }();
  return &shape;
}

template <class C>
const KeyShape* list_shape() {
  static const KeyShape shape{{}, {}, CodecShape<C>::value};
  return &shape;
}

template <class C1, class C2>
const KeyShape* pair_shape() {
  static const KeyShape shape{{}, {CodecShape<C1>::value, CodecShape<C2>::value}, nullptr};
  return &shape;
}

}  // namespace detail

// Parses `text` and reads one value of T from it. Faults: the parser's text, the
// repeated-key text of ReadOptions, or the reader's inner reason.
template <class T>
ReadResult<T> read_json_text(std::string_view text, ReadOptions options = {}) {
  using Shape = detail::CodecShape<std::remove_cvref_t<decltype(DefaultCodec<T>::value)>>;
  const KeyShape* watched = nullptr;
  if (options.reject_repeated_keys) {
    if constexpr (Shape::any) watched = Shape::value();
  }
  auto json = parse_json_text(text, watched);
  if (!json) return std::unexpected(std::move(json.error()));
  return read_value<T>(*json);
}

template <class C1, class C2>
ReadResult<typename codec::PairOf<C1, C2>::value_type> codec::PairOf<C1, C2>::read(const Json& v) const {
  static constexpr std::string_view expected = "a tuple of size 2";
  if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
  if (v.empty()) return std::unexpected(detail::invalid_length(0, expected));
  auto a = first.read(v[0]);
  if (!a) return std::unexpected(std::move(a.error()));
  if (v.size() < 2) return std::unexpected(detail::invalid_length(1, expected));
  auto b = second.read(v[1]);
  if (!b) return std::unexpected(std::move(b.error()));
  if (v.size() > 2) return std::unexpected(detail::invalid_length(v.size(), "fewer elements in array"));
  return value_type(std::move(*a), std::move(*b));
}

}  // namespace corvane::records
