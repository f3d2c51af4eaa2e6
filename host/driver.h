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
};

class Module {
public:
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Offers max(nlhs, 1) output slots, as the host does for ans.
    CallOutcome call(int nlhs, const std::vector<const mxArray*>& inputs) const;
    unsigned int releaseCode() const;
    unsigned int interfaceVersion() const;

private:
    void* handle_ = nullptr;
    void (*entry_)(int, mxArray**, int, const mxArray**) = nullptr;
    void (*version_)(unsigned int*, unsigned int*) = nullptr;
};

}  // namespace standin
