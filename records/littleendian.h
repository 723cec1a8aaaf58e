#pragma once
// Fixed-width little-endian stores and loads. Every record writer and reader
// goes through these, so the files have the same bytes on any host. On a
// little-endian host a value's bytes are already in file order and are
// copied whole (one move instead of a shift and a store per byte).

#include <bit>
#include <cstdint>
#include <cstring>

namespace tio {

inline void storeU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void storeU32(unsigned char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline void storeI32(unsigned char* p, int32_t v) { storeU32(p, static_cast<uint32_t>(v)); }
inline void storeF32(unsigned char* p, float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  storeU32(p, u);
}
inline void storeU64(unsigned char* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  storeU32(p, static_cast<uint32_t>(v));
  storeU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void storeF64(unsigned char* p, double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  storeU64(p, u);
}

inline uint16_t loadU16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t loadI16(const unsigned char* p) { return static_cast<int16_t>(loadU16(p)); }
inline uint32_t loadU32(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t loadI32(const unsigned char* p) { return static_cast<int32_t>(loadU32(p)); }
inline float loadF32(const unsigned char* p) {
  const uint32_t u = loadU32(p);
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
inline uint64_t loadU64(const unsigned char* p) {
  return static_cast<uint64_t>(loadU32(p)) | (static_cast<uint64_t>(loadU32(p + 4)) << 32);
}
inline double loadF64(const unsigned char* p) {
  const uint64_t u = loadU64(p);
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

}  // namespace tio
