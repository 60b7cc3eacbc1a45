#pragma once
// Has the host closed the daemon's standard input? Steps that run until they
// are stopped (the hot-folder watch) ask while they run, and end on it as on
// an interrupt: the host ends its worker by closing the input, also while a
// watch runs. Outside the daemon no probe is set and the answer is false.

#include <functional>

namespace quorvane {

// Set by the daemon for the time its loop runs; an empty function clears it.
// Called on the request thread only (the thread that serves the request).
void set_input_end_probe(std::function<bool()> probe);

// The probe's answer, asked without waiting; false when none is set.
bool input_ended();

}  // namespace quorvane
