#pragma once
// A record the database refused during an import: its error text, its
// zero-based place in the exchange file and its values.
#include "FieldValues.h"
#include "platform/Exceptions.h"

class CDEITDException : public CException {
public:
    CDEITDException() = default;
    CDEITDException(CString errorText, int recordNumber, const CFieldValues& values)
        : CException(errorText), m_strError(std::move(errorText)), m_nRecord(recordNumber), m_values(values) {
    }

    CString m_strError;
    int m_nRecord = 0;
    CFieldValues m_values;

    CString GetErrorMessage() const override { return m_strError; }
};
