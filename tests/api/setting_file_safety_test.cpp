// The settings file's safety through the shared library and the real stand-in
// platform: SettingLoad and SettingSave on paths that another user prepared
// (links and files in a sticky world-writable directory), on a FIFO, a
// device, a directory and a file beyond the size limit. Each fails at once
// with a line that says why, and leaves every file as it was; the links that
// fs.protected_symlinks would follow are followed.
//
// The other user is "nobody", reached by a forked child that drops to its ids
// (setresuid); without root those cases are skipped.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tavosyslogclient.h"

namespace tavo::testing {
namespace {

const char kSettings[] =
    "server_addr=\"10.0.0.1\"\n"
    "server_port=\"514\"\n"
    "server_trans=\"tcp\"\n"
    "server_ssl=\"0\"\n"
    "server_format=\"bsd\"\n"
    "server_ca_path=\"\"\n"
    "server_facfilter=\"\"\n"
    "server_sevfilter=\"\"\n";

// A file that only root may reach: the target a planted link points at.
const char kSecret[] = "root-only=\"secret\"\n";

// The limit that settings_file_open.h states.
constexpr off_t kMaxBytes = off_t{1} << 20;

struct Nobody {
  uid_t uid;
  gid_t gid;
};

std::optional<Nobody> NobodyUser() {
  if (::geteuid() != 0) {
    return std::nullopt;
  }
  const passwd *entry = ::getpwnam("nobody");
  if (entry == nullptr || entry->pw_uid == 0) {
    return std::nullopt;
  }
  return Nobody{entry->pw_uid, entry->pw_gid};
}

// Runs `body` in a forked child as `user`; true when it returned true.
bool AsUser(const Nobody &user, const std::function<bool()> &body) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool done = ::setresgid(user.gid, user.gid, user.gid) == 0 &&
                      ::setresuid(user.uid, user.uid, user.uid) == 0 && body();
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Runs `body` in a forked child that SIGALRM ends after `seconds`: a call that
// blocks fails the test instead of hanging it. Returns body's result, or
// nothing when the child did not end by itself.
std::optional<int> InChildWithin(unsigned seconds, const std::function<int()> &body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(seconds);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return std::nullopt;
  }
  return WEXITSTATUS(status);
}

struct FileState {
  bool exists = false;
  bool isLink = false;
  mode_t mode = 0;
  uid_t uid = 0;
  std::string content;
  std::string linkTarget;
  bool operator==(const FileState &other) const {
    return exists == other.exists && isLink == other.isLink && mode == other.mode &&
           uid == other.uid && content == other.content && linkTarget == other.linkTarget;
  }
};

FileState StateOf(const std::string &path) {
  FileState state;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return state;
  }
  state.exists = true;
  state.isLink = S_ISLNK(info.st_mode);
  state.mode = info.st_mode;
  state.uid = info.st_uid;
  if (state.isLink) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    state.linkTarget.assign(target, length > 0 ? static_cast<std::size_t>(length) : 0);
  } else if (S_ISREG(info.st_mode)) {
    state.content = ReadFile(path);
  }
  return state;
}

// The scene: `dir` (0755) holds `private/` (0700, root's) with the secret and
// a settings file, `sticky/` (1777, root's) and `nobodys/` (0755, nobody's).
struct Scene {
  TempDir dir;
  std::string secret = dir.File("private/secret");
  std::string settings = dir.File("private/settings");
  std::string sticky = dir.File("sticky");
  std::string nobodys = dir.File("nobodys");

  explicit Scene(const std::optional<Nobody> &nobody) {
    EXPECT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(::mkdir(dir.File("private").c_str(), 0700), 0);
    WriteFile(secret, kSecret);
    EXPECT_EQ(::chmod(secret.c_str(), 0644), 0);  // readable, were it not for its directory
    WriteFile(settings, kSettings);
    EXPECT_EQ(::mkdir(sticky.c_str(), 0755), 0);
    EXPECT_EQ(::chmod(sticky.c_str(), 01777), 0);
    EXPECT_EQ(::mkdir(nobodys.c_str(), 0755), 0);
    if (nobody) {
      EXPECT_EQ(::chown(nobodys.c_str(), nobody->uid, nobody->gid), 0);
    }
  }
};

