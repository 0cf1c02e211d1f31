#pragma once

#include <string>
#include <vector>

#include "files/file_calls.h"

namespace dabrin {

// The file operations made of several file calls: the emulation of what a
// file system lacks and the choice of locks, written once over FileCalls so
// that the fake reaches them as the host's calls do. Each returns 0 or the
// errno of its failure.

// True where the system refuses a file a second name (protected hard links,
// too many links, a file system without them).
bool SecondNameRefused(int error);

// Names.

// A rename that never replaces an existing entry of the new name (EEXIST).
// Where the file system has no such rename, a second name and then the old
// one removed; without hard links either, a test just before a rename.
int RenameNoReplace(FileCalls& calls, const std::string& name, const std::string& new_name);
// Swaps the files of two existing names in one atomic step: each name then
// leads to the file the other led to. EINVAL where the file system cannot.
int Exchange(FileCalls& calls, const std::string& name, const std::string& other);
// `held` is set while another process holds a lock on the file (an flock
// lock, or a record lock of any kind); no lock outlasts the test.
int TestLocks(FileCalls& calls, const std::string& name, bool& held);
// 0 when this process may delete or rename over the file `name`, in a
// directory where it may create files, as far as the host tells beforehand
// (the sticky bit, an immutable or append-only file); else EPERM (EISDIR for
// a directory).
int TestReplaceable(FileCalls& calls, const std::string& name);
// `same` is set when both files hold the same bytes.
int CompareContents(FileCalls& calls, const std::string& name, const std::string& other,
                    bool& same);
// Makes the entries of the directory that holds `name` durable. A file
// system that cannot sync a directory counts as success.
int SyncDirectoryOf(FileCalls& calls, const std::string& name);

// Open files.

// True while the name `path` still leads to the file open as `fd`, a lock
// file or a new work file, which only a run that holds its lock deletes and
// none renames; `open` takes the file's status.
bool NameStillLeadsTo(FileCalls& calls, const std::string& path, int fd, FileStatus& open);

// Opens the file `name` and takes its locks at once or not at all: an
// exclusive flock lock and an open-file-description record lock over the
// whole file (a write lock where the file may be written, else a read lock).
// EWOULDBLOCK while another open file holds a lock of either kind on it. The
// locks last until Close. `reading`: opened for reading only, with a read
// record lock, which a writer's write lock waits for as well.
int OpenLocked(FileCalls& calls, const std::string& name, int& fd, bool reading = false);
// An existing file, to test and take its lock: for writing where allowed
// (NFS takes an exclusive flock only there), else for reading; never through
// a link of the name (ELOOP) or waiting on a special file.
int OpenToLock(FileCalls& calls, const std::string& name, int& fd);
// The log file, opened for appending as OpenForAppend opens it (never
// waiting, so that a FIFO without a reader fails at once), then written
// blocking: a reader that is slow to take the lines slows the run down and
// never stops it.
int OpenLogForAppend(FileCalls& calls, const std::string& name, int& fd);
// A new file in `directory` that no name leads to, readable and writable by
// its owner alone, gone once it is closed: a spool of the run's own.
int CreateTemporary(FileCalls& calls, const std::string& directory, int& fd);
// The file open as `fd` opened again for reading, as an open file of its
// own: it shares no lock with `fd`, and opens whether or not a name still
// leads to the file.
int ReopenForReading(FileCalls& calls, int fd, int& reopened);
// As TestLocks, for the file open as `fd`: locks of that open file itself do
// not count.
int TestLocksOf(FileCalls& calls, int fd, bool& held);
// Whether another program has the file open for writing, told through `fd`,
// a descriptor of this process open for reading only, while no other of its
// descriptors has the file open for writing. An error where the system
// cannot tell (a file of another user, a network file system).
int TestOpenForWriting(FileCalls& calls, int fd, bool& open);
// For each of `files`, whether another process waits to lock it (a blocked
// request on it in /proc/locks), all found in one look.
int LockWaiters(FileCalls& calls, const std::vector<FileIdentity>& files,
                std::vector<bool>& waiting);

// Attributes.

// The names of the extended attributes of the file open as `fd`, its ACL
// (kAccessAclAttribute) among them; none where the file system keeps none.
int AttributeNames(FileCalls& calls, int fd, std::vector<std::string>& names);

}  // namespace dabrin
