// zlib compression of a file's bytes on several threads at once. The bytes are cut into pieces
// that are deflated side by side; each piece starts from the 32 KiB before it as its dictionary
// and ends on a byte boundary (a sync flush), so the pieces joined in order are one zlib stream
// that any inflater reads, compressed about as tightly as in one piece.
#pragma once

#include <sys/types.h>

#include "player/output_file.h"
#include "player/status.h"

namespace player {

// Appends to `out` the zlib stream (header, deflated data, Adler-32) of the bytes of `fd` from
// `begin` to `end`, at `level` (0..9), with up to `workers` threads. Memory stays bounded by
// a round of at most 8 MiB read at a time, whatever the file's length.
Status DeflateFileRange(int fd, off_t begin, off_t end, int level, int workers, OutputFile* out);

}  // namespace player
