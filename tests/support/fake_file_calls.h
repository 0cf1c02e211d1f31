#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "files/file_calls.h"

namespace dabrin {

// Thrown by FakeFileCalls after the call it was told to stop after, as if
// the run had been killed right then.
struct KilledAfterCall : std::runtime_error {
  KilledAfterCall() : std::runtime_error("killed") {}
};

// A directory of regular files in memory, with the file calls of the
// listing's replacement and ways to break them: fail the n-th call, stop the
// run after the n-th call, refuse hard links, report a lock, or let another
// program act before a call.
class FakeFileCalls : public FileCalls {
 public:
  // The file's contents, or "<missing>".
  std::string Contents(const std::string& name) const {
    const auto entry = names_.find(name);
    return entry == names_.end() ? "<missing>" : entry->second->contents;
  }
  bool Exists(const std::string& name) const { return names_.count(name) != 0; }
  void Write(const std::string& name, const std::string& contents) {
    auto& file = names_[name];
    if (!file) file = NewFile();
    file->contents = contents;
    file->modified = ++clock_;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : names_)
      names.insert(entry.first);
    return names;
  }
  FileIdentity IdentityOf(const std::string& name) const {
    const File& file = *names_.at(name);
    return {1, file.inode, static_cast<off_t>(file.contents.size()), file.modified};
  }

  int calls() const { return calls_; }
  // The n-th call from now on (1 is the next one) fails with `error`.
  void FailCall(int n, int error) {
    failing_call_ = calls_ + n;
    failing_error_ = error;
  }
  // The run is stopped right after the n-th call from now on has acted.
  void KillAfterCall(int n) { killing_call_ = calls_ + n; }
  // `action` runs just before the n-th call from now on.
  void BeforeCall(int n, std::function<void()> action) {
    acting_call_ = calls_ + n;
    action_ = std::move(action);
  }
  void RefuseHardLinks() { links_refused_ = true; }
  void Hold(const std::string& name) { held_.insert(name); }
  void Release(const std::string& name) { held_.erase(name); }
  void Protect(const std::string& name) { protected_.insert(name); }

  int Status(const std::string& name, bool, FileStatus& status) override {
    return Call([&] {
      // The files all lie in the current directory.
      if (name == ".") {
        status.kind = FileKind::Directory;
        return 0;
      }
      const auto entry = names_.find(name);
      if (entry == names_.end()) return ENOENT;
      status.kind = FileKind::Regular;
      status.identity = IdentityOf(name);
      return 0;
    });
  }
  int Unlink(const std::string& name) override {
    return Call([&] {
      if (protected_.count(name)) return EPERM;
      return names_.erase(name) ? 0 : ENOENT;
    });
  }
  int RenameNoReplace(const std::string& name, const std::string& new_name) override {
    return Call([&] {
      if (names_.count(new_name)) return EEXIST;
      return Move(name, new_name);
    });
  }
  int Rename(const std::string& name, const std::string& new_name) override {
    return Call([&] { return Move(name, new_name); });
  }
  int Link(const std::string& name, const std::string& new_name) override {
    return Call([&] {
      if (links_refused_) return EPERM;
      if (!names_.count(name)) return ENOENT;
      if (names_.count(new_name)) return EEXIST;
      names_[new_name] = names_[name];
      return 0;
    });
  }
  int TestLocks(const std::string& name, bool& held) override {
    return Call([&] {
      if (!names_.count(name)) return ENOENT;
      held = held_.count(name) != 0;
      return 0;
    });
  }
  int CopyFile(const std::string& name, const FileIdentity& expected,
               const std::string& new_name) override {
    return Call([&] {
      if (!names_.count(name)) return ENOENT;
      if (IdentityOf(name) != expected) return ESTALE;
      if (names_.count(new_name)) return EEXIST;
      Write(new_name, names_[name]->contents);
      return 0;
    });
  }
  int TestReplaceable(const std::string& name) override {
    return Call([&] { return protected_.count(name) ? EPERM : 0; });
  }
  int CompareContents(const std::string& name, const std::string& other, bool& same) override {
    return Call([&] {
      if (!names_.count(name) || !names_.count(other)) return ENOENT;
      same = names_[name]->contents == names_[other]->contents;
      return 0;
    });
  }
  int SyncDirectoryOf(const std::string&) override {
    return Call([this] {
      synced_directory_ = names_;
      ++directory_syncs_;
      return 0;
    });
  }
  int directory_syncs() const { return directory_syncs_; }
  // A file's contents as the last directory sync made them durable.
  std::string ContentsAtDirectorySync(const std::string& name) const {
    const auto entry = synced_directory_.find(name);
    return entry == synced_directory_.end() ? "<missing>" : entry->second->contents;
  }

 private:
  struct File {
    ino_t inode = 0;
    std::string contents;
    std::int64_t modified = 0;
  };

  std::shared_ptr<File> NewFile() {
    auto file = std::make_shared<File>();
    file->inode = ++last_inode_;
    return file;
  }

  int Move(const std::string& name, const std::string& new_name) {
    if (protected_.count(new_name) || protected_.count(name)) return EPERM;
    const auto entry = names_.find(name);
    if (entry == names_.end()) return ENOENT;
    auto file = entry->second;
    names_.erase(entry);
    names_[new_name] = file;
    return 0;
  }

  template <typename Body>
  int Call(Body body) {
    const int number = ++calls_;
    if (number == acting_call_ && action_) action_();
    if (number == failing_call_) return failing_error_;
    const int result = body();
    if (number == killing_call_) throw KilledAfterCall();
    return result;
  }

  std::map<std::string, std::shared_ptr<File>> names_;
  std::map<std::string, std::shared_ptr<File>> synced_directory_;
  int directory_syncs_ = 0;
  std::set<std::string> held_;
  std::set<std::string> protected_;
  bool links_refused_ = false;
  ino_t last_inode_ = 0;
  std::int64_t clock_ = 0;
  int calls_ = 0;
  int failing_call_ = -1;
  int failing_error_ = 0;
  int killing_call_ = -1;
  int acting_call_ = -1;
  std::function<void()> action_;
};

}  // namespace dabrin
