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
  uint32_t uid = 0;
  bool display = false;  // logind names it its user's display session (User.Display)
  bool operator==(const SessionInfo&) const = default;
};

// logind's session state as a label.
std::string session_state_label(std::string_view state);

// The users' sessions, in logind's order: those of a greeter or a lock screen (by their
// class) are left out. Never fails: without a bus, or when logind cannot be asked, the list is
// empty; a session whose properties cannot be read is left out.
std::vector<SessionInfo> list_sessions();

// "la session 2 de bob", "la session c1 d'alice": elided before a vowel sound. Not before an
// h: a login name does not tell a mute h from an aspirated one, and a name may keep its "de".
std::string session_of_user(std::string_view session_id, std::string_view user);

// A message as it may reach another user's terminal: every control character removed (the
// escape sequences that could drive the terminal with them), line breaks kept as CR LF,
// invalid UTF-8 replaced.
std::string terminal_safe_text(std::string_view text);

// The message on the session's terminal for a text session, as a desktop notification on its
// user's session bus for a graphical one; an error when neither can be reached.
Status send_session_message(uint32_t id, std::string_view text);

// Locks the session: its user must unlock it, and it stays open. A session without a display
// (a text console, a remote shell) has nothing to lock: an error says so.
Status disconnect_session(uint32_t id);

// Ends the session and its processes.
Status logoff_session(uint32_t id);

}  // namespace mardelion
