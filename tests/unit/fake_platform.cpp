// The platform calls, as the unit tests script them. Definitions of the seam's
// C functions that forward to the FakePlatform of the running test, and the
// fake's Env.
#include "unit/fake_platform.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "tavo_platform.h"

// The body that the fake gives to the hash type, which the platform calls handle by pointer. The
// pairs stay in the order they were set, and a key set twice is kept twice. A hash is filled by
// QUILCSzHashSetValue, copied out by QUILCFileSetKeys and ended by QUILCSzHashFree.
struct QUILCSzHash {
  tavo::testing::KeyValues pairs;
};

namespace tavo::testing {

namespace {
// The C functions take no context argument, so they find the running test's fake here. The
// constructor sets it and the destructor clears it, with no locking.
FakePlatform *current = nullptr;

// Makes a null argument visible in the recorded calls. Building a std::string from a null pointer
// would be undefined.
std::string Text(const char *text) { return text == nullptr ? "(null)" : text; }

// The library hands the settings file calls a path below /proc/self/fd that
// names the file or directory it opened; the calls are recorded with the path
// that descriptor leads to, so that the tests compare with the caller's path.
std::string SettingsPathText(const char *path) {
  // For "/proc/self/fd/7/a.conf" the link is "/proc/self/fd/7". If that leads to "/tmp/x", the
  // result is "/tmp/x/a.conf". Without a further slash the descriptor is the file itself and the
  // target is the whole result.
  const std::string text = Text(path);
  const std::string prefix = "/proc/self/fd/";
  if (text.compare(0, prefix.size(), prefix) != 0) {
    return text;
  }
  const std::string::size_type slash = text.find('/', prefix.size());
  const std::string link = text.substr(0, slash);
  // readlink adds no terminating NUL, so the text is cut to the returned length below. A target
  // longer than 4096 bytes would be shortened.
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) {
    // A descriptor that can't be resolved is recorded by the path as it was given.
    return text;
  }
  target.resize(static_cast<std::size_t>(length));
  return slash == std::string::npos ? target : target + text.substr(slash);
}

// The arguments of a variadic platform call after `first`, up to the null.
std::string ArgumentList(const char *first, std::va_list arguments) {
  std::string list;
  for (const char *argument = first; argument != nullptr;
       argument = va_arg(arguments, const char *)) {
    list += ", " + Text(argument);
  }
  return list;
}

// The environment variables the start run hands to the test script.
std::map<std::string, std::string> TestVariables() {
  std::map<std::string, std::string> variables;
  for (const char *name :
       {"SYSLOGNG_CLIENT_IP", "SYSLOGNG_CLIENT_PORT", "SYSLOGNG_CLIENT_TRANS_MODE",
        "SYSLOGNG_CLIENT_SSL", "SYSLOGNG_CLIENT_CA_FILE_PATH", "SYSLOGNG_CLIENT_FORMAT",
        "SYSLOGNG_CLIENT_IPTYPE"}) {
    if (const char *value = std::getenv(name)) {
      variables[name] = value;
    }
  }
  return variables;
}

// getpeername succeeds only for a socket that has a peer, so a closed descriptor, a plain file or
// an unconnected socket gives false.
bool IsConnectedSocket(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  return ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
}
}  // namespace

FakePlatform::FakePlatform() {
  EXPECT_EQ(current, nullptr) << "one FakePlatform at a time";
  current = this;
}

// Checks that each allocated hash was freed. After this, a platform call finds no fake and aborts
// the process.
FakePlatform::~FakePlatform() {
  EXPECT_EQ(hashesAlive, 0) << "a string hash was not released";
  current = nullptr;
}

FakePlatform *FakePlatform::CurrentOrNull() { return current; }

// Counts by the start of the recorded text, so "QUILCExecl" covers start and stop runs alike and
// "usleep(" covers pauses of any length.
int FakePlatform::CallCount(const std::string &prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string &call) {
    return call.rfind(prefix, 0) == 0;
  }));
}

