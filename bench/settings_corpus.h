// Settings trees and files of a chosen size for the benchmarks: nested keys, values of every
// type, metadata on some, in a fixed pattern so that every run measures the same bytes.
#pragma once

#include <string>

#include "settings/xml_tree.h"

namespace bench {

// The sizes the benchmarks use: about 1k, 10k and 100k values.
inline constexpr int kCorpusSizes[] = {1000, 10000, 100000};

// Adds `value_count` values under `root`: ten values per key, keys three levels deep, the nine
// types in turn, metadata on every fifth value.
void FillTree(xmlsettings::TXMLKey& root, int value_count);

// The settings file of such a tree, as a new store (no application or program name) saves it.
std::string CorpusFile(int value_count);

}  // namespace bench
