#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "files/file_calls.h"
#include "files/path_parts.h"

namespace dabrin {

// One directory of regular files in memory and one process's file calls on
// it, with ways to break them: fail the n-th call, kill the process after the
// n-th call, refuse hard links, exchanged names, a rename that never
// replaces or open-file-description locks, report a lock another program
// holds, or let another program act before a call. AnotherProcess gives a
// second process on the same files, with descriptors, locks and faults of its
// own, so that two runs can be tried interleaved at any call.
//
// Locks are kept as the host keeps them: an flock lock and a record lock
// (read or write) for each open file, each kind conflicting only with its
// own (LockExclusive, the work file's claim, also meets a record lock), and
// a lock Hold gives another program conflicting with both. A writer that
// waits for a file's lock is let in when a descriptor closes.
//
// A process's calls are made one at a time, whichever of its threads makes
// them (the work file's writer, say), and another program's action before a
// call runs with the whole process standing still, as a paused process
// would.
//
// Names are relative to the current directory, which is ".", and may lie in
// directories made with MakeDirectory, which are listed in their parent.
// There is no directory for the locks of listing files unless KeepLocksIn
// gives one, as on a machine without /run/lock. A
// copy is a snapshot of the files as a process started afresh sees them.
class FakeFileCalls : public FileCalls {
 public:
  FakeFileCalls() : disk_(std::make_shared<Disk>()), process_(++disk_->last_process) {}
  FakeFileCalls(const FakeFileCalls& other)
      : disk_(other.disk_->Snapshot()), process_(++disk_->last_process) {}
  FakeFileCalls& operator=(const FakeFileCalls& other) {
    if (this != &other) {
      disk_ = other.disk_->Snapshot();
      process_ = ++disk_->last_process;
      ResetFaults();
    }
    return *this;
  }
  ~FakeFileCalls() override { Die(); }

  // A second process on the same files.
  FakeFileCalls AnotherProcess() { return FakeFileCalls(disk_); }
  // The process ends: its descriptors are closed and its locks go with them.
  void Die() {
    std::lock_guard lock(disk_->mutex);
    std::vector<std::shared_ptr<File>> closed;
    for (auto entry = disk_->open.begin(); entry != disk_->open.end();) {
      if (entry->first.first != process_) {
        ++entry;
        continue;
      }
      closed.push_back(entry->second.file);
      entry = disk_->open.erase(entry);
    }
    for (const auto& file : closed)
      disk_->Closed(file);
  }

  // The file's contents, or "<missing>".
  std::string Contents(const std::string& name) const {
    const auto entry = disk_->names.find(name);
    return entry == disk_->names.end() ? "<missing>" : entry->second->contents;
  }
  bool Exists(const std::string& name) const { return disk_->names.count(name) != 0; }
  void Write(const std::string& name, const std::string& contents) {
    auto& file = disk_->names[name];
    if (!file) file = disk_->NewFile();
    file->contents = contents;
    disk_->Touch(*file);
  }
  // Another program's edit that keeps the modification time as it was (set
  // back); only the change time tells.
  void EditInPlace(const std::string& name, const std::string& contents) {
    File& file = *disk_->names.at(name);
    file.contents = contents;
    file.changed = ++disk_->clock;
  }
  void MakeDirectory(const std::string& name) { disk_->directories.insert(name); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : disk_->names)
      names.insert(entry.first);
    return names;
  }
  FileIdentity IdentityOf(const std::string& name) const {
    return disk_->IdentityOf(*disk_->names.at(name));
  }
  // The descriptors this process holds open.
  int open_files() const {
    int count = 0;
    for (const auto& entry : disk_->open)
      count += entry.first.first == process_ ? 1 : 0;
    return count;
  }

