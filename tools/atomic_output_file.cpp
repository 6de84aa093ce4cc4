#include "tools/atomic_output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "cli/command_line.h"

namespace pondrel {

namespace {

// The bytes the temporary name adds to the target's: ".01234567.part".
constexpr std::size_t kTemporarySuffix = 14;

std::string Quoted(const std::filesystem::path& path) {
  return path == kStandardOutput ? std::string("standard output") : QuotedName(path.native());
}

std::runtime_error WriteError(const std::string& what, int error) {
  return std::runtime_error("cannot write " + what + ": " +
                            std::strerror(error != 0 ? error : EIO) +
                            "; check that its folder exists, that you may write there and that "
                            "the disk has room");
}

// The temporary names a signal handler removes. A slot's name is complete
// before the slot is marked used, and it is marked free before the name goes.
struct TCleanupSlot {
  std::array<char, 4096> path;
  volatile std::sig_atomic_t used;
};
std::array<TCleanupSlot, 4> g_cleanup{};

int TakeSlot(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (name.size() >= TCleanupSlot{}.path.size()) return -1;
  for (std::size_t i = 0; i < g_cleanup.size(); ++i) {
    if (g_cleanup[i].used) continue;
    std::memcpy(g_cleanup[i].path.data(), name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_cleanup[i].used = 1;
    return static_cast<int>(i);
  }
  return -1;
}

void FreeSlot(int slot) {
  if (slot >= 0) g_cleanup[static_cast<std::size_t>(slot)].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The signals that end the program, removing the temporary files first.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Holds the ending signals back for its lifetime, on the calling thread, so
// that a file is never created or removed without its record in the slots
// made or dropped with it; one that came meanwhile is handled at the end.
class TEndingSignalsHeld {
 public:
  TEndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : kEndingSignals) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &before_);
  }
  TEndingSignalsHeld(const TEndingSignalsHeld&) = delete;
  TEndingSignalsHeld& operator=(const TEndingSignalsHeld&) = delete;
  ~TEndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

extern "C" void RemoveAndExit(int signal) {
  for (const TCleanupSlot& slot : g_cleanup)
    if (slot.used) unlink(slot.path.data());
  _exit(128 + signal);
}

// `name` cut so that the temporary name made from it fits in `folder`'s
// limit on the length of a name, at a character boundary of UTF-8.
std::string TemporaryStem(const std::filesystem::path& folder, std::string name) {
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  if (name.size() + kTemporarySuffix <= name_max) return name;
  std::size_t size = name_max > kTemporarySuffix ? name_max - kTemporarySuffix : 0;
  while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  name.resize(size);
  return name;
}

// Creates a new file named `<stem>.<random>.part` in `folder` (the stem cut
// to fit), never one that exists and never through a link; returns its
// descriptor and sets `name`.
int CreateUnique(const std::filesystem::path& folder, const std::string& name_stem,
                 std::filesystem::path& name) {
  static std::mt19937_64 random{std::random_device{}()};
  const std::string stem = TemporaryStem(folder, name_stem);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[kTemporarySuffix + 1];
    std::snprintf(suffix, sizeof suffix, ".%08llx.part",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    name = folder / (stem + suffix);
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes all of `data`, at `offset` or, without one, where the file stands;
// returns 0 or the error that stopped it.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size,
             std::optional<std::uint64_t> offset) {
  while (size > 0) {
    const ssize_t n =
        offset ? pwrite(fd, data, size, static_cast<off_t>(*offset)) : write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
    if (offset) *offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace

std::optional<TFileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return TFileIdentity{info.st_dev, info.st_ino};
}

std::filesystem::path OutputTarget(const std::filesystem::path& path,
                                   std::optional<TFileIdentity> input) {
  const auto refuse = [&](const std::string& why) {
    return std::runtime_error("cannot write " + Quoted(path) + ": " + why);
  };
  std::filesystem::path target = path;
  for (int links = 0;; ++links) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) break;
    if (links == 40) throw refuse("too many levels of symbolic links");
    const std::filesystem::path link = std::filesystem::read_symlink(target, error);
    if (error) throw refuse(error.message());
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  struct stat info {};
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) throw refuse("it is a folder; give a file name");
    if (!S_ISREG(info.st_mode)) {
      throw refuse("it is not a regular file; give a file name, or - for standard output");
    }
    if (input == TFileIdentity{info.st_dev, info.st_ino}) {
      throw refuse("it is the input picture; give another name");
    }
  }
  return target;
}

TPendingFile::TPendingFile(std::filesystem::path target) : target_(std::move(target)) {
  if (target_ == kStandardOutput) {
    // Unnamed: gone from its folder at once, and for good when it closes.
    std::filesystem::path name;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    const std::filesystem::path temporary_folder = error ? std::filesystem::path("/tmp") : folder;
    // Until the copy to standard output, what fails is the temporary folder.
    failing_ =
        "a temporary file in " + QuotedName(temporary_folder.native()) + " (for standard output)";
    {
      const TEndingSignalsHeld held;
      fd_ = CreateUnique(temporary_folder, "pondrel", name);
      if (fd_ >= 0) unlink(name.c_str());
    }
    if (fd_ < 0) Fail(errno);
    return;
  }
  failing_ = Quoted(target_);
  std::filesystem::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  {
    const TEndingSignalsHeld held;
    fd_ = CreateUnique(folder, target_.filename().string(), temporary_);
    if (fd_ >= 0) slot_ = TakeSlot(temporary_);
  }
  if (fd_ < 0) Fail(errno);
  // The new file takes the permissions of the one it replaces; a new name
  // gets those of the umask, from open(). A file system without permissions
  // refuses fchmod, and the file keeps its own.
  struct stat replaced {};
  if (stat(target_.c_str(), &replaced) == 0) fchmod(fd_, replaced.st_mode & 0777);
}

TPendingFile::~TPendingFile() {
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) {
    const TEndingSignalsHeld held;
    FreeSlot(slot_);
    unlink(temporary_.c_str());
  }
}

void TPendingFile::Fail(int error) const { throw WriteError(failing_, error); }

void TPendingFile::Write(std::span<const std::uint8_t> bytes) {
  if (const int error = WriteAll(fd_, bytes.data(), bytes.size(), size_)) Fail(error);
  size_ += bytes.size();
}

void TPendingFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset + bytes.size() > size_) throw std::logic_error("WriteAt past the end");
  if (const int error = WriteAll(fd_, bytes.data(), bytes.size(), offset)) Fail(error);
}

void TPendingFile::Commit() {
  if (target_ == kStandardOutput) {
    std::array<std::uint8_t, 1 << 16> buffer;
    for (std::uint64_t offset = 0; offset < size_;) {
      const ssize_t n = pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(n == 0 ? EIO : errno);
      const int error =
          WriteAll(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n), std::nullopt);
      if (error) {
        throw std::runtime_error(std::string("cannot write standard output: ") +
                                 std::strerror(error));
      }
      offset += static_cast<std::uint64_t>(n);
    }
    close(fd_);
    fd_ = -1;
    return;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail(errno);
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(errno);
  FreeSlot(slot_);
  temporary_.clear();
}

void RemovePendingFilesOnSignal() {
  struct sigaction action {};
  action.sa_handler = RemoveAndExit;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kEndingSignals) sigaction(signal, &action, nullptr);
  // A reader that went away (EPIPE) and a file-size limit (EFBIG) become
  // write errors, reported and cleaned up like any other.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace pondrel
