#pragma once
// Bit k set where lane k of a comparison's mask (all ones or zero) is set,
// for the lanes of the exponential (tables/portablemath.cpp) and of the
// conversion's code values (kernel/lineconversionlanes.h): the sign bits,
// two lanes at a time (a half of four lanes is two lanes). Taken by
// reference, as a vector of four lanes passed by value would change the
// calling convention between code with and without AVX.

#include <cstdint>

namespace tio {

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
