// Byte strings decoded into actions on the simulated host with Tovarin loaded,
// and the checks made after every action. The fuzz target feeds it libFuzzer's
// inputs; tests/tovarin/fuzz_regression_test.cpp replays the saved ones.
//
// An input is read as a sequence of actions until its bytes run out (at most
// kMaxActions). Each action is one opcode byte followed by its operands; a
// read past the end gives 0, so every byte string is a valid input. Opcodes
// (taken modulo the count):
//
//   0 command    name byte, argument count byte (0-5), that many values
//   1 add        name byte: a TovarinProp added to the scene root
//   2 open       property byte: its page opened
//   3 set        property, parameter-name byte, value: a parameter changed on the page,
//                as a user changes it (a value no user could give is refused)
//   4 press      property, button-name byte: a button pressed on the page
//   5 event      property, id byte (signed): a raw event id sent to the page
//   6 call       id byte, source byte, button byte: TovarinProp_PPGEvent called
//                without a page, as a host could
//   7 new scene
//   8 delete     property byte: the property removed from the scene
//   9 unload     flag byte: Tovarin unloaded through the host; reloaded at once
//                when the flag's low bit is clear, else left out until "reload"
//  10 reload     Tovarin loaded again when it is out
//  11 close      property byte: its page closed
//  12 host load  path byte: a plug-in loaded through the host, beside Tovarin
//  13 prefer     preference byte, language bits: the "scripting.language"
//                preference (or none) and the installed script languages
//
// A value is a kind byte and its operands: empty; a path (index into a small
// set of fixtures and aliases); a text; a bool; a 32-bit integer; a double;
// an array of up to three values; a reference (the scene root, a property, a
// parameter, Tovarin's plug-in, an invalid one); a pointer.
//
// Checked after every action (each failure is one message in the result):
//  - the page's callback returns success for every event it receives, and the
//    invalid-argument status with "The filepath is empty." for a run with an
//    empty path;
//  - after a page-open event, a change of "filepath", a press of "unload" and
//    a run that gets past its path test, the unload button is enabled exactly
//    when the model says a run left a plug-in loaded; every other action
//    leaves the button as it was;
//  - a run with "unload" unticked that found its plug-in leaves that plug-in
//    loaded; one with "unload" ticked leaves nothing loaded from that file;
//    the "unload" button unloads the plug-in the page remembered;
//  - Tovarin is never unloaded, nor asked to be, by its own callbacks;
//  - a value the page refuses, with its reason, fails and leaves the
//    parameter as it was.
//
// The model is derived from what each page does with its property's record,
// made by that property's first page-open event: a run clears the remembered
// plug-in and remembers the one it found when told to keep it; a change of
// "filepath" and a press of "unload" clear it; unloading Tovarin drops every
// record (TovarinProp_Term frees them) and so the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzactions {

inline constexpr std::size_t kMaxActions = 64;

// The opcodes, numbered as listed above. fuzz/seeds.py reads their names from
// this enum to write its inputs.
enum Op {
  kCommand,
  kAdd,
  kOpen,
  kSet,
  kPress,
  kEvent,
  kCall,
  kNewScene,
  kDelete,
  kUnload,
  kReload,
  kClose,
  kHostLoad,
  kPrefer,
  kOpCount
};

// Sets up what the aliases need once per process (environment variables and,
// where the system has them, a symbolic link beside the fixtures).
void Prepare();

// Resets the host, loads Tovarin and plays the actions the bytes encode.
// Returns the failed checks, each naming its action; empty when all held.
// Leaves Tovarin and whatever the actions loaded in the host: the caller
// resets it when it wants the memory back.
std::vector<std::string> Replay(const std::uint8_t* data, std::size_t size);

// The actions the bytes encode, one line each, for reading a saved input.
std::vector<std::string> Describe(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzactions
