// Test driver: loads a built module file as the host does and calls it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "standin.h"

namespace standin {

struct ArrayDeleter {
    void operator()(mxArray* array) const { destroyArray(array); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

struct CallOutcome {
    bool raised = false;
    std::string identifier;
    std::string message;
    std::vector<Array> outputs;       // the slots the host offered, in order
    bool storedOnError = false;       // a slot was filled although the call raised
    bool wrotePastSlots = false;      // a write beyond the offered slots
    std::size_t leftToHost = 0;       // arrays created but neither stored nor released by the module
};

using Entry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Calls an entry point as the host does: offers max(nlhs, 1) output slots (the
// first one is ans), catches the host error, and frees every array the call
// created but did not store.
CallOutcome callEntry(Entry entry, int nlhs, const std::vector<const mxArray*>& inputs);

class Module {
public:
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Calls mexFunction, and keeps the exit function the call registered.
    CallOutcome call(int nlhs, const std::vector<const mxArray*>& inputs) const;
    unsigned int releaseCode() const;
    unsigned int interfaceVersion() const;
    // What a host does on clear: calls the module's exit function, if it
    // registered one, then unloads the file. The module cannot be called
    // afterwards; a new Module loads it again.
    void unload();

private:
    void* handle_ = nullptr;
    Entry entry_ = nullptr;
    void (*version_)(unsigned int*, unsigned int*) = nullptr;
    mutable ExitFunction exit_ = nullptr;  // the host's record, written by calls
};

}  // namespace standin
