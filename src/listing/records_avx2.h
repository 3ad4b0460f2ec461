// The listing pass with the AVX2 loops (records_avx2.cpp): whole data lines
// built sixteen and thirty-two characters at a time, fold windows compared
// thirty-two bytes at a time. Only a run on a processor that has AVX2 calls
// it (use_avx2); the rest of the program is built for every x86-64.
#pragma once

#if defined(__x86_64__)

template <int per_line, int layout, bool translated>
__attribute__((target("avx2"))) void write_listing_avx2();

#endif
