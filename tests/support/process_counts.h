// What a process holds of the system: its threads and its open descriptors (handles on
// Windows), so that tests can see that nothing outlives its owner.
#pragma once

namespace testsupport {

// The number of threads of this process.
int ThreadCount();
// The number of descriptors (Windows: handles) this process has open.
int OpenHandleCount();

// How many handles a running thread adds to OpenHandleCount: none on Linux; on Windows the
// thread's own handle, which its std::thread keeps until it is joined.
#if defined(_WIN32)
inline constexpr int kHandlesPerThread = 1;
#else
inline constexpr int kHandlesPerThread = 0;
#endif

}  // namespace testsupport
