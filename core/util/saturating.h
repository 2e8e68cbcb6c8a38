// Unsigned arithmetic that stops at the type's largest value instead of wrapping: for totals
// over sizes that come from outside (a file's metadata, a JSON argument), where a wrapped sum
// would report a small number for a huge one.
//
// Thread contract: pure functions.
#pragma once

#include <cstdint>
#include <limits>

namespace corvane::util {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

}  // namespace corvane::util
