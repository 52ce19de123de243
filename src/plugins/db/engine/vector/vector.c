/*
 * A fixed-dimension vector of single-precision numbers with the text form "[x,y,...]".
 * vector(n) refuses values of another dimension, both on input and on assignment.
 */
#include "postgres.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include "catalog/pg_type.h"
#include "fmgr.h"
#include "lib/stringinfo.h"
#include "utils/array.h"
#include "utils/builtins.h"

/* The server looks for this block when it loads the library and refuses the load if the library
   was built for an incompatible major version. */
PG_MODULE_MAGIC;

/* The limit has to stay within int16, since dim is stored as one. At 16000 elements a value takes
   8 + 4 * 16000 = 64008 bytes. */
#define VECTOR_MAX_DIM 16000

/* The layout of a stored value, so changing a field's size or order makes vectors already on disk
   unreadable. The fields before x take 4 + 2 + 2 = 8 bytes. */
typedef struct Vector {
    int32 vl_len_; /* varlena header, set with SET_VARSIZE */
    int16 dim;
    int16 unused;
    float4 x[FLEXIBLE_ARRAY_MEMBER];
} Vector;

/* Total size in bytes, header included, as SET_VARSIZE expects: 3 elements give 8 + 4 * 3 = 20. */
#define VECTOR_SIZE(dim) (offsetof(Vector, x) + sizeof(float4) * (dim))
/* A stored value may be compressed, out of line or have a short header. Detoasting gives the plain
   form, without which the fields could not be read at their offsets. */
#define DatumGetVector(d) ((Vector *) PG_DETOAST_DATUM(d))
#define PG_GETARG_VECTOR_P(n) DatumGetVector(PG_GETARG_DATUM(n))

static Vector *vector_alloc(int dim)
{
    /* Zeroed memory keeps unused at 0, so vectors with the same elements also have the same bytes. */
    Vector *v = (Vector *) palloc0(VECTOR_SIZE(dim));
    SET_VARSIZE(v, VECTOR_SIZE(dim));
    v->dim = (int16) dim;
    return v;
}

static void check_dim_range(int dim)
{
    if (dim < 1)
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("vector must have at least 1 dimension")));
    if (dim > VECTOR_MAX_DIM)
        ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                        errmsg("vector cannot have more than %d dimensions", VECTOR_MAX_DIM)));
}

/* A typmod of -1 means the type was written without a length, and any dimension passes. For
   vector(3), a value of 2 elements fails with "expected 3 dimensions, not 2". */
static void check_expected_dim(int32 typmod, int dim)
{
    if (typmod != -1 && typmod != dim)
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION),
                        errmsg("expected %d dimensions, not %d", typmod, dim)));
}

static inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/*
 * The end of a plain decimal number at p ([+-]digits[.digits][e[+-]digits], at least one digit
 * before the exponent), or NULL when p does not start one. Hexadecimal forms, "inf" and "nan",
 * which strtod also reads, are not numbers here.
 */
static char *decimal_end(char *p, bool *nonzero)
{
    /* Counts digits on both sides of the point, so "1." and ".5" are numbers while "." and "-" are
       not. Exponent digits count neither here nor towards nonzero: "0e5" is a true zero. */
    int digits = 0;

    *nonzero = false;
    if (*p == '+' || *p == '-')
        p++;
    for (; is_digit(*p); p++, digits++)
        *nonzero |= *p != '0';
    if (*p == '.')
        for (p++; is_digit(*p); p++, digits++)
            *nonzero |= *p != '0';
    if (digits == 0)
        return NULL;
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-')
            p++;
        if (!is_digit(*p))
            return NULL;
        while (is_digit(*p))
            p++;
    }
    return p;
}

/* Compares only the first three letters after an optional sign, in any case, so "-Infinity"
   matches too. */
static bool names_non_finite(const char *p)
{
    if (*p == '+' || *p == '-')
        p++;
    return pg_strncasecmp(p, "nan", 3) == 0 || pg_strncasecmp(p, "inf", 3) == 0;
}

/* Reads the text in one pass, collecting elements in a local array because the dimension is known
   only at the closing bracket. ereport(ERROR) does not return, so each check below ends the call
   when it fails. */
