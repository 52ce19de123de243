/*
 * Opens a library once and looks symbols up through the kept handle, which no destructor closes.
 */
#include "support/on_demand_library.hpp"

#include <dlfcn.h>

namespace merivane {

OnDemandLibrary::OnDemandLibrary(const char* soname, const char* name) : name_(name), soname_(soname) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    // Copied at once, since a later dl call may replace the text dlerror returns.
    if (!handle_) open_error_ = ::dlerror();
}

void* OnDemandLibrary::symbol(const char* symbol) const { return handle_ ? ::dlsym(handle_, symbol) : nullptr; }

std::string OnDemandLibrary::failure(const char* symbol) const {
    if (!handle_) return name_ + " is not available: " + open_error_;
    return name_ + " is not available: " + soname_ + " has no " + symbol;
}

} // namespace merivane