// Returns without sleeping. The call is recorded before the hook runs, so the hook's number
// includes this pause and starts at 1. The hook can change files or sockets just as another
// process might during the pause.
void FakePlatform::SleepMicroseconds(unsigned int microseconds) {
  calls.push_back("usleep(" + std::to_string(microseconds) + ")");
  if (onPause) {
    onPause(CallCount("usleep("));
  }
}

std::time_t FakePlatform::Now() { return system_.Now(); }

// A scripted failure comes before a fixed time, and a fixed time before the system's own answer.
bool FakePlatform::LocalTime(std::time_t time, std::tm *local) {
  if (localTimeFails) {
    return false;
  }
  if (localTime) {
    *local = *localTime;
    return true;
  }
  return system_.LocalTime(time, local);
}

// The hook runs first, so it can still change the outcome of this very call.
bool FakePlatform::HostName(char *name, std::size_t size) {
  if (onHostName) {
    onHostName();
  }
  if (hostnameFails) {
    return false;
  }
  // The name "host" needs 5 bytes with its NUL. A buffer of 64 receives all 5, while a buffer of 4
  // receives the letters without a NUL, which the caller has to allow for.
  if (hostName) {
    // As gethostname: the name, and its NUL when it fits.
    std::memcpy(name, hostName->c_str(), std::min(size, hostName->size() + 1));
    return true;
  }
  return system_.HostName(name, size);
}

// The attempt is recorded even when it is scripted to fail. In that case the environment stays as
// it was.
bool FakePlatform::SetEnv(const char *name, const char *value) {
  environmentCalls.push_back("set " + Text(name) + "=" + Text(value));
  if (failingVariables.count(Text(name)) != 0) {
    return false;
  }
  return system_.SetEnv(name, value);
}

void FakePlatform::UnsetEnv(const char *name) {
  environmentCalls.push_back("unset " + Text(name));
  system_.UnsetEnv(name);
}

// Aborts because without a fake there is neither a scripted answer nor a place to record the call.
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
  fake.calls.push_back("QUILCFileGetKeyValue(" + tavo::testing::SettingsPathText(path) + ", " +
                       tavo::testing::Text(key) + ", " + std::to_string(valueSize) + ", " +
                       std::to_string(flags) + ")");
  const auto found = fake.file.find(key);
  if (found == fake.file.end()) {
    // Leaves text in the buffer although the result is 0, so that a caller who uses the buffer
    // without looking at the result is found out. strncpy adds no NUL when the text fills the
    // buffer.
    if (fake.absentKeyScribble) {
      std::strncpy(value, fake.absentKeyScribble->c_str(), valueSize);
    }
    return 0;
  }
  // The NUL needs a byte too: a value of 8 characters fits a buffer of 9 but not one of 8.
  if (found->second.size() + 1 > valueSize) {
    ADD_FAILURE() << "value of " << key << " does not fit the buffer";
    return 0;
  }
  std::memcpy(value, found->second.c_str(), found->second.size() + 1);
  return 1;
}

int QUILCFileSetKeys(const char *path, QUILCSzHash *hash, int flags, const char *lineTemplate) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("QUILCFileSetKeys(" + tavo::testing::SettingsPathText(path) + ", hash, " +
                       std::to_string(flags) + ", " + tavo::testing::Text(lineTemplate) + ")");
  // The pairs are copied, so the test can read them after the hash is freed. A null hash leaves
  // what an earlier call wrote.
  if (hash != nullptr) {
    fake.written = hash->pairs;
  }
  return fake.setKeysResult;
}

QUILCSzHash *QUILCSzHashAlloc(int capacity) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("QUILCSzHashAlloc(" + std::to_string(capacity) + ")");
  // Returns before the count goes up, so a failed allocation doesn't look like a hash that was
  // never released.
  if (fake.hashAllocFails) {
    return nullptr;
  }
  ++fake.hashesAlive;
  return new QUILCSzHash;
}

int QUILCSzHashSetValue(QUILCSzHash **hash, const char *key, const char *value) {
  FakePlatform &fake = FakePlatform::Current();
  (*hash)->pairs.emplace_back(key, value);
  // After this the old pointer is dangling, so the library must go on with the handle it passed in
  // by address. One hash is created and one deleted, which leaves hashesAlive as it is.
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
  // A null handle is recorded as a call but changes no count.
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

// Knows only the addresses that the test listed and doesn't parse the text. An unlisted
// "2001:db8::1" is therefore answered with 0.
int BlQUILIsv6IpAddrValid(const char *address) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.push_back("BlQUILIsv6IpAddrValid(" + tavo::testing::Text(address) + ")");
  return fake.ipv6Addresses.count(tavo::testing::Text(address)) != 0 ? 1 : 0;
}

