// The device's address book (database 7): a name is never empty, the
// readings are kept in the device's full-width form, and a record holds at
// most 1230 bytes of counted text.
#pragma once

#include "vtrans/recapp.h"

class CVContacts : public CVRecApplication {
public:
    CVContacts();
    ~CVContacts() override;

    int IsOkToSetRecord(int unused, FieldReadProc readField, CStringArray& errors, CStringArray& warnings,
                        int& bFatal) override;
    int VerifyFields() override;
    int VerifyFields(CStringArray& errors, CStringArray& warnings, int unused) override;
};
