#include "pages/details/process_csv.hpp"

#include <fmt/format.h>

#include "pages/details/detail_rows.hpp"
#include "platform/temp_folder.hpp"
#include "text/one_line.hpp"
#include "theme/format.hpp"

namespace mardelion {
namespace {

bool starts_formula(char c) { return c == '=' || c == '-' || c == '+' || c == '@' || c == '\t' || c == '\r'; }

void append_field(std::string& out, std::string_view raw) {
  // A direction control would turn the rest of the line around in a text viewer; removed
  // first, so that what then starts the field is what the formula check sees.
  const std::string text = without_direction_controls(raw);
  out.push_back('"');
  if (!text.empty() && starts_formula(text.front())) out.push_back('\'');
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string csv_field(std::string_view text) {
  std::string field;
  field.reserve(text.size() + 4);
  append_field(field, text);
  return field;
}

std::string csv_file_name(uint64_t sequence) { return fmt::format("mardelion-processus-{}.csv", sequence); }

std::string processes_csv(std::span<const ProcessInfo* const> processes) {
  std::string out(kCsvHead);
  out.reserve(kCsvHead.size() + processes.size() * 160);
  auto to = std::back_inserter(out);
  for (const ProcessInfo* p : processes) {
    append_field(out, p->name);
    fmt::format_to(to, ";{};{};{};", p->pid, p->parent_pid, detail_status_text(*p));
    append_field(out, p->user);
    // A figure the system refused is an empty field, which a spreadsheet reads as no value.
    fmt::format_to(to, ";{};{};{};{};", format_decimal(p->cpu, 1),
                   p->private_working_set ? std::to_string(*p->private_working_set) : std::string(), p->threads,
                   p->handles ? std::to_string(*p->handles) : std::string());
    append_field(out, p->path);
    out.push_back(';');
    append_field(out, p->command_line);
    out += "\r\n";
  }
  return out;
}

void export_processes_csv(std::span<const ProcessInfo* const> processes, uint64_t sequence, const ActionSender& results,
                          const OpenLocation& open_location) {
  auto written = platform::write_private_temp_file(csv_file_name(sequence), processes_csv(processes));
  if (!written) {
    results.send(ActionResult{false, written.error()});
    return;
  }
  const std::string path = written->string();
  open_location(fmt::format("Export : {}", path), path);
}

}  // namespace mardelion
