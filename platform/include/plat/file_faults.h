// Fault injection for the file layer, for tests of failures that a Linux
// file system cannot be made to show on demand (a drive that is not ready,
// a corrupt disk, a full disk at the third write).
#pragma once

#include "win/types.h"

namespace plat {

// The kinds of file operation that can be made to fail. Each call of the
// file layer counts as one operation of its kind: _access and OpenFile are
// Access; opening a C runtime stream and reading a settings file are Open;
// each read or write that a stream passes to the file is Read or Write, and
// so is writing a settings file; the others are named after their call.
enum class FileOp {
    Any,
    Access,
    Open,
    Read,
    Write,
    Copy,
    Move,
    Delete,
    Find,
    Attributes,
    CreateDirectory,
    RemoveDirectory,
    TempFileName,
};

// Arms a fault: once `skip` further operations of the kind (of any kind for
// FileOp::Any) have run normally, the next `times` of them fail with the
// Windows error number `error` (and, for the C runtime calls, the errno
// that the C runtime gives for it). Faults are process-wide; several may be
// armed at once.
void InjectFileFault(FileOp kind, win::DWORD error, unsigned skip = 0, unsigned times = 1);

// Disarms every fault.
void ClearFileFaults();

}  // namespace plat
