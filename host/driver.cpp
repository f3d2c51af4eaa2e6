#include "driver.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <stdexcept>

namespace standin {

namespace {
// Distinct from any real array, so a write past the offered slots shows.
mxArray* const untouchedSlot = reinterpret_cast<mxArray*>(static_cast<std::uintptr_t>(0x5107));
constexpr int guardSlots = 8;

#ifdef _WIN32
void* openModule(const std::string& path) {
    if (HMODULE library = LoadLibraryA(path.c_str())) return library;
    throw std::runtime_error("cannot load module " + path + ": error " + std::to_string(GetLastError()));
}
void* findEntry(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void closeModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
#else
void* openModule(const std::string& path) {
    if (void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    throw std::runtime_error(std::string("cannot load module: ") + dlerror());
}
void* findEntry(void* module, const char* name) { return dlsym(module, name); }
void closeModule(void* module) { dlclose(module); }
#endif
}  // namespace

Module::Module(const std::string& path) {
    handle_ = openModule(path);
    entry_ = reinterpret_cast<decltype(entry_)>(findEntry(handle_, "mexFunction"));
    version_ = reinterpret_cast<decltype(version_)>(findEntry(handle_, "mexfilerequiredapiversion"));
    if (!entry_ || !version_) throw std::runtime_error("module lacks its entry points");
}

// A host keeps a loaded module until it is cleared; the driver keeps it for the
// life of the process unless unloaded, which also keeps the module's own
// runtime data (its exception pool) visible to the leak checker.
Module::~Module() = default;

CallOutcome Module::call(int nlhs, const std::vector<const mxArray*>& inputs) const {
    if (!entry_) throw std::logic_error("the module has been unloaded");
    takeExitFunction();  // another module's, registered outside Module::call
    CallOutcome outcome = callEntry(entry_, nlhs, inputs);
    if (const ExitFunction registered = takeExitFunction()) exit_ = registered;
    return outcome;
}

void Module::unload() {
    if (!handle_) return;
    if (exit_) exit_();
    exit_ = nullptr;
    closeModule(handle_);
    handle_ = nullptr;
    entry_ = nullptr;
    version_ = nullptr;
}

CallOutcome callEntry(Entry entry, int nlhs, const std::vector<const mxArray*>& inputs) {
    const int offered = nlhs > 0 ? nlhs : 1;
    std::vector<mxArray*> slots(offered + guardSlots, untouchedSlot);
    CallOutcome outcome;
    beginCall();
    try {
        entry(nlhs, slots.data(), static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
    } catch (const HostError& error) {
        outcome.raised = true;
        outcome.identifier = error.identifier;
        outcome.message = error.message;
    }
    for (int i = offered; i < offered + guardSlots; ++i)
        if (slots[i] != untouchedSlot) outcome.wrotePastSlots = true;
    std::vector<mxArray*> kept;
    for (int i = 0; i < offered; ++i) {
        if (slots[i] == untouchedSlot) continue;
        if (outcome.raised) outcome.storedOnError = true;
        else kept.push_back(slots[i]);
    }
    outcome.leftToHost = unreleasedInCall(kept);
    endCall(kept);
    for (int i = 0; i < offered; ++i)
        outcome.outputs.emplace_back(outcome.raised || slots[i] == untouchedSlot ? nullptr : slots[i]);
    return outcome;
}

unsigned int Module::releaseCode() const {
    unsigned int release = 0, interface = 0;
    version_(&release, &interface);
    return release;
}

unsigned int Module::interfaceVersion() const {
    unsigned int release = 0, interface = 0;
    version_(&release, &interface);
    return interface;
}

}  // namespace standin
