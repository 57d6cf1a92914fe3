#pragma once
// Whole files that this copy writes in a folder of the user it works for (the private temporary
// folder, the folder of the screenshot mode), with that user's rights only (as_user.hpp).
//
// A copy elevated through pkexec runs as root; the user can write in those folders and could
// plant a link where a file is about to be written. So the user's side makes the folder and a
// new file under a fresh name, exclusively and never through a link, and hands both back
// open; this copy fills the file through its descriptor (a program it starts may too, through
// /proc/self/fd); the user's side then renames it to its name, which replaces whatever held
// that name (a link included, never followed), or removes it. The files are the user's. An
// ordinary copy is that user already, and does the same with plain calls.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/as_user.hpp"
#include "platform/owned_fd.hpp"
#include "result.hpp"

namespace mardelion::platform {

struct UserFolder {
  std::filesystem::path path;       // empty: the working folder
  std::optional<UserAccount> user;  // whose rights; none: this process
  // Made 0700 (with any missing parents) and refused unless it is a real folder (not a link)
  // of the user's, checked on its open descriptor; otherwise made with the usual rights and
  // reached as the user reaches it (links of the user's own included).
  bool private_folder = false;
};

// A new file of a user folder, open for writing under a fresh name until it is kept. One that
// is dropped without being kept is removed.
class NewUserFile {
 public:
  NewUserFile(NewUserFile&& other) noexcept = default;
  NewUserFile& operator=(NewUserFile&&) = delete;
  NewUserFile(const NewUserFile&) = delete;
  NewUserFile& operator=(const NewUserFile&) = delete;
  ~NewUserFile();

  int fd() const { return file_.get(); }

  // Syncs and closes the file, then gives it its name in the folder: its full path.
  Result<std::filesystem::path> keep();

 private:
  friend Result<NewUserFile> create_user_file(const UserFolder&, std::string_view, unsigned, const UserWorkRunner&);
  NewUserFile(UserFolder folder, OwnedFd dir, OwnedFd file, std::string temp_name, std::string name)
      : folder_(std::move(folder)),
        dir_(std::move(dir)),
        file_(std::move(file)),
        temp_name_(std::move(temp_name)),
        name_(std::move(name)) {}
  void remove();

  UserFolder folder_;
  OwnedFd dir_;
  OwnedFd file_;
  std::string temp_name_;
  std::string name_;
};

// Makes the folder when missing (and checks it, for a private one).
Status make_user_folder(const UserFolder& folder);

// Makes the folder when missing and a new file in it that will be named `name` (a plain file
// name: no folder part) once kept. `mode` is that of a new file (the umask applies). Whatever
// the work answers, a file it made and could not hand over is removed.
Result<NewUserFile> create_user_file(const UserFolder& folder, std::string_view name, unsigned mode,
                                     const UserWorkRunner& run = run_as_user);

// The whole of `bytes` as the file `name` of the folder: its full path. A failed write leaves
// neither a partial file nor a temporary one.
Result<std::filesystem::path> write_user_file(const UserFolder& folder, std::string_view name,
                                              std::string_view bytes, unsigned mode);

}  // namespace mardelion::platform
