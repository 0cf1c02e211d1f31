/*
 * Pairs the claim, which owns the descriptor, with the writer, which only borrows it. Each path
 * that closes the file therefore stops the writer's threads first, and OpenAgain hands the writer
 * the new descriptor. Stopping drops bytes still queued, so Flush or Sync must come before a close
 * that is to keep them.
 */
#include "files/work_file.h"

#include "files/file_attributes.h"

namespace dabrin {

WorkFile::WorkFile(FileCalls& calls, const std::string& path)
    : calls_(calls), claim_(calls, path), writer_(calls, claim_.descriptor(), path) {}

void WorkFile::TakeAttributes(const InputFile& listing) {
  writer_.Flush();
  claim_.set_status(CopyFileAttributes(calls_,
                                       {listing.path(), listing.descriptor(), listing.status()},
                                       {path(), claim_.descriptor(), claim_.status()}));
}

void WorkFile::Close() {
  writer_.Stop();
  claim_.Close();
}

void WorkFile::Discard() {
  writer_.Stop();
  claim_.Discard();
}

void WorkFile::CloseRenamedFile() {
  writer_.Stop();
  claim_.CloseQuietly();
}

void WorkFile::CloseWhileWaiting() {
  writer_.Stop();
  claim_.CloseWhileWaiting();
}

void WorkFile::OpenAgain() {
  if (!claim_.closed_while_waiting()) return;
  claim_.OpenAgain(Written());
  writer_.UseDescriptor(claim_.descriptor());
}

FileIdentity WorkFile::Identity() const {
  FileStatus status;
  if (claim_.descriptor() < 0 || calls_.StatusOf(claim_.descriptor(), status) != 0) return {};
  return status.identity;
}

FileIdentity WorkFile::Written() const {
  FileIdentity written;
  written.device = claim_.status().identity.device;
  written.inode = claim_.status().identity.inode;
  // The writer's count includes bytes still queued, which the size in the claim's stored status
  // does not.
  written.size = static_cast<off_t>(writer_.size());
  return written;
}

}  // namespace dabrin
