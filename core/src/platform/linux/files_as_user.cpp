#include "platform/files_as_user.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "win/error_text.hpp"

namespace mardelion::platform {
namespace {

namespace fs = std::filesystem;

// The work below runs with the user's rights, possibly in a child forked from this threaded
// process (as_user.hpp): system calls only, on what the jobs prepared.

// Sent before failing when the folder itself could not be made or opened.
constexpr char kFolderStage = 'D';

struct FolderJob {
  std::vector<std::string> made;  // made when missing, outermost first
  std::string parent;             // a private folder is opened inside its parent
  std::string leaf;
  std::string whole;  // any other folder is opened by its whole path
  bool private_folder = false;
};

FolderJob folder_job(const UserFolder& folder) {
  FolderJob job;
  job.private_folder = folder.private_folder;
  fs::path path = folder.path.empty() ? fs::path(".") : folder.path.lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  job.whole = path.string();
  job.parent = path.has_parent_path() ? path.parent_path().string() : ".";
  job.leaf = path.filename().string();
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    // A private folder itself is made by open_private_folder_at, which also checks it.
    if (folder.private_folder && partial == path) continue;
    job.made.push_back(partial.string());
  }
  return job;
}

// The open folder, or minus the failure's code.
int open_folder_work(const FolderJob& job) noexcept {
  for (const auto& folder : job.made) {
    if (::mkdir(folder.c_str(), job.private_folder ? 0700 : 0777) != 0 && errno != EEXIST) return -errno;
  }
  if (!job.private_folder) {
    const int fd = ::open(job.whole.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  // The parents may be links (users link their cache folder elsewhere); the folder itself may not.
  const int parent = ::open(job.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -errno;
  const int fd = open_private_folder_at(parent, job.leaf.c_str());
  ::close(parent);
  return fd;
}

int make_folder_work(const FolderJob& job, UserWorkReply& reply) noexcept {
  const int fd = open_folder_work(job);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  (void)reply.send(std::string_view(&kFolderStage, 1));
  return -fd;
}

struct CreateJob {
  FolderJob folder;
  std::vector<std::string> candidates;
  unsigned mode = 0600;
};

// Answers the index of the name taken, then the file's descriptor and the folder's.
int create_work(const CreateJob& job, UserWorkReply& reply) noexcept {
  const int dir = open_folder_work(job.folder);
  if (dir < 0) {
    (void)reply.send(std::string_view(&kFolderStage, 1));
    return -dir;
  }
  int file = -1;
  size_t used = 0;
  for (; used < job.candidates.size(); ++used) {
    // O_EXCL: nothing already there is ever opened, a link or a pipe no more than a file.
    file = ::openat(dir, job.candidates[used].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, job.mode);
    if (file >= 0 || errno != EEXIST) break;
  }
  if (file < 0) {
    const int code = used < job.candidates.size() ? errno : EEXIST;
    ::close(dir);
    return code;
  }
  const char index = static_cast<char>(used);
  const int dir_copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  const bool sent = dir_copy >= 0 && reply.send(std::string_view(&index, 1)) && reply.send_fd(file) &&
                    reply.send_fd(dir_copy);
  if (dir_copy < 0) ::close(file);
  if (!sent) ::unlinkat(dir, job.candidates[used].c_str(), 0);
  ::close(dir);
  return sent ? 0 : EPIPE;
}

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string folder_error(const UserFolder& folder, int code) {
  const fs::path shown = folder.path.empty() ? fs::path(".") : folder.path;
  if (folder.private_folder) return private_folder_error(shown, code);
  return fmt::format("dossier {} : {}", shown.string(), os_error_text(code));
}

// The text of a failed piece of folder work.
std::string failure_text(const UserFolder& folder, const UserWorkOutcome& outcome) {
  const int code = outcome.code != 0 ? outcome.code : EIO;
  if (outcome.bytes.size() == 1 && outcome.bytes[0] == kFolderStage) return folder_error(folder, code);
  return os_error_text(code);
}

}  // namespace

std::vector<std::string> temporary_names(std::string_view name, size_t count) {
  static std::atomic<unsigned> counter{0};
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i)
    names.push_back(fmt::format(".{}.{}-{}.tmp", name, ::getpid(), counter.fetch_add(1)));
  return names;
}

Status make_user_folder(const UserFolder& folder) {
  const FolderJob job = folder_job(folder);
  auto made = run_as_user(folder.user, [&](UserWorkReply& reply) { return make_folder_work(job, reply); });
  if (!made) return error(made.error());
  if (made->code != 0) return error(failure_text(folder, *made));
  return ok_status();
}

Result<NewUserFile> create_user_file(const UserFolder& folder, std::string_view name, unsigned mode) {
  if (!plain_file_name(name)) return error(fmt::format("nom de fichier invalide : « {} »", name));
  CreateJob job{folder_job(folder), temporary_names(name), mode};
  auto created = run_as_user(folder.user, [&](UserWorkReply& reply) { return create_work(job, reply); });
  if (!created) return error(created.error());
  if (created->code != 0) return error(failure_text(folder, *created));
  if (created->bytes.size() != 1 || created->fds.size() != 2 ||
      static_cast<size_t>(created->bytes[0]) >= job.candidates.size())
    return error(os_error_text(EIO));
  std::string temp_name = job.candidates[static_cast<size_t>(created->bytes[0])];
  return NewUserFile(folder, std::move(created->fds[1]), std::move(created->fds[0]), std::move(temp_name),
                     std::string(name));
}

Result<fs::path> write_user_file(const UserFolder& folder, std::string_view name, std::string_view bytes,
                                 unsigned mode) {
  auto file = create_user_file(folder, name, mode);
  if (!file) return error(file.error());
  if (Status written = write_all(file->fd(), bytes); !written) return error(written.error());
  return file->keep();
}

NewUserFile::~NewUserFile() { remove(); }

void NewUserFile::remove() {
  if (!dir_) return;
  file_.reset();
  const int dir = dir_.get();
  const char* temp = temp_name_.c_str();
  (void)run_as_user(folder_.user, [dir, temp](UserWorkReply&) { return ::unlinkat(dir, temp, 0) == 0 ? 0 : errno; });
  dir_.reset();
}

Result<fs::path> NewUserFile::keep() {
  if (!dir_ || !file_) return error(os_error_text(EBADF));
  // A write error that shows only now (a full disk, a quota) is still this file's failure.
  if (::fsync(file_.get()) != 0 || file_.close() != 0) {
    const int code = errno;
    remove();
    return error(os_error_text(code));
  }
  const int dir = dir_.get();
  const char* temp = temp_name_.c_str();
  const char* name = name_.c_str();
  auto renamed = run_as_user(folder_.user, [dir, temp, name](UserWorkReply&) {
    return ::renameat(dir, temp, dir, name) == 0 ? 0 : errno;
  });
  if (!renamed || renamed->code != 0) {
    remove();
    return error(renamed ? os_error_text(renamed->code) : renamed.error());
  }
  dir_.reset();
  return folder_.path / name_;
}

}  // namespace mardelion::platform
