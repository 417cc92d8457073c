// Ctrl-C in xsisim. While script code runs it interrupts that code
// (xsisim::InterruptScripts): the run fails with its message and xsisim goes
// on. While none runs it asks xsisim to quit, which it does as soon as the
// step at hand is done, unloading the plug-ins as at the end of a run.
#pragma once

#include <memory>
#include <streambuf>
#include <string>

namespace cli {

namespace ctrlc {

// Installs the handler: SIGINT's, or the console control handler on Windows.
void Install();
// True once a Ctrl-C came while no script code ran.
bool QuitRequested();
// From now on a Ctrl-C that interrupts script code also asks to quit (a
// check, whose cycles a user stops as a whole).
void QuitOnEveryCtrlC();
// Asks to quit as a Ctrl-C does (the live page, which takes the signals
// itself while it serves).
void RequestQuit();
// Does what a Ctrl-C does, now: for one that came another way than the
// system's (a supervised child's on Windows, whose supervisor's console
// could not carry it). Not from a signal handler.
void Deliver();

// The page's actions from standard input (an empty path) or from a file, read
// so that a quit request ends them at once, even while they wait for a line.
// Null when the file cannot be opened.
std::unique_ptr<std::streambuf> OpenActions(const std::string& path);

}  // namespace ctrlc

}  // namespace cli
