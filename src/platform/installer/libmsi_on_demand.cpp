// The libmsi functions the installer calls, each opening libmsi on its first call: the program is
// not linked against libmsi, so a start that reads no installer package maps neither it nor its
// GSF, XML and compression libraries. A function the program starts to call is added here.
// Without the library every function fails with a GError "libmsi is not available: ...".

#include <libmsi.h>

#include "support/on_demand_library.hpp"

namespace {

const merivane::OnDemandLibrary& libmsi() {
    static const merivane::OnDemandLibrary library("libmsi.so.0", "libmsi");
    return library;
}

void set_libmsi_missing(GError** error, const char* name) {
    g_set_error(error, g_quark_from_static_string("merivane-libmsi"), 1, "%s", libmsi().failure(name).c_str());
}

} // namespace

// Each takes a GError**, set when the library is missing.
#define MERIVANE_MSI(ret, name, params, args, otherwise) \
    MERIVANE_ON_DEMAND(libmsi(), ret, name, params, args, (set_libmsi_missing(error, #name), otherwise))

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
    static const auto real = reinterpret_cast<decltype(&::libmsi_record_get_string)>(libmsi().symbol("libmsi_record_get_string"));
    return real ? real(record, field) : nullptr;
}
