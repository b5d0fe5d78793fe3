// The string-to-string hash behind the QUILCSzHash handle. Pairs are kept in
// the order their keys first entered, which is the order the settings writer
// appends new keys in.
#ifndef TAVO_PLATFORM_SZ_HASH_H
#define TAVO_PLATFORM_SZ_HASH_H

#include <string>
#include <utility>
#include <vector>

#include "tavo_platform.h"

struct QUILCSzHash {
  // Unique keys, in first-insertion order. Settings hold a few dozen pairs, so
  // a linear lookup is cheaper than a node-based map.
  std::vector<std::pair<std::string, std::string>> entries;
};

#endif  // TAVO_PLATFORM_SZ_HASH_H
