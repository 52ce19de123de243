// The libpq functions the program calls, each opening libpq on its first call: the program is not
// linked against libpq, so a start that opens no database maps neither libpq nor its TLS, Kerberos
// and LDAP libraries. A function the program starts to call is added here (the link names it).
// Without the library every function answers as libpq does for a null connection or result:
// PQstatus is CONNECTION_BAD and PQerrorMessage says "libpq is not available: ...".

#include <libpq-fe.h>

#include <string>

#include "support/on_demand_library.hpp"

namespace {

// The one library handle behind every wrapper below and behind the failure text, so they all agree
// on whether libpq could be opened. Being a function-local static, it is constructed when first
// asked for and not in the order of static initialisation, so a wrapper called from another source
// file's static initialiser still finds it ready.
const merivane::OnDemandLibrary& libpq() {
    // The language makes this initialisation thread-safe: if two threads make their first calls
    // together, one constructs the object and the other waits for it. The name carries the ABI
    // number 5, which belongs to the interface libpq-fe.h declares. It is also the file a plain
    // runtime install provides, whereas the unnumbered libpq.so usually comes with the development
    // package.
    static const merivane::OnDemandLibrary library("libpq.so.5", "libpq");
    return library;
}

// libpq's texts end in a line break.
char* libpq_failure_text() {
    // PQerrorMessage and PQresultErrorMessage hand out a bare pointer that their callers neither
    // own nor free, so the text has to outlive the call; a local string would leave the pointer
    // dangling. It is built once and both functions return the same pointer each time, which is
    // why it says "a function" and not the name of the one that was called.
    static const std::string text = libpq().failure("a function") + "\n";
    // libpq's signature is not const; no caller writes through it.
    return const_cast<char*>(text.c_str());
}

} // namespace

// The parentheses around params and args keep their commas inside one macro argument: (res,
// tup_num, field_num) arrives whole. The last argument must be a failure in that function's own
// convention, which differs between functions. PQsendQuery answers 0 because 1 means sent, but
// PQflush answers -1 because 0 means all data went out. PQgetCopyData answers -2, since -1 would
// read as a copy that ended normally. PQisBusy answers 0 and PQgetResult null, so a loop draining
// results stops at once. Return type and parameters must match libpq-fe.h, whose declarations give
// these definitions their C linkage.
#define MERIVANE_PQ(ret, name, params, args, otherwise) MERIVANE_ON_DEMAND(libpq(), ret, name, params, args, otherwise)
// For functions that return nothing, so there is no fallback value to choose. They are the
// releasing calls: PQfinish, PQfreeCancel, PQfreemem and PQclear. Without the library they have
// nothing to release, because the wrappers that would supply their arguments, such as PQconnectdb,
// PQgetCancel, PQescapeLiteral and PQexec, have answered null. With it, what libpq allocated goes
// back to the same libpq, so a new wrapper that returns an owned object needs its releasing
// function here too.
#define MERIVANE_PQ_VOID(name, params, args) MERIVANE_ON_DEMAND_VOID(libpq(), name, params, args)

// Connections.
MERIVANE_PQ(PGconn*, PQconnectdb, (const char* conninfo), (conninfo), nullptr)
MERIVANE_PQ(PGconn*, PQconnectdbParams, (const char* const* keywords, const char* const* values, int expand_dbname),
            (keywords, values, expand_dbname), nullptr)
MERIVANE_PQ_VOID(PQfinish, (PGconn * conn), (conn))
MERIVANE_PQ(PGPing, PQping, (const char* conninfo), (conninfo), PQPING_NO_ATTEMPT)
MERIVANE_PQ(ConnStatusType, PQstatus, (const PGconn* conn), (conn), CONNECTION_BAD)
MERIVANE_PQ(PGTransactionStatusType, PQtransactionStatus, (const PGconn* conn), (conn), PQTRANS_UNKNOWN)
MERIVANE_PQ(char*, PQerrorMessage, (const PGconn* conn), (conn), libpq_failure_text())
MERIVANE_PQ(int, PQbackendPID, (const PGconn* conn), (conn), 0)
MERIVANE_PQ(int, PQserverVersion, (const PGconn* conn), (conn), 0)
MERIVANE_PQ(const char*, PQparameterStatus, (const PGconn* conn, const char* name), (conn, name), nullptr)
MERIVANE_PQ(int, PQsocket, (const PGconn* conn), (conn), -1)
MERIVANE_PQ(int, PQsetnonblocking, (PGconn * conn, int arg), (conn, arg), -1)
MERIVANE_PQ(int, PQisnonblocking, (const PGconn* conn), (conn), 0)
MERIVANE_PQ(int, PQflush, (PGconn * conn), (conn), -1)
MERIVANE_PQ(int, PQconsumeInput, (PGconn * conn), (conn), 0)
MERIVANE_PQ(int, PQisBusy, (PGconn * conn), (conn), 0)
MERIVANE_PQ(PGnotify*, PQnotifies, (PGconn * conn), (conn), nullptr)
MERIVANE_PQ(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor proc, void* arg),
            (conn, proc, arg), nullptr)
