#include "platform/files_as_user.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "win/error_text.hpp"

namespace mardelion::platform {
namespace {

namespace fs = std::filesystem;

// The work below runs with the user's rights, possibly in a child forked from this threaded
// process (as_user.hpp): system calls only, on what the jobs prepared. A folder that could not
// be made or opened is told first (open_folder_steps with the reply), so that its text names it.

FolderSteps steps_of(const UserFolder& folder) {
  // A private folder itself is made by open_private_folder_at, which also checks it; the parents
  // may be links (users link their cache folder elsewhere). Any other folder is reached as the
  // user reaches it.
  return folder.private_folder ? folder_steps(folder.path, 1, true, 0700, own_group_for(folder.user))
                               : folder_steps(folder.path, 0, true, 0777);
}

int make_folder_work(const FolderSteps& steps, UserWorkReply& reply) noexcept {
  const int fd = open_folder_steps(steps, reply);
  if (fd < 0) return -fd;
  ::close(fd);
  return 0;
}

struct CreateJob {
  FolderSteps folder;
  std::vector<std::string> candidates;
  unsigned mode = 0600;
};

// Answers the index of the name taken, then the file's descriptor and the folder's.
int create_work(const CreateJob& job, UserWorkReply& reply) noexcept {
  const int dir = open_folder_steps(job.folder, reply);
  if (dir < 0) return -dir;
  size_t used = 0;
  const int file = create_exclusive_at(dir, job.candidates, job.mode, used);
  if (file < 0) {
    ::close(dir);
    return -file;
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

// Removes whichever of the names exists: they are this call's own, fresh names, so any of them
// in the folder is the file the work made before its answer was lost.
int remove_candidates_work(const CreateJob& job) noexcept {
  const int dir = open_folder_steps(job.folder);
  if (dir < 0) return -dir;
  for (const auto& name : job.candidates) (void)::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
  return 0;
}

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The text of a failed piece of folder work: the folder that failed named, if it was one.
std::string failure_text(const UserFolder& folder, const FolderSteps& steps, const UserWorkOutcome& outcome) {
  const int code = outcome.code != 0 ? outcome.code : EIO;
  const auto failed = failed_folder_told(steps, outcome.bytes);
  if (!failed) return os_error_text(code);
  if (folder.private_folder) return private_folder_error(*failed, code);
  return fmt::format("dossier {} : {}", failed->string(), os_error_text(code));
}

}  // namespace

Status make_user_folder(const UserFolder& folder) {
  const FolderSteps steps = steps_of(folder);
  auto made = run_as_user(folder.user, [&](UserWorkReply& reply) { return make_folder_work(steps, reply); });
  if (!made) return error(made.error());
  if (made->code != 0) return error(failure_text(folder, steps, *made));
  return ok_status();
}

Result<NewUserFile> create_user_file(const UserFolder& folder, std::string_view name, unsigned mode,
                                     const UserWorkRunner& run) {
  if (!plain_file_name(name)) return error(fmt::format("nom de fichier invalide : « {} »", name));
  const CreateJob job{steps_of(folder), temporary_names(), mode};
  auto created = run(folder.user, [&](UserWorkReply& reply) { return create_work(job, reply); });
  if (created && created->code != 0) return error(failure_text(folder, job.folder, *created));
  if (!created || created->bytes.size() != 1 || created->fds.size() != 2 ||
      static_cast<size_t>(created->bytes[0]) >= job.candidates.size()) {
    // The file may exist though its answer was lost (a child killed once it made it, a
    // malformed reply): it is removed, as any file that is not kept.
    (void)run_as_user(folder.user, [&](UserWorkReply&) { return remove_candidates_work(job); });
    return error(created ? os_error_text(EIO) : created.error());
  }
  std::string temp_name = job.candidates[static_cast<size_t>(created->bytes[0])];
  return NewUserFile(folder, std::move(created->fds[1]), std::move(created->fds[0]), std::move(temp_name),
                     std::string(name));
}

Result<fs::path> write_user_file(const UserFolder& folder, std::string_view name, std::string_view bytes,
                                 unsigned mode) {
  if (!plain_file_name(name)) return error(fmt::format("nom de fichier invalide : « {} »", name));
  const CreateJob job{steps_of(folder), temporary_names(), mode};
  const std::string final_name(name);
  // The whole file is written by the user's side, with the one writer of every whole file.
  auto written = run_as_user(folder.user, [&](UserWorkReply& reply) noexcept {
    const int dir = open_folder_steps(job.folder, reply);
    if (dir < 0) return -dir;
    const int code = write_replacing_at(dir, job.candidates, final_name.c_str(), bytes, job.mode, false);
    ::close(dir);
    return code;
  });
  if (!written) {
    // The user's side died mid-write: what it left under a fresh name goes.
    (void)run_as_user(folder.user, [&](UserWorkReply&) { return remove_candidates_work(job); });
    return error(written.error());
  }
  if (written->code != 0) return error(failure_text(folder, job.folder, *written));
  return folder.path / final_name;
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