  int calls() const { return calls_; }
  // The calls of one kind ("SetMode", "CopyAcl"...) made so far.
  int calls_of(const std::string& kind) const {
    std::lock_guard lock(process_mutex_);
    const auto entry = calls_by_kind_.find(kind);
    return entry == calls_by_kind_.end() ? 0 : entry->second;
  }
  // The n-th call from now on (1 is the next one) fails with `error`.
  void FailCall(int n, int error) {
    failing_call_ = calls_ + n;
    failing_error_ = error;
  }
  // The next call of this kind ("Link", "Rename", "Write"...) fails with
  // `error`.
  void FailNext(std::string kind, int error) {
    failing_kind_ = std::move(kind);
    failing_error_ = error;
  }
  // The process is killed right after the n-th call from now on has acted:
  // its descriptors are closed, as the system closes a dead process's, and
  // no later call of its code acts (each fails with EIO), so that whatever
  // the code does next, the files stay as the kill left them.
  void KillAfterCall(int n) { killing_call_ = calls_ + n; }
  bool killed() const { return killed_; }
  // `action` runs just before the n-th call from now on.
  void BeforeCall(int n, std::function<void()> action) {
    acting_call_ = calls_ + n;
    action_ = std::move(action);
  }
  // `action` runs just before the next call of this kind ("Link"...).
  void BeforeNext(std::string kind, std::function<void()> action) {
    acting_kind_ = std::move(kind);
    action_ = std::move(action);
  }
  void RefuseHardLinks() { disk_->links_refused = true; }
  // The file system keeps no extended attributes of a name's own.
  void RefuseAttributes() { disk_->attributes_refused = true; }
  // The file system cannot swap two names in one step.
  void RefuseExchange() { disk_->exchange_refused = true; }
  // Another program holds a lock on the file.
  void Hold(const std::string& name) { disk_->held.insert(name); }
  void Release(const std::string& name) { disk_->held.erase(name); }
  // Another program opens the file of `name` for writing (and keeps it open
  // until CloseWriter), breaking the leases on it.
  void OpenForWritingElsewhere(const std::string& name) {
    std::lock_guard lock(disk_->mutex);
    File& file = *disk_->names.at(name);
    disk_->BreakLeases(file, true);
    ++file.open_elsewhere_for_writing;
  }
  void CloseWriter(const std::string& name) {
    std::lock_guard lock(disk_->mutex);
    --disk_->names.at(name)->open_elsewhere_for_writing;
  }
  // Another program that takes no lock, as a DOS program under an emulator
  // writes: `calls_before_opening` calls of this process from now it opens
  // the file `name` leads to then for writing (breaking the leases on it,
  // and waiting until they are given up), takes the end the file has, and
  // `calls_before_writing` calls after its open writes `text` there and
  // closes the file.
  void StaleEndWriter(const std::string& name, const std::string& text, int calls_before_opening,
                      int calls_before_writing) {
    std::lock_guard lock(disk_->mutex);
    StaleWriter writer;
    writer.name = name;
    writer.text = text;
    writer.calls_before_opening = calls_before_opening;
    writer.calls_before_writing = calls_before_writing;
    disk_->stale_writers.push_back(writer);
  }
  // The file system grants no lease (NFS).
  void RefuseLeases() { disk_->leases_refused = true; }
  // Another program opens the file of `name` now (breaking the leases on
  // it) and waits to lock it, to append `text`: it does so as soon as no lock is held on the file,
  // or, let in, only after `calls_before_writing` more calls of this process, holding no lock until
  // then, as a writer the system has woken but not yet run. It closes the file once it has written.
  void WriterWaitsFor(const std::string& name, const std::string& text,
                      int calls_before_writing = 0) {
    const auto& file = disk_->names.at(name);
    disk_->BreakLeases(*file, true);
    file->waiting_writer = text;
    file->writer_delay = calls_before_writing;
    disk_->Closed(file);
  }
  // Every writer let in and not yet run writes now, as it does in the end
  // when this process has no more calls to make.
  void FinishWriters() {
    std::lock_guard lock(disk_->mutex);
    for (const auto& file : disk_->woken)
      file->writer_delay = 1;
    disk_->AdvanceWokenWriters();
    disk_->AdvanceStaleWriters(true);
  }
  // This process may neither delete nor replace the file: it is immutable.
  void Protect(const std::string& name) { disk_->protected_names.insert(name); }
  // statx does not tell whether a file is immutable: its inode flags do.
  void HideFlagsFromStatus() { disk_->flags_hidden = true; }
  // The file system has no rename that refuses to replace (EINVAL).
  void RefuseRenameNoReplace() { disk_->no_replace_refused = true; }
  // The kernel has no open-file-description record locks (EINVAL).
  void RefuseOfdLocks() { disk_->ofd_locks_refused = true; }
  // The directory has the sticky bit and belongs to `owner`.
  void MakeSticky(const std::string& directory, uid_t owner) {
    disk_->sticky_directories[directory] = owner;
  }
  // Whether a descriptor of this process holds an flock lock or a record
  // lock (F_RDLCK, F_WRLCK) on the file of `name`; F_UNLCK for none.
  bool HoldsFlock(const std::string& name) const { return HoldsLock(name, true) != F_UNLCK; }
  int HeldRecordLock(const std::string& name) const { return HoldsLock(name, false); }

  int directory_syncs() const { return disk_->directory_syncs; }
  // A file's contents as the last directory sync made them durable.
  std::string ContentsAtDirectorySync(const std::string& name) const {
    const auto entry = disk_->synced_directory.find(name);
    return entry == disk_->synced_directory.end() ? "<missing>" : entry->second;
  }

  uid_t ProcessUser() override { return user_; }
  // Every process on these files keeps its locks of listing files in
  // `directory`, which is made; by default there is none.
  void KeepLocksIn(const std::string& directory) {
    disk_->lock_directory = directory;
    disk_->directories.insert(directory);
  }
  std::string LockDirectory() override { return disk_->lock_directory; }
  // The process acts as `user`; the files it makes are that user's.
  void RunAs(uid_t user) { user_ = user; }
  // The file belongs to `owner`.
  void Own(const std::string& name, uid_t owner) { disk_->names.at(name)->owner = owner; }
  // The file's owner, group and permission bits, whether it has an ACL, and
  // its other extended attributes.
  struct Attributes {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0644;
    bool acl = false;
    std::set<std::string> others;
    bool operator==(const Attributes&) const = default;
  };
  Attributes AttributesOf(const std::string& name) const {
    const File& file = *disk_->names.at(name);
    return {file.owner, file.group, file.mode, file.acl, file.attributes};
  }
  void SetAttributes(const std::string& name, const Attributes& attributes) {
    File& file = *disk_->names.at(name);
    file.owner = attributes.owner;
    file.group = attributes.group;
    file.mode = attributes.mode;
    file.acl = attributes.acl;
    file.attributes = attributes.others;
  }