// The names in `directory`, sorted, without "." and "..".
std::vector<std::string> NamesIn(const std::string &directory) {
  std::vector<std::string> names;
  DIR *stream = ::opendir(directory.c_str());
  if (stream == nullptr) {
    return names;
  }
  while (const dirent *entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

bool LinkAs(const Nobody &user, const std::string &target, const std::string &link) {
  return AsUser(user, [&] { return ::symlink(target.c_str(), link.c_str()) == 0; });
}

bool FileAs(const Nobody &user, const std::string &path, const std::string &content) {
  return AsUser(user, [&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool written = fd >= 0 && ::write(fd, content.data(), content.size()) ==
                                        static_cast<ssize_t>(content.size());
    return fd >= 0 && ::close(fd) == 0 && written;
  });
}

// The load of `path` in a child that may take at most 15 s: its result and
// the lines it logged (the child's standard error goes into a file).
struct LoadOutcome {
  std::optional<int> result;
  std::string log;
};

LoadOutcome LoadInChild(const std::string &path, const TempDir &logDir) {
  const std::string logFile = logDir.File("load.log");
  LoadOutcome outcome;
  outcome.result = InChildWithin(15, [&] {
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
      return 100;
    }
    LogCapture log;
    TavoSyslogSetting record;
    const int result = record.SettingLoad(path);
    std::string lines;
    for (const std::string &line : log.Lines()) {
      lines += line + "\n";
    }
    if (::write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
      return 101;
    }
    return result == 0 ? 0 : 1;
  });
  outcome.log = ReadFile(logFile);
  return outcome;
}

TEST(SettingsFileSafety, ALoadReadsOnlyARegularFileWithinTheLimitAndSaysWhy) {
  const std::optional<Nobody> nobody = NobodyUser();
  Scene scene(nobody);
  TempDir logs;
  const std::string fifo = scene.dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Both hold every key at their start: only the size refuses the larger one.
  const std::string atLimit = scene.dir.File("at-limit");
  const std::string overLimit = scene.dir.File("over-limit");
  std::string content = kSettings;
  content += std::string(static_cast<std::size_t>(kMaxBytes) - content.size(), '#');
  WriteFile(atLimit, content);
  WriteFile(overLimit, content + "#");

  struct Case {
    const char *name;
    std::string path;
    bool needsNobody;
    std::function<bool()> plant;  // as nobody; null: nothing to plant
    int result;                   // 0 loaded, 1 refused
    std::string reason;           // the logged reason; empty: no reason line
  };
  const std::string stickyLink = scene.sticky + "/link";
  const std::string stickyDirLink = scene.sticky + "/dirlink";
  const std::string ownLink = scene.sticky + "/own-link";
  const std::string nobodysLink = scene.nobodys + "/link";
  const Nobody user = nobody.value_or(Nobody{0, 0});
  const std::vector<Case> cases = {
      {"a FIFO", fifo, false, nullptr, 1, "not a regular file (a FIFO)"},
      {"/dev/zero", "/dev/zero", false, nullptr, 1, "not a regular file (a character device)"},
      {"a directory", scene.dir.Path(), false, nullptr, 1, "not a regular file"},
      {"a file over the limit", overLimit, false, nullptr, 1, "too large for a settings file"},
      {"a file at the limit", atLimit, false, nullptr, 0, ""},
      {"nobody's link in a sticky directory", stickyLink, true,
       [&] { return LinkAs(user, scene.settings, stickyLink); }, 1,
       "the path leads through the symbolic link \"link\" of another user"},
      {"nobody's link to a directory in a sticky directory", stickyDirLink + "/settings", true,
       [&] { return LinkAs(user, scene.dir.File("private"), stickyDirLink); }, 1,
       "the path leads through the symbolic link \"dirlink\" of another user"},
      {"root's own link in a sticky directory", ownLink, false,
       [&] { return ::symlink(scene.settings.c_str(), ownLink.c_str()) == 0; }, 0, ""},
      {"nobody's link in nobody's own directory", nobodysLink, true,
       [&] { return LinkAs(user, scene.settings, nobodysLink); }, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNobody && !nobody) {
      std::cout << "skipped (needs root and the user nobody): " << c.name << '\n';
      continue;
    }
    if (c.plant) {
      ASSERT_TRUE(c.plant());
    }
    const FileState before = StateOf(c.path);

    const LoadOutcome outcome = LoadInChild(c.path, logs);

    if (!outcome.result) {
      ADD_FAILURE() << "the load blocked or crashed";
      continue;
    }
    EXPECT_EQ(*outcome.result, c.result) << outcome.log;
    if (c.reason.empty()) {
      EXPECT_EQ(outcome.log, "");
    } else {
      EXPECT_NE(outcome.log.find("Settings file " + c.path + " cannot be read: " + c.reason),
                std::string::npos)
          << outcome.log;
      EXPECT_NE(outcome.log.find("Key (server_addr) not found in " + c.path), std::string::npos)
          << outcome.log;
    }
    EXPECT_EQ(StateOf(c.path), before);
  }
  EXPECT_EQ(ReadFile(scene.settings), kSettings);
}

// The save of a record in a child that may take at most 15 s.
std::optional<int> SaveInChild(const std::string &path) {
  return InChildWithin(15, [&] {
    LogCapture log;
    TavoSyslogSetting record;
    record.ServerSet("192.0.2.1");
    record.PortSet(6514);
    return record.SettingSave(path) == 0 ? 0 : 1;
  });
}

TEST(SettingsFileSafety, ASaveNeverWritesThroughWhatAnotherUserPlanted) {
  const std::optional<Nobody> nobody = NobodyUser();
  if (!nobody) {
    GTEST_SKIP() << "needs root and the user nobody";
  }
  Scene scene(nobody);
  const std::string link = scene.sticky + "/settings";
  ASSERT_TRUE(LinkAs(*nobody, scene.secret, link));
  const std::string dirLink = scene.sticky + "/dir";
  ASSERT_TRUE(LinkAs(*nobody, scene.dir.File("private"), dirLink));
  const std::string theirs = scene.sticky + "/theirs";
  ASSERT_TRUE(FileAs(*nobody, theirs, kSettings));
  const FileState secretBefore = StateOf(scene.secret);

  for (const std::string &path : {link, dirLink + "/secret", theirs}) {
    SCOPED_TRACE(path);
    const FileState before = StateOf(path);
    LogCapture log;
    TavoSyslogSetting record;
    record.ServerSet("192.0.2.1");

    EXPECT_EQ(record.SettingSave(path), -1);

    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("Settings file " + path + " not saved: ", 0), 0U) << lines[0];
    EXPECT_EQ(StateOf(path), before);
  }
  EXPECT_EQ(StateOf(scene.secret), secretBefore);
  EXPECT_EQ(ReadFile(scene.secret), kSecret);
  // Nothing new in the sticky directory: no copy of the secret for nobody.
  EXPECT_EQ(NamesIn(scene.sticky), (std::vector<std::string>{"dir", "settings", "theirs"}));
}

