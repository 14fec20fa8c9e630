// What a process holds of the system: its threads and its open descriptors (handles on
// Windows), so that tests can see that nothing outlives its owner.
#pragma once

namespace testsupport {

// The number of threads of this process.
int ThreadCount();
// The number of descriptors (Windows: handles) this process has open.
int OpenHandleCount();

}  // namespace testsupport
