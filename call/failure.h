// A refused or failed call, as every binding reports it: the identifier and
// the message the host raises once the call's own objects are gone. One
// type for the module's calls (call/rules.h) and the study engine's
// (study/engine.h), so that each binding raises what the core filled in and
// words nothing itself. Plain C++: the study core includes it too.
#pragma once

namespace call {

struct Failure {
    const char* identifier = nullptr;  // a literal: the core's identifiers live as long as the module
    char message[640] = {};            // bytes: a plan's refusals quote a handle's own message
};

// Fills in a failure, its message formatted through vsnprintf alone (the
// macOS bundle may import only the system functions it lists); false.
bool fail(Failure& failure, const char* identifier, const char* format, ...);

}  // namespace call