  int Status(const std::string& name, bool, FileStatus& status) override {
    return Call(
        [&] {
          status = {};
          if (disk_->directories.count(name)) {
            status = disk_->DirectoryStatus(name);
            return 0;
          }
          const auto entry = disk_->names.find(name);
          if (entry == disk_->names.end()) return ENOENT;
          status = disk_->StatusOf(*entry->second);
          return 0;
        },
        "Status");
  }
  int StatusWithFlags(const std::string& name, FlaggedStatus& status) override {
    return Call(
        [&] {
          status = {};
          if (disk_->directories.count(name)) {
            status.status = disk_->DirectoryStatus(name);
            return 0;
          }
          const auto entry = disk_->names.find(name);
          if (entry == disk_->names.end()) return ENOENT;
          status.status = disk_->StatusOf(*entry->second);
          status.flags_known = !disk_->flags_hidden;
          status.fixed = status.flags_known && disk_->protected_names.count(name) != 0;
          return 0;
        },
        "StatusWithFlags");
  }
  int ResolvePath(const std::string& name, std::string& resolved) override {
    return Call(
        [&] {
          resolved = name;
          return Exists(name) ? 0 : ENOENT;
        },
        "ResolvePath");
  }
  int ListDirectory(const std::string& directory, std::vector<std::string>& names) override {
    return Call(
        [&] {
          names.clear();
          if (!disk_->directories.count(directory)) return ENOENT;
          const auto add = [&](const std::string& name) {
            if (name == "." || DirectoryOf(name) != directory) return;
            const std::size_t slash = name.rfind('/');
            names.push_back(slash == std::string::npos ? name : name.substr(slash + 1));
          };
          for (const auto& entry : disk_->names)
            add(entry.first);
          for (const std::string& subdirectory : disk_->directories)
            add(subdirectory);
          return 0;
        },
        "ListDirectory");
  }
  int Unlink(const std::string& name) override {
    return Call(
        [&] {
          if (disk_->protected_names.count(name)) return EPERM;
          if (!disk_->names.count(name)) return ENOENT;
          disk_->Unnamed(name);
          return 0;
        },
        "Unlink");
  }
  int Rename(const std::string& name, const std::string& new_name) override {
    return Call([&] { return disk_->Move(name, new_name); }, "Rename");
  }
  int Renameat2(const std::string& name, const std::string& new_name, unsigned flags) override {
    return Call(
        [&] {
          if (flags & RENAME_EXCHANGE) return disk_->Exchange(name, new_name);
          if (flags & RENAME_NOREPLACE) {
            if (disk_->no_replace_refused) return EINVAL;
            if (disk_->names.count(new_name)) return EEXIST;
          }
          return disk_->Move(name, new_name);
        },
        "Renameat2");
  }
  int Link(const std::string& name, const std::string& new_name) override {
    return Call(
        [&] {
          if (disk_->links_refused) return EPERM;
          if (!disk_->names.count(name)) return ENOENT;
          if (disk_->names.count(new_name)) return EEXIST;
          disk_->names[new_name] = disk_->names[name];
          disk_->names[name]->changed = ++disk_->clock;
          return 0;
        },
        "Link");
  }
  int Open(const std::string& name, int flags, int& fd) override {
    return Call([&] { return OpenWith(name, flags, fd); }, "Open");
  }
  // Also the process's own descriptors as /proc/self/fd/N, and /proc/locks.
  int OpenForReading(const std::string& name, int& fd) override {
    return Call(
        [&] {
          if (name.rfind(kOwnDescriptors, 0) == 0) return Reopened(name, fd);
          if (name == "/proc/locks") {
            fd = Opened(disk_->ProcLocks());
            return 0;
          }
          const auto entry = disk_->names.find(name);
          if (entry == disk_->names.end()) return ENOENT;
          if (disk_->BreakLeases(*entry->second, false)) return EWOULDBLOCK;
          fd = Opened(entry->second);
          return 0;
        },
        "OpenForReading");
  }
  int CreateNew(const std::string& name, int& fd) override {
    return Call([&] { return CreatedNew(name, fd); }, "CreateNew");
  }
  // The fake's files are made with no umask.
  int CreateNewReadable(const std::string& name, int& fd) override {
    return Call(
        [&] {
          const int error = CreatedNew(name, fd);
          if (error == 0) Find(fd)->file->mode = 0644;
          return error;
        },
        "CreateNewReadable");
  }
  int OpenForAppend(const std::string& name, int& fd) override {
    return Call(
        [&] {
          auto& file = disk_->names[name];
          if (!file) file = disk_->NewFile();
          fd = Opened(file);
          disk_->open[{process_, fd}].append = true;
          return 0;
        },
        "OpenForAppend");
  }
  int CreateUnique(std::string& name_template, int& fd) override {
    return Call(
        [&] {
          if (!disk_->directories.count(DirectoryOf(name_template))) return ENOENT;
          name_template.replace(name_template.size() - 6, 6, std::to_string(100000 + fd_names_++));
          if (disk_->names.count(name_template)) return EEXIST;
          fd = Created(name_template);
          return 0;
        },
        "CreateUnique");
  }
  int Close(int fd) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          const std::shared_ptr<File> file = open->file;
          disk_->open.erase({process_, fd});
          disk_->Closed(file);
          return 0;
        },
        "Close");
  }
  int StatusOf(int fd, FileStatus& status) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          status = disk_->StatusOf(*open->file);
          return 0;
        },
        "StatusOf");
  }
  int Read(int fd, char* buffer, std::size_t size, std::size_t& count) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          const std::string& contents = open->file->contents;
          count =
              open->offset < contents.size() ? std::min(size, contents.size() - open->offset) : 0;
          std::memcpy(buffer, contents.data() + open->offset, count);
          open->offset += count;
          return 0;
        },
        "Read");
  }
  int ReadAt(int fd, std::uint64_t offset, char* buffer, std::size_t size,
             std::size_t& count) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          const std::string& contents = open->file->contents;
          count =
              offset < contents.size() ? std::min<std::size_t>(size, contents.size() - offset) : 0;
          std::memcpy(buffer, contents.data() + (count > 0 ? offset : 0), count);
          return 0;
        },
        "ReadAt");
  }
  int WriteAt(int fd, std::uint64_t offset, const char* data, std::size_t size,
              std::size_t& count) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          std::string& contents = open->file->contents;
          if (contents.size() < offset + size) contents.resize(offset + size);
          contents.replace(offset, size, data, size);
          disk_->Touch(*open->file);
          count = size;
          return 0;
        },
        "WriteAt");
  }
  int Write(int fd, const char* data, std::size_t size, std::size_t& count) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          std::string& contents = open->file->contents;
          if (open->append) open->offset = contents.size();
          if (contents.size() < open->offset + size) contents.resize(open->offset + size);
          contents.replace(open->offset, size, data, size);
          open->offset += size;
          disk_->Touch(*open->file);
          count = size;
          return 0;
        },
        "Write");
  }
  int SetStatusFlags(int fd, int) override {
    return Call([&] { return disk_->open.count({process_, fd}) ? 0 : EBADF; }, "SetStatusFlags");
  }
  int Truncate(int fd) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          open->file->contents.clear();
          disk_->Touch(*open->file);
          open->offset = 0;
          return 0;
        },
        "Truncate");
  }
  int LockExclusive(int fd) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          if (disk_->LockedBy(*open->file, {process_, fd})) return EWOULDBLOCK;
          open->flock = true;
          return 0;
        },
        "LockExclusive");
  }
  int Flock(int fd, int operation) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          if ((operation & LOCK_UN) != 0) {
            open->flock = false;
            return 0;
          }
          if (disk_->Conflicts(*open->file, {process_, fd}, true, F_WRLCK)) return EWOULDBLOCK;
          open->flock = true;
          return 0;
        },
        "Flock");
  }
  int RecordLock(int fd, int command, struct flock& lock) override {
    return Call([&] { return RecordLockOn(fd, command, lock); }, "RecordLock");
  }
  int SetLeaseSignal(int fd, int) override {
    return Call([&] { return Find(fd) == nullptr ? EBADF : 0; }, "SetLeaseSignal");
  }
  // A read lease is refused while anyone has the file open to write into
  // it, a write lease while anyone else has it open at all.
  int SetLease(int fd, int type) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          if (disk_->leases_refused) return EINVAL;
          if (type != F_UNLCK && disk_->LeaseRefused(*open->file, {process_, fd}, type))
            return EAGAIN;
          open->lease = type;
          open->lease_broken = false;
          return 0;
        },
        "SetLease");
  }
  int LeaseType(int fd, int& type) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          type = open->lease_broken ? F_UNLCK : open->lease;
          return 0;
        },
        "LeaseType");
  }
  int InodeFlags(int fd, int& flags) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          flags = disk_->Protected(*open->file) ? FS_IMMUTABLE_FL : 0;
          return 0;
        },
        "InodeFlags");
  }
  // A sync of a directory makes its entries durable.
  int Sync(int fd) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          if (open->directory) disk_->SyncDirectory();
          return 0;
        },
        "Sync");
  }
  int SyncData(int fd) override {
    return Call([&] { return Find(fd) == nullptr ? EBADF : 0; }, "SyncData");
  }
  void StartWriteback(int, std::uint64_t, std::uint64_t) override {
    Call([] { return 0; }, "StartWriteback");
  }
  void AdviseSequential(int) override {
    Call([] { return 0; }, "AdviseSequential");
  }
  int ListAttributes(int fd, char* list, std::size_t size, std::size_t& length) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          std::string names;
          for (const std::string& name : open->file->attributes)
            names += name + '\0';
          if (open->file->acl) names += std::string(kAccessAclAttribute) + '\0';
          length = names.size();
          if (size == 0) return 0;
          if (size < names.size()) return ERANGE;
          std::memcpy(list, names.data(), names.size());
          return 0;
        },
        "ListAttributes");
  }
  int SetOwner(int fd, uid_t owner, gid_t group) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          if (user_ != 0 && owner != static_cast<uid_t>(-1) && owner != open->file->owner)
            return EPERM;
          if (owner != static_cast<uid_t>(-1)) open->file->owner = owner;
          if (group != static_cast<gid_t>(-1)) open->file->group = group;
          open->file->changed = ++disk_->clock;
          return 0;
        },
        "SetOwner");
  }
  int SetMode(int fd, mode_t mode) override {
    return Call(
        [&] {
          OpenFile* open = Find(fd);
          if (open == nullptr) return EBADF;
          open->file->mode = mode;
          open->file->changed = ++disk_->clock;
          return 0;
        },
        "SetMode");
  }
  int CopyAcl(const std::string&, int from_fd, const std::string&, int to_fd) override {
    return Call(
        [&] {
          OpenFile* from = Find(from_fd);
          OpenFile* to = Find(to_fd);
          if (from == nullptr || to == nullptr) return EBADF;
          to->file->mode = from->file->mode;
          to->file->acl = from->file->acl;
          to->file->changed = ++disk_->clock;
          return 0;
        },
        "CopyAcl");
  }
  void CopyOtherAttributes(const std::string&, int from_fd, const std::string&,
                           int to_fd) override {
    Call(
        [&] {
          OpenFile* from = Find(from_fd);
          OpenFile* to = Find(to_fd);
          if (from == nullptr || to == nullptr) return EBADF;
          to->file->attributes.insert(from->file->attributes.begin(), from->file->attributes.end());
          for (const auto& [attribute, value] : from->file->attribute_values)
            to->file->attribute_values[attribute] = value;
          return 0;
        },
        "CopyOtherAttributes");
  }
  int SetAttribute(const std::string& name, const std::string& attribute,
                   const std::string& value) override {
    return Call(
        [&] {
          if (disk_->attributes_refused) return ENOTSUP;
          const auto entry = disk_->names.find(name);
          if (entry == disk_->names.end()) return ENOENT;
          entry->second->attributes.insert(attribute);
          entry->second->attribute_values[attribute] = value;
          entry->second->changed = ++disk_->clock;
          return 0;
        },
        "SetAttribute");
  }
  int GetAttribute(const std::string& name, const std::string& attribute,
                   std::string& value) override {
    return Call(
        [&] {
          if (disk_->attributes_refused) return ENOTSUP;
          const auto entry = disk_->names.find(name);
          if (entry == disk_->names.end()) return ENOENT;
          const auto found = entry->second->attribute_values.find(attribute);
          if (found == entry->second->attribute_values.end()) return ENODATA;
          value = found->second;
          return 0;
        },
        "GetAttribute");
  }
  // The value of an extended attribute of the file `name`, empty without.
  std::string AttributeOf(const std::string& name, const std::string& attribute) const {
    const auto& values = disk_->names.at(name)->attribute_values;
    const auto found = values.find(attribute);
    return found == values.end() ? "" : found->second;
  }

 private:
  struct File {
    ino_t inode = 0;
    std::string contents;
    std::int64_t modified = 0;
    // Moves with every change of the file, a new or lost name included.
    std::int64_t changed = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0644;
    bool acl = false;
    std::set<std::string> attributes;
    // The values of those set by SetAttribute.
    std::map<std::string, std::string> attribute_values;
    // Another program that opened the file and waits to lock it: once the
    // last lock on the file goes, it appends this and goes too, at once or
    // after `writer_delay` calls, being `woken_writer` meanwhile.
    std::string waiting_writer;
    int writer_delay = 0;
    std::string woken_writer;
    // Other programs that have the file open for writing.
    int open_elsewhere_for_writing = 0;
  };
  struct StaleWriter {
    std::string name;
    std::string text;
    int calls_before_opening = 0;
    int calls_before_writing = 0;
    std::shared_ptr<File> file;  // once it has begun to open it
    bool open = false;
    std::size_t end = 0;
  };
  struct OpenFile {
    std::shared_ptr<File> file;
    std::size_t offset = 0;
    bool flock = false;
    int record = F_UNLCK;  // the record lock held: F_RDLCK or F_WRLCK
    bool append = false;
    bool writable = false;
    bool directory = false;
    int lease = F_UNLCK;  // F_RDLCK or F_WRLCK, until given up
    bool lease_broken = false;
  };
  // A descriptor: the process and its number.
  using OpenKey = std::pair<int, int>;

  struct Disk {
    std::shared_ptr<File> NewFile() {
      auto file = std::make_shared<File>();
      file->inode = ++last_inode;
      return file;
    }
    FileIdentity IdentityOf(const File& file) const {
      return {1, file.inode, static_cast<off_t>(file.contents.size()), file.modified, file.changed};
    }
    FileStatus StatusOf(const File& file) const {
      nlink_t links = 0;
      for (const auto& entry : names)
        links += entry.second.get() == &file ? 1 : 0;
      return {FileKind::Regular, IdentityOf(file), file.owner, file.group, file.mode, links};
    }
    void Touch(File& file) {
      file.modified = ++clock;
      file.changed = file.modified;
    }
    int Move(const std::string& name, const std::string& new_name) {
      if (protected_names.count(new_name) || protected_names.count(name)) return EPERM;
      const auto entry = names.find(name);
      if (entry == names.end()) return ENOENT;
      // Two names of one file: the rename does nothing, as the system's does.
      const auto target = names.find(new_name);
      if (target != names.end() && target->second == entry->second) return 0;
      auto file = entry->second;
      names.erase(entry);
      Unnamed(new_name);
      names[new_name] = file;
      file->changed = ++clock;
      return 0;
    }
    // The file of `name` loses that name.
    void Unnamed(const std::string& name) {
      const auto entry = names.find(name);
      if (entry == names.end()) return;
      entry->second->changed = ++clock;
      names.erase(entry);
    }
    // The file of that device and inode, named or open; null when none is.
    const File* FileOf(const FileIdentity& identity) const {
      for (const auto& entry : names)
        if (entry.second->inode == identity.inode) return entry.second.get();
      for (const auto& entry : open)
        if (entry.second.file->inode == identity.inode) return entry.second.file.get();
      return nullptr;
    }
    bool LeaseRefused(const File& file, OpenKey self, int type) const {
      if (!file.waiting_writer.empty() || !file.woken_writer.empty()) return true;
      if (file.open_elsewhere_for_writing > 0) return true;
      // A program that holds a lock on the file has it open, for reading
      // as far as anyone can tell.
      for (const std::string& name : held) {
        const auto entry = names.find(name);
        if (type == F_WRLCK && entry != names.end() && entry->second.get() == &file) return true;
      }
      for (const auto& [key, description] : open) {
        if (key == self || description.file.get() != &file) continue;
        if (type == F_WRLCK || description.writable) return true;
      }
      return false;
    }
    // An open that breaks the leases on the file: a write lease by any open,
    // a read lease by one for writing. True when a lease was broken, for
    // which an open that may not wait fails.
    bool BreakLeases(const File& file, bool writing) {
      bool broken = false;
      for (auto& [key, description] : open) {
        if (description.file.get() != &file || description.lease == F_UNLCK) continue;
        if (!writing && description.lease == F_RDLCK) continue;
        description.lease_broken = true;
        broken = true;
      }
      return broken;
    }
    // A descriptor let go: a writer waiting for the file's lock takes it.
    void Closed(const std::shared_ptr<File>& file) {
      if (file->waiting_writer.empty() || LockedBy(*file, {-1, -1})) return;
      if (file->writer_delay > 0) {
        file->woken_writer = std::move(file->waiting_writer);
        file->waiting_writer.clear();
        woken.push_back(file);
        return;
      }
      file->contents += file->waiting_writer;
      file->waiting_writer.clear();
      Touch(*file);
    }
    bool Leased(const File& file) const {
      for (const auto& entry : open)
        if (entry.second.file.get() == &file && entry.second.lease != F_UNLCK) return true;
      return false;
    }
    // One step of a writer that takes no lock; true once it has closed the
    // file. Its open counts as one for writing from its start, while it
    // waits for the leases to go.
    bool StepStaleWriter(StaleWriter& writer, bool finish) {
      if (!writer.file) {
        if (!finish && --writer.calls_before_opening > 0) return false;
        const auto entry = names.find(writer.name);
        if (entry == names.end()) return true;
        writer.file = entry->second;
        ++writer.file->open_elsewhere_for_writing;
        BreakLeases(*writer.file, true);
      }
      if (!writer.open) {
        if (!finish && Leased(*writer.file)) return false;
        writer.open = true;
        writer.end = writer.file->contents.size();
        return false;
      }
      if (!finish && --writer.calls_before_writing > 0) return false;
      std::string& contents = writer.file->contents;
      if (contents.size() < writer.end + writer.text.size())
        contents.resize(writer.end + writer.text.size());
      contents.replace(writer.end, writer.text.size(), writer.text);
      Touch(*writer.file);
      --writer.file->open_elsewhere_for_writing;
      return true;
    }
    void AdvanceStaleWriters(bool finish = false) {
      for (auto writer = stale_writers.begin(); writer != stale_writers.end();) {
        bool closed = StepStaleWriter(*writer, finish);
        while (finish && !closed)
          closed = StepStaleWriter(*writer, finish);
        writer = closed ? stale_writers.erase(writer) : writer + 1;
      }
    }
    // One more call of this process: each writer woken counts down to its
    // write.
    void AdvanceWokenWriters() {
      for (auto file = woken.begin(); file != woken.end();) {
        if (--(*file)->writer_delay > 0) {
          ++file;
          continue;
        }
        (*file)->contents += (*file)->woken_writer;
        (*file)->woken_writer.clear();
        Touch(**file);
        file = woken.erase(file);
      }
    }
    // True when a descriptor other than `except` holds a lock on the file.
    bool LockedBy(const File& file, OpenKey except) const {
      for (const auto& [key, description] : open) {
        const bool locked = description.flock || description.record != F_UNLCK;
        if (key != except && locked && description.file.get() == &file) return true;
      }
      return false;
    }
    // True when a lock of this kind (flock, or a record lock of `type`)
    // would wait for another: a descriptor other than `except`, or another
    // program holding the file.
    bool Conflicts(const File& file, OpenKey except, bool flock, int type) const {
      if (HeldByAnother(file)) return true;
      for (const auto& [key, description] : open) {
        if (key == except || description.file.get() != &file) continue;
        if (flock && description.flock) return true;
        const bool write = type == F_WRLCK || description.record == F_WRLCK;
        if (!flock && description.record != F_UNLCK && write) return true;
      }
      return false;
    }
    bool HeldByAnother(const File& file) const { return NamedIn(held, file); }
    bool Protected(const File& file) const { return NamedIn(protected_names, file); }
    bool NamedIn(const std::set<std::string>& set, const File& file) const {
      for (const std::string& name : set) {
        const auto entry = names.find(name);
        if (entry != names.end() && entry->second.get() == &file) return true;
      }
      return false;
    }
    int Exchange(const std::string& name, const std::string& other) {
      if (exchange_refused) return EINVAL;
      if (protected_names.count(name) || protected_names.count(other)) return EPERM;
      if (!names.count(name) || !names.count(other)) return ENOENT;
      std::swap(names[name], names[other]);
      names[name]->changed = ++clock;
      names[other]->changed = ++clock;
      return 0;
    }
    FileStatus DirectoryStatus(const std::string& name) const {
      FileStatus status;
      status.kind = FileKind::Directory;
      status.mode = 0755;
      const auto sticky = sticky_directories.find(name);
      if (sticky != sticky_directories.end()) {
        status.mode = 01777;
        status.owner = sticky->second;
      }
      return status;
    }
    void SyncDirectory() {
      synced_directory.clear();
      for (const auto& [name, file] : names)
        synced_directory[name] = file->contents;
      ++directory_syncs;
    }
    // /proc/locks as it reads now: a held lock and a blocked request ("->")
    // on each file another program waits to lock.
    std::shared_ptr<File> ProcLocks() {
      auto locks = NewFile();
      std::set<ino_t> listed;
      const auto add = [&](const File& file) {
        if (file.waiting_writer.empty() || !listed.insert(file.inode).second) return;
        char line[128];
        std::snprintf(line, sizeof line,
                      "1: FLOCK  ADVISORY  WRITE 100 %02x:%02x:%lu 0 EOF\n"
                      "1: -> FLOCK  ADVISORY  WRITE 101 %02x:%02x:%lu 0 EOF\n",
                      major(1), minor(1), static_cast<unsigned long>(file.inode), major(1),
                      minor(1), static_cast<unsigned long>(file.inode));
        locks->contents += line;
      };
      for (const auto& entry : names)
        add(*entry.second);
      for (const auto& entry : open)
        add(*entry.second.file);
      return locks;
    }
    // The files as a process started afresh finds them: nothing open.
    std::shared_ptr<Disk> Snapshot() const {
      auto snapshot = std::make_shared<Disk>();
      Disk& copy = *snapshot;
      std::map<const File*, std::shared_ptr<File>> copies;
      for (const auto& [name, file] : names) {
        auto& copied = copies[file.get()];
        if (!copied) copied = std::make_shared<File>(*file);
        copy.names[name] = copied;
      }
      copy.directories = directories;
      copy.synced_directory = synced_directory;
      copy.directory_syncs = directory_syncs;
      copy.held = held;
      copy.protected_names = protected_names;
      copy.links_refused = links_refused;
      copy.attributes_refused = attributes_refused;
      copy.exchange_refused = exchange_refused;
      copy.no_replace_refused = no_replace_refused;
      copy.ofd_locks_refused = ofd_locks_refused;
      copy.flags_hidden = flags_hidden;
      copy.sticky_directories = sticky_directories;
      copy.lock_directory = lock_directory;
      copy.last_inode = last_inode;
      copy.clock = clock;
      return snapshot;
    }

    std::recursive_mutex mutex;
    std::map<std::string, std::shared_ptr<File>> names;
    std::set<std::string> directories = {"."};
    std::map<OpenKey, OpenFile> open;
    std::map<std::string, std::string> synced_directory;
    int directory_syncs = 0;
    std::set<std::string> held;
    // The files whose writer was let in and has yet to write.
    std::vector<std::shared_ptr<File>> woken;
    std::set<std::string> protected_names;
    bool links_refused = false;
    bool attributes_refused = false;
    bool exchange_refused = false;
    bool leases_refused = false;
    std::vector<StaleWriter> stale_writers;
    bool no_replace_refused = false;
    bool ofd_locks_refused = false;
    bool flags_hidden = false;
    std::map<std::string, uid_t> sticky_directories;
    std::string lock_directory;
    ino_t last_inode = 0;
    std::int64_t clock = 0;
    int last_process = 0;
    int last_descriptor = 2;
  };

  explicit FakeFileCalls(std::shared_ptr<Disk> disk)
      : disk_(std::move(disk)), process_(++disk_->last_process) {}

  void ResetFaults() {
    calls_ = 0;
    calls_by_kind_.clear();
    failing_call_ = killing_call_ = acting_call_ = -1;
    action_ = nullptr;
    killed_ = false;
  }

  static constexpr char kOwnDescriptors[] = "/proc/self/fd/";

  int Opened(const std::shared_ptr<File>& file) {
    const int fd = ++disk_->last_descriptor;
    disk_->open[{process_, fd}] = {file};
    return fd;
  }
  int Created(const std::string& name) {
    auto& file = disk_->names[name];
    file = disk_->NewFile();
    file->owner = user_;
    file->mode = 0600;
    disk_->Touch(*file);
    const int fd = Opened(file);
    Find(fd)->writable = true;
    return fd;
  }
  // A new file under `name`, as an open with O_EXCL makes it.
  int CreatedNew(const std::string& name, int& fd) {
    if (disk_->names.count(name)) return EEXIST;
    if (!disk_->directories.count(DirectoryOf(name))) return ENOENT;
    fd = Created(name);
    return 0;
  }
  int Reopened(const std::string& name, int& fd) {
    OpenFile* open = Find(std::atoi(name.c_str() + std::strlen(kOwnDescriptors)));
    if (open == nullptr) return ENOENT;
    fd = Opened(open->file);
    return 0;
  }
  // A file another user owns, without write permission for others, opens
  // for reading only.
  int OpenWith(const std::string& name, int flags, int& fd) {
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      if (!disk_->directories.count(name)) return ENOENT;
      fd = Opened(disk_->NewFile());
      Find(fd)->writable = true;
      return 0;
    }
    if (disk_->directories.count(name)) {
      if (writing) return EISDIR;
      fd = Opened(std::make_shared<File>());
      Find(fd)->directory = true;
      return 0;
    }
    const auto entry = disk_->names.find(name);
    if (entry == disk_->names.end()) return ENOENT;
    if ((flags & O_DIRECTORY) != 0) return ENOTDIR;
    const File& file = *entry->second;
    if (writing && user_ != 0 && file.owner != user_ && (file.mode & 0002) == 0) return EACCES;
    if (disk_->BreakLeases(file, writing)) return EWOULDBLOCK;
    fd = Opened(entry->second);
    Find(fd)->writable = writing;
    return 0;
  }
  int RecordLockOn(int fd, int command, struct flock& lock) {
    OpenFile* open = Find(fd);
    if (open == nullptr) return EBADF;
    const bool ofd = command == F_OFD_SETLK || command == F_OFD_GETLK;
    if (ofd && disk_->ofd_locks_refused) return EINVAL;
    const bool conflict = disk_->Conflicts(*open->file, {process_, fd}, false, lock.l_type);
    if (command == F_OFD_GETLK || command == F_GETLK) {
      if (lock.l_type != F_UNLCK && conflict)
        lock.l_type = F_WRLCK;
      else
        lock.l_type = F_UNLCK;
      return 0;
    }
    if (lock.l_type == F_UNLCK) {
      open->record = F_UNLCK;
      return 0;
    }
    if (lock.l_type == F_WRLCK && !open->writable) return EBADF;
    if (conflict) return EAGAIN;
    open->record = lock.l_type;
    return 0;
  }
  int HoldsLock(const std::string& name, bool flock) const {
    const auto entry = disk_->names.find(name);
    if (entry == disk_->names.end()) return F_UNLCK;
    for (const auto& [key, description] : disk_->open) {
      if (key.first != process_ || description.file != entry->second) continue;
      if (flock && description.flock) return F_WRLCK;
      if (!flock && description.record != F_UNLCK) return description.record;
    }
    return F_UNLCK;
  }
  OpenFile* Find(int fd) {
    const auto entry = disk_->open.find({process_, fd});
    return entry == disk_->open.end() ? nullptr : &entry->second;
  }

  // Another program's action runs before the call takes the files, so that
  // it may be a second run on a thread of its own; this process's other
  // threads wait meanwhile, as its calls are made one at a time.
  template <typename Body>
  int Call(Body body, const char* kind = "") {
    std::lock_guard process(process_mutex_);
    const int number = ++calls_;
    ++calls_by_kind_[kind];
    const bool acts = number == acting_call_ || (!acting_kind_.empty() && acting_kind_ == kind);
    if (!killed_ && acts && action_) {
      acting_kind_.clear();
      // Moved out first: the action may arm the next one.
      const std::function<void()> action = std::move(action_);
      action_ = nullptr;
      action();
    }
    std::lock_guard lock(disk_->mutex);
    disk_->AdvanceWokenWriters();
    disk_->AdvanceStaleWriters();
    if (killed_) return EIO;
    if (number == failing_call_) return failing_error_;
    if (!failing_kind_.empty() && failing_kind_ == kind) {
      failing_kind_.clear();
      return failing_error_;
    }
    const int result = body();
    if (number == killing_call_) {
      killed_ = true;
      Die();
    }
    return result;
  }

  std::shared_ptr<Disk> disk_;
  int process_;
  // One call of this process at a time, and the faults set for them.
  mutable std::recursive_mutex process_mutex_;
  std::atomic<int> calls_ = 0;
  std::map<std::string, int> calls_by_kind_;
  int failing_call_ = -1;
  int failing_error_ = 0;
  std::string failing_kind_;
  int killing_call_ = -1;
  int acting_call_ = -1;
  std::string acting_kind_;
  uid_t user_ = 0;
  std::function<void()> action_;
  bool killed_ = false;
  int fd_names_ = 0;
};

}  // namespace dabrin
