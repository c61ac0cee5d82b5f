// A stop from the terminal or the session (SIGINT, SIGHUP, SIGTERM), taken
// as a Cancel without its question.
#ifndef KORVELIN_STOP_SIGNALS_H
#define KORVELIN_STOP_SIGNALS_H

#include <string>

// Catches the stop signals from now on, but for those that whoever started
// the process ignores (nohup). The first one caught is kept, and
// on_stop is called with it on the toolkit's thread, from its event loop;
// later ones are only noted, so that nothing putting things back is cut off.
void catch_stop_signals(void (*on_stop)(int signal));

// The first stop signal caught, or 0.
int stop_signal();

// The signal's name as the terminal's users know it: "SIGINT".
std::string signal_name(int signal);

// Says line on standard error, then ends the process as signal ends it by
// default, so that whoever started it sees the signal's status.
[[noreturn]] void end_by_signal(int signal, const std::string &line);

#endif