int QUILCExecl(const char *path, int flags, ...) {
  FakePlatform &fake = FakePlatform::Current();
  std::va_list arguments;
  va_start(arguments, flags);
  const char *first = va_arg(arguments, const char *);
  const std::string list = tavo::testing::ArgumentList(first, arguments);
  va_end(arguments);
  fake.calls.push_back("QUILCExecl(" + tavo::testing::Text(path) + ", " + std::to_string(flags) +
                       list + ")");
  // The run is told apart by its arguments alone. The environment is copied now because the
  // library may change it once the start has returned.
  if (list == ", start") {
    fake.startEnvironment = tavo::testing::TestVariables();
    return fake.startRunResult;
  }
  if (list == ", stop") {
    return fake.stopRunResult;
  }
  // Any other argument list fails the test and returns -1.
  ADD_FAILURE() << "unexpected run of " << path << list;
  return -1;
}

FILE *QUILCPopen(const char *path, const char *mode, ...) {
  FakePlatform &fake = FakePlatform::Current();
  std::va_list arguments;
  va_start(arguments, mode);
  const char *first = va_arg(arguments, const char *);
  const std::string list = tavo::testing::ArgumentList(first, arguments);
  va_end(arguments);
  fake.calls.push_back("QUILCPopen(" + tavo::testing::Text(path) + ", " +
                       tavo::testing::Text(mode) + list + ")");
  if (fake.popenFails) {
    return nullptr;
  }
  // This call is already recorded, so the first run has number 1. With two outputs, run 1 reads
  // index 0, run 2 reads index 1 and later runs read index 1 again.
  const auto run = static_cast<std::size_t>(fake.CallCount("QUILCPopen("));
  // The string lives on the heap because a short text can be stored inside the string object
  // itself. Moving the pointer into the map leaves the text where the stream reads it, which
  // moving the string might not.
  auto output = std::make_unique<std::string>(
      fake.statsOutputs.empty() ? std::string()
                                : fake.statsOutputs[std::min(run, fake.statsOutputs.size()) - 1]);
  // fmemopen reads the text in place, so it lives until the stream is closed.
  FILE *stream = ::fmemopen(output->data(), output->size(), "r");
  if (stream != nullptr) {
    ++fake.streamsOpen;
    fake.streamTexts[stream] = std::move(output);
  }
  return stream;
}

int QUILCPclose(FILE *stream) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.emplace_back("QUILCPclose");
  --fake.streamsOpen;
  auto text = fake.streamTexts.extract(stream);  // freed after the stream is closed
  return std::fclose(stream) == 0 ? 0 : -1;
}

// The caller owns the copy and releases it with free. Without a scripted address the result is
// null.
char *TAVOExternalIPGet(void) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.emplace_back("TAVOExternalIPGet");
  return fake.externalAddress ? ::strdup(fake.externalAddress->c_str()) : nullptr;
}

int TAVOSyslogSocketWrite(int socket, const SyslogSocketRecord *record) {
  FakePlatform &fake = FakePlatform::Current();
  fake.calls.emplace_back("TAVOSyslogSocketWrite");
  // The texts are copied, so the record's pointers need to last only for this call. The socket is
  // examined now because the caller may close it afterwards.
  fake.records.push_back(
      {record->format, record->facility, record->severity, tavo::testing::Text(record->timestamp),
       tavo::testing::Text(record->hostname), tavo::testing::Text(record->appName),
       tavo::testing::Text(record->message), record->reserved,
       tavo::testing::IsConnectedSocket(socket)});
  // The record was added just above, so the first write looks up key 1. A write without an entry
  // succeeds with 0.
  const auto result = fake.writeResults.find(static_cast<int>(fake.records.size()));
  return result == fake.writeResults.end() ? 0 : result->second;
}

}  // extern "C"
