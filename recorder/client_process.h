// The check of a client process that KVAPI.dll registers: it must exist and belong to the
// caller's user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kvrec {

// 0 when process `pid` runs under `uid` (its real user id in <proc_root>/<pid>/status), 6 when
// it does not exist or belongs to another user, 7 when its status cannot be read.
int32_t CheckClientProcess(const std::string& proc_root, uint32_t pid, uid_t uid);

}  // namespace kvrec
