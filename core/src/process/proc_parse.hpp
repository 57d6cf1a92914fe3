#pragma once
// Parsers for the per-process files of /proc. Pure functions over the file's bytes, so the
// sampler's rules can be tested on text without a live system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mardelion {

// The fields of /proc/[pid]/stat (and /proc/[pid]/task/[tid]/stat) the sampler uses.
// Times are in kernel clock ticks.
struct PidStat {
  std::string_view comm;  // points into the parsed text
  char state = '?';
  uint32_t parent_pid = 0;
  uint64_t flags = 0;
  uint64_t utime = 0;
  uint64_t stime = 0;
  uint64_t faults = 0;        // minor + major page faults of the whole process
  uint64_t minor_faults = 0;  // minor ones alone: among them, each write that breaks a page shared copy-on-write
  uint32_t threads = 0;
  uint64_t start_time = 0;  // ticks since boot
  uint64_t resident = 0;    // pages; a quicker count than statm's, which may differ a little
  uint64_t start_code = 0;  // text segment bounds: they move when the process execs
  uint64_t end_code = 0;
};

// The comm may itself hold ") " and spaces, so the fields are taken after the LAST ')'.
std::optional<PidStat> parse_pid_stat(std::string_view text);

constexpr uint64_t kernel_thread_flag = 0x00200000;  // PF_KTHREAD

// /proc/[pid]/statm, in pages.
struct PidStatm {
  uint64_t resident = 0;
  uint64_t shared = 0;  // file-backed and shared-memory pages
  uint64_t data = 0;    // data + stack
};
std::optional<PidStatm> parse_statm(std::string_view text);

// The pages of /proc/[pid]/smaps_rollup that belong to this process alone, in bytes: resident
// (Private_Clean + Private_Dirty) and in swap (SwapPss: a swapped page counts whole when the
// process is its only user). Copy-on-write pages still shared with a forked parent or child are
// in neither. None when the file holds no Private_ line.
struct PrivateMemory {
  uint64_t resident = 0;
  uint64_t swap = 0;
};
std::optional<PrivateMemory> parse_smaps_rollup(std::string_view text);

// rchar + wchar of /proc/[pid]/io: every byte moved by read and write calls, files, pipes and
// sockets alike; 0 when the file says nothing.
uint64_t parse_io_transfer(std::string_view text);

// The real UID of "Uid:" in /proc/[pid]/status.
std::optional<uint32_t> parse_status_real_uid(std::string_view text);

// The swapped pages of "VmSwap:" in /proc/[pid]/status, in bytes; 0 when the line is missing
// (a kernel thread, a zombie).
uint64_t parse_status_swap(std::string_view text);

// The idle time of /proc/stat's "cpu" line (idle + iowait, in ticks) and the number of
// "cpuN" lines.
struct IdleTimes {
  uint64_t idle_ticks = 0;
  uint32_t processors = 0;
};
std::optional<IdleTimes> parse_idle_times(std::string_view text);

// "x86", "x64", "ARM64" from the ELF header's class and e_machine; empty otherwise.
std::string elf_arch(std::string_view header);

// Whether the ELF header is a position-independent program's (e_type ET_DYN), which the kernel
// places where it likes at each exec; a fixed-address one (ET_EXEC) lies where it was linked.
bool elf_position_independent(std::string_view header);

// Whether /proc/[pid]/personality (hexadecimal) has ADDR_NO_RANDOMIZE set (setarch -R); none
// when the text is no number.
std::optional<bool> parse_no_randomize(std::string_view text);

// The file name of an exe link's target, without a " (deleted)" mark.
std::string_view image_name(std::string_view exe_path);

// True when an exe link's target is an anonymous memory file ("/memfd:name (deleted)").
bool is_memory_file_image(std::string_view exe_path);

// What names a program in the first argument of a raw /proc/[pid]/cmdline: the file name of
// that argument up to its first blank or ':', where a title written over the arguments goes on
// ("worker-pool: idle [3]" names "worker-pool"); empty when there is none.
std::string_view command_name(std::string_view raw_command_line);

// The kernel keeps at most this many bytes of a command name (comm), cut wherever they fall.
inline constexpr std::size_t cut_comm_length = 15;

// The comm without the letter a cut at 15 bytes went through, if it did: the bytes left of a
// letter written in several bytes are no letter at all.
std::string_view whole_letters(std::string_view comm);

// The name a process is listed under, from its comm, its exe link's target (empty when it
// can't be read) and its raw cmdline: the image's file name, unless the program runs under
// another name (a multi-call binary, a link of another name), then the comm. The kernel cuts
// the comm to 15 bytes: where the image is closed to this user (another user's process) or
// names another file, the first argument, which anyone may read, completes a comm that long,
// so that every viewer sees one name: from where the comm begins a file name in it (its
// folders may hold blanks) to the first blank or ':' past the comm, where a title written over
// the arguments goes on ("worker-process-xx: idle [3]" names "worker-process-xx"); a name
// holding a '/' past the comm is a path in such a title, not the program. An image in an
// anonymous memory file has no file name, and its comm is the memory file's name: the name it
// was started under is the one its user knows (command_name). A comm shown is never cut
// inside a letter.
std::string_view listed_name(std::string_view comm, std::string_view exe_path, std::string_view raw_command_line);

// Whether listed_name takes the name from the first argument, which the program may write over
// at any time: the comm may be cut and the image is closed or names another file, or the image
// has no file name.
bool named_by_first_argument(std::string_view comm, std::string_view exe_path);

}  // namespace mardelion
