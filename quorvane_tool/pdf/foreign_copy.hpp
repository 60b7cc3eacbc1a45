#pragma once
// Copying objects of another document into a destination document.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::pdf {

// A copy of `obj` owned by `dest`: QPDF's foreign copy for an indirect
// object of another document (the same copy every time, with everything it
// refers to), else a walk that rebuilds direct containers, copies streams
// decoded (without /Filter, /DecodeParms and /Length) and returns plain
// values as they are. The walk also serves where the foreign copy refuses an
// object (one of `dest` itself); it remembers what it copied, so a
// reference cycle ends and shared objects stay shared. Errors of the walk
// (a stream that cannot be read) pass on.
QPDFObjectHandle copy_foreign(QPDF& dest, QPDFObjectHandle obj);

}  // namespace quorvane::pdf
