#include "sz_hash.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

// A capacity hint beyond this is not reserved up front: a bad hint must not
// make allocation fail, since the capacity is no limit.
constexpr int kMaxReservedEntries = 1024;

}  // namespace

// A zero or negative capacity is accepted and reserves nothing.
QUILCSzHash *QUILCSzHashAlloc(int capacity) {
  try {
    auto hash = std::make_unique<QUILCSzHash>();
    if (capacity > 0) {
      hash->entries.reserve(static_cast<size_t>(std::min(capacity, kMaxReservedEntries)));
    }
    return hash.release();
  } catch (...) {
    return nullptr;
  }
}

int QUILCSzHashSetValue(QUILCSzHash **hash, const char *key, const char *value) {
  if (hash == nullptr || *hash == nullptr || key == nullptr || value == nullptr) {
    return -1;
  }
  try {
    auto &entries = (*hash)->entries;
    const std::string_view wanted(key);
    const auto existing = std::find_if(entries.begin(), entries.end(), [wanted](const auto &entry) {
      return entry.first == wanted;
    });
    // Copies are made before anything changes, so a failed allocation leaves the
    // hash as it was (push_back gives the strong guarantee for movable pairs).
    std::string newValue(value);
    if (existing != entries.end()) {
      existing->second = std::move(newValue);
    } else {
      entries.emplace_back(std::string(wanted), std::move(newValue));
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

void QUILCSzHashFree(QUILCSzHash *hash) { delete hash; }
