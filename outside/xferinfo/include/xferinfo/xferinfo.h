// The transfer information of the device applications: which applications
// the device has and how their files travel between device and PC.
#pragma once

#include "mfc/collections.h"

// Every device application number (APPLINO), in the table's order; the
// array is emptied first. 0 on success.
int GetAllApplication(CDWordArray& applications);
