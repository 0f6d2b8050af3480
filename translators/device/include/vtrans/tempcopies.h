// The PC copies that the file translator makes of device files for the
// engine's file transfers.
//
// A translator's copies live in a folder of its own under the library's
// folder of the temporary folder: "<temp>\VTRANS\Run<hex>", with the lock
// file "<temp>\VTRANS\Run<hex>.lck" beside it, held open without sharing as
// long as the folder is in use. The folder goes with its owner; a folder
// whose lock nobody holds is what a run left that ended without closing
// (a killed process), and the next sweep removes it. Nothing outside
// "<temp>\VTRANS" is ever removed, nor anything there of another name form.
#pragma once

#include <string>

#include "mfc/cstring.h"
#include "win/types.h"

// Makes a new empty file "<folder>\Tmp<hex><extension>" that no other name
// of the same form takes; the empty reservation file of the system's
// temporary-file naming does not stay. False when no file could be made.
bool MakeVTempFile(const char* folder, const char* extension, CString& path);

class CVTempCopies {
public:
    CVTempCopies() = default;
    ~CVTempCopies();
    CVTempCopies(const CVTempCopies&) = delete;
    CVTempCopies& operator=(const CVTempCopies&) = delete;

    // A new empty file for a copy, with the given extension, in this
    // owner's folder (made, with its lock, at the first call). False when
    // the temporary folder is not set or the file cannot be made.
    bool Make(const char* extension, CString& path);
    // The owner's folder, empty before the first copy.
    const std::string& Folder() const { return m_folder; }

    // Removes the folders under "<temp>\VTRANS" that no live owner holds.
    static void SweepLeftovers();

private:
    bool Open();

    std::string m_folder;
    std::string m_lockPath;
    win::HANDLE m_lock = nullptr;
};
