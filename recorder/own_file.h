// Opening the files the recorder writes (the movie, the repair file, the journal, the lock, the
// log). The movie's folder is the user's choice and may be shared with other accounts, who could
// plant a link, a FIFO or a file of their own under the name first: the name is never followed as
// a symbolic link, the open never blocks, and only a regular file of this user with no other name
// (hard link) is written into; anything else is refused with a reason and left untouched.
#pragma once

#include <string>

namespace kvrec {

enum class Existing {
  kTruncate,  // an existing file is emptied (after the checks)
  kAppend,    // written at its end
  kKeep,      // left as it is
};

struct OwnFile {
  int fd = -1;               // read-write, close-on-exec; -1 on failure
  bool shared_folder = false;  // the folder is writable by others or belongs to another account
  std::string error;         // why not, when fd is -1
};

// Opens `path` for writing, creating it when missing with `mode` (less the umask), or 0600 when
// `private_in_shared_folder` is set and the folder is shared; an existing file of this user in a
// shared folder then gets 0600 too.
OwnFile OpenOwnFile(const std::string& path, Existing existing, int mode, bool private_in_shared_folder = false);

}  // namespace kvrec
