// Float helpers shared by every module that turns positions into integers, sorts by position or
// rounds: each is total (defined for NaN and infinities), so no caller can reach undefined
// behaviour through a float read from a file.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace morvel_shared::floats {

// Float to unsigned integer, clamped: NaN and negatives give 0, values above the type's range
// give its maximum, everything else is truncated towards zero.
template <class Int, class F>
requires std::is_unsigned_v<Int> && std::is_floating_point_v<F>
constexpr Int saturating_to(F value) {
  if (!(value > F(0))) return 0;  // also NaN
  if (value >= static_cast<F>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(value);
}

// Float to signed integer, clamped to the type's range; NaN gives 0.
template <class Int, class F>
requires std::is_signed_v<Int> && std::is_integral_v<Int> && std::is_floating_point_v<F>
constexpr Int saturating_to(F value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<F>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  if (value >= static_cast<F>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(value);
}

// Key whose integer order is the IEEE 754 total order of the float:
// -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
inline int32_t total_order_key(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

inline int64_t total_order_key(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// Strict weak order on floats for sorting, NaN included (the IEEE total order).
template <class F>
constexpr bool total_less(F a, F b) {
  return total_order_key(a) < total_order_key(b);
}

// Three-way form of the total order: negative, zero or positive.
template <class F>
int total_compare(F a, F b) {
  auto ka = total_order_key(a);
  auto kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Minimum and maximum that skip NaN: a NaN on one side gives the other side; NaN only when both
// are NaN.
template <class F>
constexpr F min_skip_nan(F a, F b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

template <class F>
constexpr F max_skip_nan(F a, F b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3); NaN and infinities come back unchanged.
template <class F>
F round_half_away(F value) {
  return std::round(value);
}

// Rounds half away from zero and converts with saturation.
template <class Int, class F>
Int round_to(F value) {
  return saturating_to<Int>(std::round(value));
}

}  // namespace morvel_shared::floats
