// Numbers beyond the range of a double in a JSON text (1e400, or an integer of 400 digits).
// The JSON reader refuses the whole text for such a number, which would make an argument
// object without any key (every required key "missing", every optional one at its default).
// mark_out_of_range_numbers lets a reader keep the rest: each such number becomes a JSON string
// holding a marker that does not occur in the text and the number's sign, which the reader
// then turns back into what it stands for (an infinity that every numeric reader refuses by
// key, or the number's text when the arguments are passed on).
//
// Thread contract: pure functions.
#pragma once

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::records {

struct MarkedNumbers {
  std::string text;    // the JSON text with each out-of-range number replaced
  std::string marker;  // a marked number is the string marker + "+" or marker + "-"
};

// Nothing when the text holds no number beyond a double's range. Strings are skipped with
// their escapes; a text that is not JSON is scanned all the same (its parse fails anyway).
inline std::optional<MarkedNumbers> mark_out_of_range_numbers(std::string_view text) {
  std::optional<MarkedNumbers> out;
  std::size_t copied = 0;
  const auto is_number_char = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
      }
      ++at;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && is_number_char(text[at])) ++at;
    const std::string token(text.substr(start, at - start));
    const double value = std::strtod(token.c_str(), nullptr);
    if (!std::isinf(value)) continue;
    if (!out) {
      out.emplace();
      // A marker the text does not hold, so that no string of the sender's is taken for one.
      for (unsigned round = 0;; ++round) {
        out->marker = "qrv-out-of-range-" + std::to_string(round) + "~";
        if (text.find(out->marker) == std::string_view::npos) break;
      }
    }
    out->text.append(text.substr(copied, start - copied));
    out->text += "\"" + out->marker + (value < 0 ? "-" : "+") + "\"";
    copied = at;
  }
  if (out) out->text.append(text.substr(copied));
  return out;
}

}  // namespace corvane::records
