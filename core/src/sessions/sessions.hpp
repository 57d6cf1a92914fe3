#pragma once
// The login sessions of the machine (logind): the list, and the three actions on one session
// by its number: a message to its user, locking it ("Déconnecter": the session stays open)
// and ending it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace mardelion {

struct SessionInfo {
  std::string user;
  std::string station;  // the session's terminal ("pts/0", "tty2"), else its seat, else its display
  std::string state;    // "Active", "Connectée", "Déconnectée" or "Autre"
  uint32_t id = 0;      // the session's number (platform::session_number of logind's id)
  bool operator==(const SessionInfo&) const = default;
};

// logind's session state as a label.
std::string session_state_label(std::string_view state);

// The sessions with a user, in logind's order. Never fails: without a bus, or when logind
// cannot be asked, the list is empty; a session whose properties cannot be read is left out.
std::vector<SessionInfo> list_sessions();

// A message as it may reach another user's terminal: every control character removed (the
// escape sequences that could drive the terminal with them), line breaks kept as CR LF,
// invalid UTF-8 replaced.
std::string terminal_safe_text(std::string_view text);

// The message on the session's terminal for a text session, as a desktop notification on its
// user's session bus for a graphical one; an error when neither can be reached.
Status send_session_message(uint32_t id, std::string_view text);

// Locks the session: its user must unlock it, and it stays open.
Status disconnect_session(uint32_t id);

// Ends the session and its processes.
Status logoff_session(uint32_t id);

}  // namespace mardelion
