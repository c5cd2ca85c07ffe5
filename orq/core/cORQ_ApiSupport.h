#pragma once

// Helpers of the C API's instance methods: checked copies between the C
// records and kernel pages. Private to orq/core.

#include "ORQ_API.h"

#include <QString>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>

class qORQ_BaseDI;

namespace orqapi {

// Every measure flag bit set: the named ones up to Silent (8192) and the
// unnamed 16384 (the dialog closes itself on a green quality result).
// Flags above it (or negative) are refused.
constexpr int kMaxMeasureFlags = 32767;
// Values hosts give must be numbers: infinities and NaN are refused.
bool AllFinite(std::initializer_list<double> values);

// The length of a text in a fixed field; the capacity itself when the field
// holds no terminator (the caller then refuses the record).
std::size_t FieldLength(const wchar_t* field, std::size_t capacity);
// A terminated text of at most maxLength characters (null is refused).
bool IsTextWithin(const wchar_t* text, std::size_t maxLength);
// The longest path a caller may pass.
constexpr std::size_t kMaxPathLength = 4095;
// A non-empty terminated path of at most kMaxPathLength characters.
bool IsPath(const wchar_t* path);
// A fixed field as QString; false when it is not terminated within it.
bool FieldText(const wchar_t* field, std::size_t capacity, QString* out);
// Copies into a fixed record field: cut to fit, always terminated.
void CopyToField(const QString& text, wchar_t* field, std::size_t capacity);
// Copies into a caller's buffer: 0, or 4 when the text had to be cut (the
// buffer still holds the cut, terminated text).
int CopyOut(const QString& text, wchar_t* buffer, unsigned capacity);

// A string filter value with its quotes and backslashes escaped, so that a
// host's text stays one value of one clause.
QString QuotedFilterValue(const QString& text);

// Writes a number into a column whatever its numeric type (int, int64,
// double, flag).
int PutNumber(qORQ_BaseDI* di, int column, double value);
int PutText(qORQ_BaseDI* di, int column, const QString& text);
int PutFlag(qORQ_BaseDI* di, int column, bool value);

// Turns a kernel result into a result code.
int Code(int kernelResult);
// What a kernel result or a result code means, for log lines: "kernel
// result 4: no such interface, object or page", "4: input invalid".
std::string KernelReason(int kernelResult);
std::string ResultReason(int code);

// Opens a data interface with the instance's units; null when the kernel
// refuses (the code in *result).
std::unique_ptr<qORQ_BaseDI> OpenInterface(const QString& nameOrPath, int* result);

// Rows of a point page (number, X Y Z, Sx Sy Sz, rays, name, state) and
// of a pose page (number, X Y Z, omega phi kappa, name).
int ReadPoint(qORQ_BaseDI* di, sORQ_Point* point, bool withName);
int WritePoint(qORQ_BaseDI* di, const sORQ_Point& point);
int ReadPose(qORQ_BaseDI* di, sORQ_6DoF* pose);
int WritePose(qORQ_BaseDI* di, const sORQ_6DoF& pose);
// Replaces every row of the current page (inside an open edit).
int DeleteAllRows(qORQ_BaseDI* di);
// Point and pose arrays: refused when a name is not terminated or a value
// is not finite; points also when a number is below 1 or given twice.
bool ArePointsValid(const sORQ_Point* points, unsigned count);
bool ArePosesValid(const sORQ_6DoF* poses, unsigned count);

// Runs fill inside one edit of the interface's object and commits; a
// failure rolls the edit back. 7 when the interface may not write; 4 when
// the object has no such page (an object of another kind).
template <typename F>
int Edit(qORQ_BaseDI* di, bool checkWriteable, const wchar_t* page, F fill);

} // namespace orqapi

#include "qORQ_BaseDI.h"

namespace orqapi {

template <typename F>
int Edit(qORQ_BaseDI* di, bool checkWriteable, const wchar_t* page, F fill)
{
    // An edit is opened on a selected page.
    int r = di->SelectPage(QString::fromWCharArray(page));
    if (r != 0)
        return r == 4 /* not found */ ? int(orq_InputInvalid) : Code(r);
    if (checkWriteable && !di->IsWriteable())
        return orq_ObjectNotWritable;
    r = di->BeginEdit();
    if (r != 0)
        return Code(r);
    r = fill(di);
    if (r != 0) {
        di->Rollback();
        return r;
    }
    r = di->Post();
    if (r != 0) {
        di->Rollback();
        return Code(r);
    }
    return orq_Success;
}

} // namespace orqapi
