#include "xferinfo/xferinfo.h"

#include <iterator>

namespace {

// The device applications: those with a database of their own (schedule,
// contacts, to-do, report pad, ink note, mail and the file-holding
// applications) and those whose data are files only.
constexpr win::DWORD kApplications[] = {1, 5, 6, 7, 8, 9, 10, 11, 13, 14, 22};

}  // namespace

int GetAllApplication(CDWordArray& applications) {
    applications.RemoveAll();
    for (win::DWORD number : kApplications) applications.Add(number);
    return 0;
}
