// Fixed-width names used throughout the system, and the kernel's event data.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;

// An event carries one pointer-sized value: a record pointer, or a small
// integer (a process id, a key code) stored in the pointer.
using ek_data = void*;

inline ek_data ek_data_from_int(std::intptr_t v) { return reinterpret_cast<ek_data>(v); }
inline std::intptr_t ek_data_to_int(ek_data d) { return reinterpret_cast<std::intptr_t>(d); }
