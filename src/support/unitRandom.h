#pragma once

#include <cstdint>

namespace wardlark
{

// Random bits from the kernel (getrandom), for names, part boundaries and packet identifiers
// that must not repeat or be guessed by chance. No state is kept per thread: a generator in
// thread-local storage would be set up in every thread's stack mapping, worker or not. Before
// the kernel has entropy (early boot) the bits come from the clock, the process and a counter:
// unusual, but not secret.
uint64_t RandomBits();

// A number in [0, bound); 0 when bound is 0.
uint64_t RandomBelow(uint64_t bound);

} // namespace wardlark
