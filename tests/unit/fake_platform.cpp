// The platform calls, as the unit tests script them. Definitions of the seam's
// C functions that forward to the FakePlatform of the running test.
#include "unit/fake_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/tavo_platform.h"

struct QUILCSzHash {
  tavo::testing::KeyValues pairs;
};

namespace tavo::testing {

namespace {
FakePlatform *current = nullptr;

std::string Text(const char *text) { return text == nullptr ? "(null)" : text; }
}  // namespace

FakePlatform::FakePlatform() {
  EXPECT_EQ(current, nullptr) << "one FakePlatform at a time";
  current = this;
}

FakePlatform::~FakePlatform() {
  EXPECT_EQ(hashesAlive, 0) << "a string hash was not released";
  current = nullptr;
}

FakePlatform &FakePlatform::Current() {
  if (current == nullptr) {
    std::fputs("platform call without a FakePlatform\n", stderr);
    std::abort();
  }
  return *current;
}

}  // namespace tavo::testing

using tavo::testing::FakePlatform;

extern "C" {

int QUILCFileGetKeyValue(const char *path, const char *key, char *value, size_t valueSize,
                         int flags) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("QUILCFileGetKeyValue(" + tavo::testing::Text(path) + ", " +
                       tavo::testing::Text(key) + ", " + std::to_string(valueSize) + ", " +
                       std::to_string(flags) + ")");
  const auto found = fake.file.find(key);
  if (found == fake.file.end()) {
    if (fake.absentKeyScribble) {
      std::strncpy(value, fake.absentKeyScribble->c_str(), valueSize);
    }
    return 0;
  }
  if (found->second.size() + 1 > valueSize) {
    ADD_FAILURE() << "value of " << key << " does not fit the buffer";
    return 0;
  }
  std::memcpy(value, found->second.c_str(), found->second.size() + 1);
  return 1;
}

int QUILCFileSetKeys(const char *path, QUILCSzHash *hash, int flags, const char *lineTemplate) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("QUILCFileSetKeys(" + tavo::testing::Text(path) + ", hash, " +
                       std::to_string(flags) + ", " + tavo::testing::Text(lineTemplate) + ")");
  if (hash != nullptr) {
    fake.written = hash->pairs;
  }
  return fake.setKeysResult;
}

QUILCSzHash *QUILCSzHashAlloc(int capacity) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("QUILCSzHashAlloc(" + std::to_string(capacity) + ")");
  if (fake.hashAllocFails) {
    return nullptr;
  }
  ++fake.hashesAlive;
  return new QUILCSzHash;
}

int QUILCSzHashSetValue(QUILCSzHash **hash, const char *key, const char *value) {
  FakePlatform &fake = FakePlatform::Current();
  (*hash)->pairs.emplace_back(key, value);
  if (fake.hashMovesOnSet) {
    // Hand back a new handle and release the old one, as a growing hash may.
    auto *moved = new QUILCSzHash{(*hash)->pairs};
    delete *hash;
    *hash = moved;
  }
  return 0;
}

void QUILCSzHashFree(QUILCSzHash *hash) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.emplace_back("QUILCSzHashFree");
  if (hash != nullptr) {
    --fake.hashesAlive;
    delete hash;
  }
}

int QUILServicectlIsJobRunning(const char *job, int flags) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("QUILServicectlIsJobRunning(" + tavo::testing::Text(job) + ", " +
                       std::to_string(flags) + ")");
  return fake.jobRunningResult;
}

int QUILServicectlJobStart(const char *job) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("QUILServicectlJobStart(" + tavo::testing::Text(job) + ")");
  return fake.jobStartResult;
}

int QUILServicectlJobStop(const char *job) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("QUILServicectlJobStop(" + tavo::testing::Text(job) + ")");
  return fake.jobStopResult;
}

int BlQUILIsv6IpAddrValid(const char *address) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("BlQUILIsv6IpAddrValid(" + tavo::testing::Text(address) + ")");
  return fake.ipv6Addresses.count(tavo::testing::Text(address)) != 0 ? 1 : 0;
}

}  // extern "C"
