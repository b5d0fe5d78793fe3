// Replacing a file's content so that readers see either the old file or the
// new one, never a mix, and no temporary file outlives the call.
#ifndef TAVO_PLATFORM_ATOMIC_FILE_H
#define TAVO_PLATFORM_ATOMIC_FILE_H

#include <string_view>

namespace tavo::platform {

// Writes `content` to a temporary file ".<name>.XXXXXX" beside `path`, gives it
// the mode of the file it replaces (0644 when there is none), syncs it and
// renames it over `path`, then syncs the directory. Returns 0 once the rename
// has happened, -1 before that; on -1 `path` is untouched and the temporary
// file is gone.
//
// The temporary file is locked (flock) from its creation until after the
// rename. Before it makes its own, the call removes the ".<name>.XXXXXX" files
// that a writer killed part way left beside `path`: regular files of the
// effective user whose lock it can take, so never one that a live writer, in
// this process or another, is still filling.
int ReplaceFileAtomically(const char *path, std::string_view content);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_ATOMIC_FILE_H