TEST(SettingsFileSafety, ASaveFollowsTheCallersOwnLinkAndCreatesItsOwnFileInASticky) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string sticky = dir.File("sticky");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string target = dir.File("settings");
  WriteFile(target, kSettings);
  const std::string ownLink = sticky + "/own";
  ASSERT_EQ(::symlink(target.c_str(), ownLink.c_str()), 0);
  const std::string fresh = sticky + "/fresh";

  EXPECT_EQ(SaveInChild(ownLink), 0);
  EXPECT_EQ(SaveInChild(fresh), 0);

  EXPECT_TRUE(StateOf(ownLink).isLink) << "the caller's link was replaced by a file";
  EXPECT_NE(ReadFile(target).find("server_addr=\"192.0.2.1\""), std::string::npos);
  const FileState created = StateOf(fresh);
  EXPECT_FALSE(created.isLink);
  EXPECT_EQ(created.mode & 07777, 0644U);
  EXPECT_EQ(created.uid, ::geteuid());
  EXPECT_NE(created.content.find("server_port=\"6514\""), std::string::npos);
}

TEST(SettingsFileSafety, ASaveRefusesAFifoAndAFileOverTheLimitAtOnce) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string large = dir.File("large");
  WriteFile(large, std::string(kSettings) + std::string(static_cast<std::size_t>(kMaxBytes), '#'));
  for (const std::string &path : {fifo, large}) {
    SCOPED_TRACE(path);
    const FileState before = StateOf(path);
    EXPECT_EQ(SaveInChild(path), 1) << "the save blocked, crashed or wrote";
    EXPECT_EQ(StateOf(path), before);
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fifo", "large"}));
}

}  // namespace
}  // namespace tavo::testing
