// Output file names that never replace an existing file.
#pragma once

#include <string>

namespace kvcmd {

// The path with the number at the end of its base name counted up by one: Movie.avi gives
// Movie1.avi, Movie9.avi gives Movie10.avi, Take099.wmv gives Take100.wmv. The extension starts
// at the last "." after the last "/" or "\", so a dot in a folder name is not an extension.
std::string NextNumberedName(const std::string& path);

// The path itself when nothing exists there, else the first NextNumberedName in a row of
// candidates at which nothing exists.
std::string MakeUniqueFileName(const std::string& path);

}  // namespace kvcmd
