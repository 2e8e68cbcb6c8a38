// Building a JSON tree from text while watching its structure: nesting bounded, keys and
// containers seen as they are read. nlohmann's parser with a callback does the same, but at the
// end of every object it looks through the whole enclosing container for a discarded value, so a
// long array of objects (a 50,000-item sync plan) costs time quadratic in its length; this
// parser keeps the plain tree builder's linear cost.
//
// Thread contract: pure functions; the watcher is called on the calling thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::records {

// What a watcher may be told; every call has a default that does nothing.
struct JsonWatcher {
  void container_start(bool /*object*/) {}
  void container_end() {}
  void key(const std::string& /*name*/) {}
  void scalar_value() {}
};

namespace detail {

template <typename Watcher>
class WatchedDomParser {
 public:
  using Json = nlohmann::json;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  WatchedDomParser(Json& result, bool allow_exceptions, std::size_t max_enclosing, Watcher& watcher)
      : dom_(result, allow_exceptions), max_enclosing_(max_enclosing), watcher_(watcher) {}

  bool null() { return scalar([&] { return dom_.null(); }); }
  bool boolean(bool value) { return scalar([&] { return dom_.boolean(value); }); }
  bool number_integer(number_integer_t value) { return scalar([&] { return dom_.number_integer(value); }); }
  bool number_unsigned(number_unsigned_t value) { return scalar([&] { return dom_.number_unsigned(value); }); }
  bool number_float(number_float_t value, const string_t& text) {
    return scalar([&] { return dom_.number_float(value, text); });
  }
  bool string(string_t& value) { return scalar([&] { return dom_.string(value); }); }
  bool binary(binary_t& value) { return scalar([&] { return dom_.binary(value); }); }

  bool start_object(std::size_t length) { return start(true, [&] { return dom_.start_object(length); }); }
  bool start_array(std::size_t length) { return start(false, [&] { return dom_.start_array(length); }); }
  bool end_object() { return end([&] { return dom_.end_object(); }); }
  bool end_array() { return end([&] { return dom_.end_array(); }); }

  bool key(string_t& name) {
    if (cut_here()) return true;
    watcher_.key(name);
    return dom_.key(name);
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }

  bool is_errored() const { return dom_.is_errored(); }
  // A value nested deeper than the bound was left out (an object's key may stay, as null).
  bool cut() const { return cut_; }

 private:
  // True, and noted, when what comes now lies inside a left-out container or has more
  // enclosing containers than the bound allows.
  bool cut_here() {
    if (skipped_ == 0 && depth_ <= max_enclosing_) return false;
    cut_ = true;
    return true;
  }

  template <typename Add>
  bool scalar(Add add) {
    if (cut_here()) return true;
    watcher_.scalar_value();
    return add();
  }

  template <typename Add>
  bool start(bool object, Add add) {
    if (cut_here()) {
      ++skipped_;
      return true;
    }
    ++depth_;
    watcher_.container_start(object);
    return add();
  }

  template <typename Close>
  bool end(Close close) {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    --depth_;
    watcher_.container_end();
    return close();
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t max_enclosing_;
  Watcher& watcher_;
  std::size_t depth_ = 0;
  std::size_t skipped_ = 0;
  bool cut_ = false;
};

}  // namespace detail

struct WatchedParse {
  nlohmann::json value;  // discarded when the text is no JSON and exceptions are off
  bool cut = false;      // something nested deeper than the bound was left out
};

// Parses the whole text (nothing but white space may follow the value). A value (or an object's
// key) inside more than `max_enclosing` containers is left out, a container with everything in
// it: the rule of nlohmann's callback that refuses every event deeper than that. With
// `allow_exceptions`, a text that is no JSON throws nlohmann's parse_error, as Json::parse does.
template <typename Watcher>
WatchedParse parse_watched(std::string_view text, std::size_t max_enclosing, Watcher& watcher,
                           bool allow_exceptions = true) {
  WatchedParse out;
  detail::WatchedDomParser<Watcher> parser(out.value, allow_exceptions, max_enclosing, watcher);
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &parser);
  if (!parsed || parser.is_errored()) out.value = nlohmann::json(nlohmann::json::value_t::discarded);
  out.cut = parser.cut();
  return out;
}

inline WatchedParse parse_bounded(std::string_view text, std::size_t max_enclosing, bool allow_exceptions = true) {
  JsonWatcher none;
  return parse_watched(text, max_enclosing, none, allow_exceptions);
}

}  // namespace corvane::records
