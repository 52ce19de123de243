#pragma once

#include <string>

// A shared library the program is not linked against, opened the first time one of its functions
// is called, so that a start which never calls it maps neither it nor what it depends on.
namespace merivane {

class OnDemandLibrary {
public:
    // Opens `soname` (RTLD_NOW | RTLD_LOCAL); `name` is how failures name it ("libpq").
    OnDemandLibrary(const char* soname, const char* name);
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // The function or object `symbol`, or null (not loaded, or the library has no such symbol).
    void* symbol(const char* symbol) const;
    // "<name> is not available: <reason>", for a library that did not open, or that lacks `symbol`.
    std::string failure(const char* symbol) const;

private:
    void* handle_ = nullptr;
    std::string name_;
    std::string soname_;
    std::string open_error_;
};

} // namespace merivane

// Defines the C function `name` of `library` (an expression giving a const OnDemandLibrary&) with
// the declared signature, forwarding `args` to the library's own; without it, evaluates
// `otherwise` and returns that. The declaration in the library's header checks the signature.
#define MERIVANE_ON_DEMAND(library, ret, name, params, args, otherwise)                                   \
    extern "C" ret name params {                                                                        \
        static const auto real = reinterpret_cast<decltype(&::name)>((library).symbol(#name));         \
        if (!real) return otherwise;                                                                    \
        return real args;                                                                               \
    }
#define MERIVANE_ON_DEMAND_VOID(library, name, params, args)                                              \
    extern "C" void name params {                                                                       \
        static const auto real = reinterpret_cast<decltype(&::name)>((library).symbol(#name));         \
        if (real) real args;                                                                            \
    }
