#pragma once
// The lanes of the exponential (tables/portablemath.cpp) and of the
// conversion's code values (kernel/lineconversionlanes.h): their vector
// types, and the bits of a comparison's mask.
//
// Vectors are taken by reference: a vector of four lanes passed by value
// would change the calling convention between code with and without AVX.

#include <cstdint>

namespace tio {

// The vectors of a width: doubles, their comparisons' masks, floats and
// int32, one value a lane.
template <int Lanes>
struct LaneTypes;
template <>
struct LaneTypes<2> {
  using Doubles = double __attribute__((vector_size(16)));
  using Masks = int64_t __attribute__((vector_size(16)));
  using Floats = float __attribute__((vector_size(8)));
  using Ints = int32_t __attribute__((vector_size(8)));
};
template <>
struct LaneTypes<4> {
  using Doubles = double __attribute__((vector_size(32)));
  using Masks = int64_t __attribute__((vector_size(32)));
  using Floats = float __attribute__((vector_size(16)));
  using Ints = int32_t __attribute__((vector_size(16)));
};

// Bit k set where lane k of a comparison's mask (all ones or zero) is set:
// the sign bits, two lanes at a time (a half of four lanes is two lanes).
template <typename Masks>
[[gnu::always_inline]] inline unsigned laneBits(const Masks& mask) {
  constexpr int lanes = sizeof(Masks) / sizeof(int64_t);
#if defined(__SSE2__)
  using Pair = double __attribute__((vector_size(16)));
  if constexpr (lanes == 2) {
    return static_cast<unsigned>(__builtin_ia32_movmskpd((Pair)mask));
  } else {
    static_assert(lanes == 4);
    const auto low = __builtin_shufflevector(mask, mask, 0, 1);
    const auto high = __builtin_shufflevector(mask, mask, 2, 3);
    return static_cast<unsigned>(__builtin_ia32_movmskpd((Pair)low) | __builtin_ia32_movmskpd((Pair)high) << 2);
  }
#else
  unsigned bits = 0;
  for (int k = 0; k < lanes; ++k) bits |= mask[k] != 0 ? 1u << k : 0u;
  return bits;
#endif
}

}  // namespace tio
