// Files and folders of the working folder, reached without following any link. Another
// account that may write in the working folder (the service's own user, when root runs it,
// or anyone in a shared build tree) can plant a link where a file or a folder is expected;
// nothing is ever read or written through one.
//
// The working folder's own path is made link-free once, at start (LinkFreePath). Each call
// then opens the folder that holds the name through no link at all, and acts on the name
// inside it with the *at calls and O_NOFOLLOW: a link anywhere on the way fails the call
// with ELOOP. The *At calls do the same in a folder opened once (OpenFolderBase), for a run
// of steps in one folder; their `name` is a name in it, never a path (EINVAL). Errors are
// error numbers (0 for none), told in words by FileErrorText.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_io.h"

namespace corvane {

// The error of a name that is there but is no regular file (a FIFO, a device, a folder).
inline constexpr int kNotRegularFile = EMEDIUMTYPE;

// `path` with every link on it resolved and made absolute; unchanged when it cannot be.
std::string LinkFreePath(const std::string& path);

// The folder `path` names, opened to be listed or flushed. Invalid (errno set) on failure.
UniqueFd OpenFolder(const std::string& path);

// The same one step at a time, as it is done where the kernel or a sandbox lacks openat2.
UniqueFd OpenFolderStepwise(const std::string& path);

// The folder `path` names, opened through no link as the base of the *At calls: it can be
// neither listed nor flushed (O_PATH). Invalid (errno set) on failure.
UniqueFd OpenFolderBase(const std::string& path);

// Opens the file `path` with the flags of open(2); O_NOFOLLOW, O_NONBLOCK (an open never
// waits on a FIFO) and O_CLOEXEC are added. Anything but a regular file is closed again
// (kNotRegularFile). Invalid (errno set) on failure.
UniqueFd OpenFile(const std::string& path, int flags, mode_t mode = 0666);
UniqueFd OpenFileAt(int folder, const std::string& name, int flags, mode_t mode = 0666);

// Creates `name` new in `folder` (never replacing anything, a link neither) and writes
// `text`, flushed to disk when `flush`. 0 or the error (EEXIST when the name is taken);
// nothing is left on error.
int WriteNewFileAt(int folder, const std::string& name, std::string_view text, bool flush);

// Creates a new file "<prefix><random><suffix>" in `folder`, readable by this user only;
// its path in `path`. Invalid (errno set) on failure.
// With `base`, the folder opened for it is kept there (OpenFolderBase's kind), so the file
// can be reached by that folder even once the folder is moved.
UniqueFd CreateUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                          std::string& path, UniqueFd* base = nullptr);

// Opens an existing regular file for reading, at most `max_bytes` long. nullopt when it
// does not exist; otherwise throws std::system_error whose text names the file and says
// what is wrong (a link, no regular file, too large).
std::optional<UniqueFd> OpenFileForReading(const std::string& path, std::uint64_t max_bytes);
// The same for the file `name` of `folder` (OpenFolderBase's), `path` naming it in the texts.
std::optional<UniqueFd> OpenFileForReadingAt(int folder, const std::string& name, const std::string& path,
                                             std::uint64_t max_bytes);

// Removes the name `path` (a link itself, never what it names). 0 or the error.
int RemoveFile(const std::string& path);
int RemoveFileAt(int folder, const std::string& name);

// Gives the file `from` the name `to`, both in link-free folders; unless `replace`, `to`
// must not exist (EEXIST). On a file system without the no-replace rename, a second name
// is made and the first removed; `from_left` (when given) tells whether that removal failed.
int RenameFile(const std::string& from, const std::string& to, bool replace, bool* from_left = nullptr);
// The same for two names in `folder`, never replacing: whatever holds the name `to` (a
// link too) stays, and the answer is EEXIST.
int RenameFileAt(int folder, const std::string& from, const std::string& to, bool* from_left = nullptr);

int MakeFolder(const std::string& path, mode_t mode = 0777);

// What is at `path` itself (a link is reported as a link). 0 or the error.
int StatEntry(const std::string& path, struct stat& info);
bool EntryExists(const std::string& path);
int StatEntryAt(int folder, const std::string& name, struct stat& info);
bool EntryExistsAt(int folder, const std::string& name);

struct FolderEntry {
  enum class Kind { kFile, kFolder, kLink, kOther };
  std::string name;
  Kind kind;
};

// The entries of the folder `path` ("." and ".." left out); `error` 0 or the error.
std::vector<FolderEntry> ListFolder(const std::string& path, int& error);

// Words for an error of these calls: a link or a name that is no file is said as such.
std::string FileErrorText(int error);

// An exception for a failed file step whose text is `what` followed by FileErrorText.
std::system_error FileError(int error, const std::string& what);

}  // namespace corvane