PG_FUNCTION_INFO_V1(vector_in);
Datum vector_in(PG_FUNCTION_ARGS)
{
    char *text = PG_GETARG_CSTRING(0);
    int32 typmod = PG_GETARG_INT32(2);
    float4 values[VECTOR_MAX_DIM];
    int dim = 0;
    char *p = text;
    Vector *result;

    while (is_space(*p))
        p++;
    if (*p != '[')
        ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                        errmsg("invalid input syntax for type vector: \"%s\"", text),
                        errdetail("Vector contents must start with \"[\".")));
    p++;
    while (is_space(*p))
        p++;
    if (*p == ']')
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("vector must have at least 1 dimension")));

    for (;;) {
        char *end;
        char *token;
        bool nonzero;
        float4 value;

        /* Tested before the element is parsed and stored, so values[dim++] stays inside the array.
           A 16001st element fails here. */
        if (dim == VECTOR_MAX_DIM)
            ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                            errmsg("vector cannot have more than %d dimensions", VECTOR_MAX_DIM)));
        while (is_space(*p))
            p++;
        /* Comes before decimal_end, which would also refuse these words but with the general
           syntax message. */
        if (names_non_finite(p))
            ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION), errmsg("vector values must be finite numbers")));
        end = decimal_end(p, &nonzero);
        /* The character after the number must end it. In "0x10" decimal_end stops at the "x", so
           the element is refused here instead of being read as 0. */
        if (end == NULL || !(is_space(*end) || *end == ',' || *end == ']'))
            ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                            errmsg("invalid input syntax for type vector: \"%s\"", text),
                            errdetail("Vector values must be decimal numbers.")));
        /* strtof needs terminated text, and the copy limits it to what decimal_end accepted. The
           error messages quote it as well. */
        token = pnstrdup(p, end - p);
        errno = 0;
        value = strtof(token, NULL);
        /* Infinity can only come from overflow here, as with "1e39", since the word itself was
           refused above. */
        if (isinf(value))
            ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
                            errmsg("vector value \"%s\" overflows a 4-byte float", token)));
        /* A zero result from nonzero digits means the value was too small: "1e-60" fails, while
           "0.000" is accepted as zero. */
        if (value == 0.0f && nonzero)
            ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
                            errmsg("vector value \"%s\" underflows a 4-byte float", token)));
        pfree(token);
        values[dim++] = value;
        p = end;
        while (is_space(*p))
            p++;
        /* A comma demands another element, so "[1,]" fails on the next round, when decimal_end
           finds no digits at "]". */
        if (*p == ',') {
            p++;
            continue;
        }
        if (*p == ']') {
            p++;
            break;
        }
        ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                        errmsg("invalid input syntax for type vector: \"%s\"", text)));
    }
    while (is_space(*p))
        p++;
    if (*p != '\0')
        ereport(ERROR, (errcode(ERRCODE_INVALID_TEXT_REPRESENTATION),
                        errmsg("invalid input syntax for type vector: \"%s\"", text),
                        errdetail("Junk after closing right bracket.")));

    check_expected_dim(typmod, dim);
    result = vector_alloc(dim);
    memcpy(result->x, values, sizeof(float4) * dim);
    PG_RETURN_POINTER(result);
}

PG_FUNCTION_INFO_V1(vector_out);
Datum vector_out(PG_FUNCTION_ARGS)
{
    Vector *v = PG_GETARG_VECTOR_P(0);
    StringInfoData buf;
    int i;

    initStringInfo(&buf);
    appendStringInfoChar(&buf, '[');
    for (i = 0; i < v->dim; i++) {
        if (i > 0)
            appendStringInfoChar(&buf, ',');
        /* float4out gives the shortest text that reads back to the same value */
        appendStringInfoString(&buf, DatumGetCString(DirectFunctionCall1(float4out, Float4GetDatum(v->x[i]))));
    }
    appendStringInfoChar(&buf, ']');
    /* Frees the vector only if detoasting made a copy. The text lives in buf and is not affected. */
    PG_FREE_IF_COPY(v, 0);
    PG_RETURN_CSTRING(buf.data);
}

/* Turns the modifier list of the declared type into the stored typmod, which is the dimension
   itself: vector(3) gives 3. */
PG_FUNCTION_INFO_V1(vector_typmod_in);
Datum vector_typmod_in(PG_FUNCTION_ARGS)
{
    ArrayType *array = PG_GETARG_ARRAYTYPE_P(0);
    int32 *mods;
    int n;

    mods = ArrayGetIntegerTypmods(array, &n);
    if (n != 1)
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("invalid type modifier")));
    check_dim_range(mods[0]);
    PG_RETURN_INT32(mods[0]);
}

/* The suffix shown after the type name: "(3)" for 3, and nothing when no length was given. */
PG_FUNCTION_INFO_V1(vector_typmod_out);
Datum vector_typmod_out(PG_FUNCTION_ARGS)
{
    int32 typmod = PG_GETARG_INT32(0);
    PG_RETURN_CSTRING(typmod < 0 ? pstrdup("") : psprintf("(%d)", typmod));
}

/* Length coercion: vector -> vector(n), used by casts and by assignment to a vector(n) column. */
PG_FUNCTION_INFO_V1(vector_coerce);
Datum vector_coerce(PG_FUNCTION_ARGS)
{
    Vector *v = PG_GETARG_VECTOR_P(0);
    int32 typmod = PG_GETARG_INT32(1);
    /* Elements are never cut or padded to fit: the vector passes unchanged or the statement fails. */
    check_expected_dim(typmod, v->dim);
    PG_RETURN_POINTER(v);
}

PG_FUNCTION_INFO_V1(vector_dims);
Datum vector_dims(PG_FUNCTION_ARGS)
{
    Vector *v = PG_GETARG_VECTOR_P(0);
    PG_RETURN_INT32(v->dim);
}
