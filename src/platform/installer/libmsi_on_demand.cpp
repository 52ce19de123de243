// The libmsi functions the installer calls, each opening libmsi on its first call: the program is
// not linked against libmsi, so a start that reads no installer package maps neither it nor its
// GSF, XML and compression libraries. A function the program starts to call is added here.
// Without the library every function fails with a GError "libmsi is not available: ...".

#include <dlfcn.h>
#include <libmsi.h>

#include <string>

namespace {

struct LibmsiHandle {
    void* handle = nullptr;
    std::string failure;
};

const LibmsiHandle& libmsi_handle() {
    static const LibmsiHandle loaded = [] {
        LibmsiHandle out;
        out.handle = ::dlopen("libmsi.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!out.handle) out.failure = std::string("libmsi is not available: ") + ::dlerror();
        return out;
    }();
    return loaded;
}

void* libmsi_symbol(const char* name) {
    const LibmsiHandle& lib = libmsi_handle();
    return lib.handle ? ::dlsym(lib.handle, name) : nullptr;
}

void set_libmsi_missing(GError** error, const char* name) {
    const std::string& failure = libmsi_handle().failure;
    g_set_error(error, g_quark_from_static_string("merivane-libmsi"), 1, "%s",
                failure.empty() ? ("libmsi is not available: libmsi.so.0 has no " + std::string(name)).c_str()
                                : failure.c_str());
}

} // namespace

#define MERIVANE_MSI(ret, name, params, args, otherwise)                                  \
    extern "C" ret name params {                                                          \
        static const auto real = reinterpret_cast<decltype(&::name)>(libmsi_symbol(#name)); \
        if (!real) {                                                                      \
            set_libmsi_missing(error, #name);                                             \
            return otherwise;                                                             \
        }                                                                                 \
        return real args;                                                                 \
    }

MERIVANE_MSI(LibmsiDatabase*, libmsi_database_new, (const gchar* path, guint flags, const char* persist, GError** error),
             (path, flags, persist, error), nullptr)
MERIVANE_MSI(LibmsiQuery*, libmsi_query_new, (LibmsiDatabase * database, const gchar* query, GError** error),
             (database, query, error), nullptr)
MERIVANE_MSI(gboolean, libmsi_query_execute, (LibmsiQuery * query, LibmsiRecord* rec, GError** error),
             (query, rec, error), FALSE)
MERIVANE_MSI(LibmsiRecord*, libmsi_query_fetch, (LibmsiQuery * query, GError** error), (query, error), nullptr)
MERIVANE_MSI(gboolean, libmsi_query_close, (LibmsiQuery * query, GError** error), (query, error), FALSE)
MERIVANE_MSI(LibmsiSummaryInfo*, libmsi_summary_info_new,
             (LibmsiDatabase * database, unsigned update_count, GError** error), (database, update_count, error), nullptr)
MERIVANE_MSI(LibmsiPropertyType, libmsi_summary_info_get_property_type,
             (LibmsiSummaryInfo * si, LibmsiProperty prop, GError** error), (si, prop, error), LIBMSI_PROPERTY_TYPE_EMPTY)
MERIVANE_MSI(const gchar*, libmsi_summary_info_get_string, (LibmsiSummaryInfo * si, LibmsiProperty prop, GError** error),
             (si, prop, error), nullptr)

// Takes no error: a record exists only once the library is loaded.
extern "C" gchar* libmsi_record_get_string(const LibmsiRecord* record, guint field) {
    static const auto real = reinterpret_cast<decltype(&::libmsi_record_get_string)>(libmsi_symbol("libmsi_record_get_string"));
    return real ? real(record, field) : nullptr;
}
