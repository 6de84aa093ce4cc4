// Files that pondrel-render writes. Each is written under a unique temporary
// name in its own folder and renamed into place only once every byte of it
// is written, so no file is ever left half-written under its final name,
// and an older file there is only ever replaced by a complete one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace pondrel {

// The output name that means standard output.
inline const std::filesystem::path kStandardOutput = "-";

// A file as the system knows it, whatever its names.
struct TFileIdentity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
};

// The identity of the file `path` names (links followed), if it exists.
std::optional<TFileIdentity> IdentityOf(const std::filesystem::path& path);

// Where writing to `path` must go: `path` with its symbolic links followed
// to their final target, so that a link is written through, not replaced.
// Throws std::runtime_error with a one-line message when that target exists
// and is not a regular file (a directory, device, pipe or socket), or is the
// file `input` names.
std::filesystem::path OutputTarget(const std::filesystem::path& path,
                                   std::optional<TFileIdentity> input);

// A file being written. The constructor creates it, exclusively and without
// following links, under a unique name in the target's folder (for
// kStandardOutput, an unnamed file in the temporary folder), so a target
// that cannot be written fails before the work starts. The unique name is
// the target's own name with ".XXXXXXXX.part" added, the name cut short
// where that would pass the folder's limit on a name's length. Commit moves
// it into place (or copies it to standard output); a file not committed is
// removed. A file that replaces another takes its permission bits; a new one
// gets those the umask leaves. Failures throw std::runtime_error with a
// one-line message naming `target` (or, for standard output, the temporary
// folder, until the copy), quoted by QuotedName.
class TPendingFile {
 public:
  // `target` is an OutputTarget or kStandardOutput.
  explicit TPendingFile(std::filesystem::path target);
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;
  ~TPendingFile();

  // Appends `bytes`.
  void Write(std::span<const std::uint8_t> bytes);
  // Overwrites bytes already written, from `offset` on.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  std::uint64_t Size() const { return size_; }
  void Commit();

 private:
  [[noreturn]] void Fail(int error) const;

  std::filesystem::path target_;
  std::string failing_;              // what a failure names: the target, or the temporary folder
  std::filesystem::path temporary_;  // empty once removed, renamed or unnamed
  int fd_ = -1;
  std::uint64_t size_ = 0;
  int slot_ = -1;  // its place among the names removed on a signal
};

// From now on SIGHUP, SIGINT and SIGTERM remove the temporary files of every
// uncommitted TPendingFile and end the program with status 128 + the
// signal's number (129, 130, 143). A TPendingFile holds them back while it
// creates its file and records it for them, and while it forgets and removes
// it, so that none is left whenever a signal comes; it does so on its own
// thread, and so the program must take them on that thread (pondrel-render
// has no other). SIGPIPE and SIGXFSZ are ignored, so that
// a write to a reader that went away, or past a file-size limit, fails with
// EPIPE or EFBIG and is reported like any other write error.
void RemovePendingFilesOnSignal();

}  // namespace pondrel
