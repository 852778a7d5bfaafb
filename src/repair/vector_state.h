// The vector searches (start codes, chunk ids) use SSE2 instructions, the
// 128-bit ones every x86-64 processor has. On a processor with AVX they run
// up to half again slower while the upper halves of its 256-bit registers
// hold anything: each instruction then has to carry those halves along.
// Other code in the process can leave them so (the window's libraries,
// built for AVX, do), so the searches clear them first. The instruction
// that does it exists only with AVX: it is used only where the processor
// reports AVX.
#pragma once

namespace tolvane::repair {

inline void clearUpperVectorHalves() {
#if defined(__SSE2__) && !defined(__AVX__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx) __asm__ volatile("vzeroupper");
#endif
}

}  // namespace tolvane::repair
