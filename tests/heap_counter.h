// Heap allocations counted for the whole program that links heap_counter.cc.
#ifndef TALVIK_TESTS_CRASH_HEAP_COUNTER_H_
#define TALVIK_TESTS_CRASH_HEAP_COUNTER_H_

namespace talvik_test {

// Allocations made so far by any thread.
long HeapCalls();

} // namespace talvik_test

#endif // TALVIK_TESTS_CRASH_HEAP_COUNTER_H_