MERIVANE_PQ(PGcancel*, PQgetCancel, (PGconn * conn), (conn), nullptr)
MERIVANE_PQ_VOID(PQfreeCancel, (PGcancel * cancel), (cancel))
MERIVANE_PQ(int, PQcancel, (PGcancel * cancel, char* errbuf, int errbufsize), (cancel, errbuf, errbufsize), 0)

// Statements.
MERIVANE_PQ(PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query), nullptr)
MERIVANE_PQ(PGresult*, PQexecParams,
            (PGconn * conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
             const int* paramLengths, const int* paramFormats, int resultFormat),
            (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), nullptr)
MERIVANE_PQ(PGresult*, PQprepare,
            (PGconn * conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes),
            (conn, stmtName, query, nParams, paramTypes), nullptr)
MERIVANE_PQ(PGresult*, PQexecPrepared,
            (PGconn * conn, const char* stmtName, int nParams, const char* const* paramValues,
             const int* paramLengths, const int* paramFormats, int resultFormat),
            (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat), nullptr)
MERIVANE_PQ(PGresult*, PQdescribePrepared, (PGconn * conn, const char* stmt), (conn, stmt), nullptr)
MERIVANE_PQ(int, PQsendQuery, (PGconn * conn, const char* query), (conn, query), 0)
MERIVANE_PQ(int, PQsendQueryParams,
            (PGconn * conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
             const int* paramLengths, const int* paramFormats, int resultFormat),
            (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat), 0)
MERIVANE_PQ(int, PQsendPrepare,
            (PGconn * conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes),
            (conn, stmtName, query, nParams, paramTypes), 0)
MERIVANE_PQ(int, PQsendQueryPrepared,
            (PGconn * conn, const char* stmtName, int nParams, const char* const* paramValues,
             const int* paramLengths, const int* paramFormats, int resultFormat),
            (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat), 0)
MERIVANE_PQ(PGresult*, PQgetResult, (PGconn * conn), (conn), nullptr)
MERIVANE_PQ(int, PQsetSingleRowMode, (PGconn * conn), (conn), 0)
MERIVANE_PQ(int, PQenterPipelineMode, (PGconn * conn), (conn), 0)
MERIVANE_PQ(int, PQexitPipelineMode, (PGconn * conn), (conn), 0)
MERIVANE_PQ(int, PQpipelineSync, (PGconn * conn), (conn), 0)
MERIVANE_PQ(int, PQsendFlushRequest, (PGconn * conn), (conn), 0)
MERIVANE_PQ(PGpipelineStatus, PQpipelineStatus, (const PGconn* conn), (conn), PQ_PIPELINE_OFF)
MERIVANE_PQ(int, PQputCopyData, (PGconn * conn, const char* buffer, int nbytes), (conn, buffer, nbytes), -1)
MERIVANE_PQ(int, PQputCopyEnd, (PGconn * conn, const char* errormsg), (conn, errormsg), -1)
MERIVANE_PQ(int, PQgetCopyData, (PGconn * conn, char** buffer, int async), (conn, buffer, async), -2)
MERIVANE_PQ(char*, PQescapeIdentifier, (PGconn * conn, const char* str, size_t len), (conn, str, len), nullptr)
MERIVANE_PQ(char*, PQescapeLiteral, (PGconn * conn, const char* str, size_t len), (conn, str, len), nullptr)
MERIVANE_PQ_VOID(PQfreemem, (void* ptr), (ptr))

// Results.
MERIVANE_PQ_VOID(PQclear, (PGresult * res), (res))
MERIVANE_PQ(ExecStatusType, PQresultStatus, (const PGresult* res), (res), PGRES_FATAL_ERROR)
MERIVANE_PQ(char*, PQresultErrorMessage, (const PGresult* res), (res), libpq_failure_text())
MERIVANE_PQ(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode), nullptr)
MERIVANE_PQ(int, PQntuples, (const PGresult* res), (res), 0)
MERIVANE_PQ(int, PQnfields, (const PGresult* res), (res), 0)
MERIVANE_PQ(char*, PQfname, (const PGresult* res, int field_num), (res, field_num), nullptr)
MERIVANE_PQ(int, PQfnumber, (const PGresult* res, const char* field_name), (res, field_name), -1)
MERIVANE_PQ(Oid, PQftype, (const PGresult* res, int field_num), (res, field_num), 0)
MERIVANE_PQ(char*, PQcmdTuples, (PGresult * res), (res), nullptr)
MERIVANE_PQ(char*, PQcmdStatus, (PGresult * res), (res), nullptr)
MERIVANE_PQ(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), nullptr)
MERIVANE_PQ(int, PQgetlength, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), 0)
MERIVANE_PQ(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num), (res, tup_num, field_num), 1)
