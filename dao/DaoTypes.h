#pragma once
// DAO's constants and the descriptions callers get of tables, fields and
// indexes.
#include "platform/Types.h"

#include <vector>

// Field types as DAO numbers them.
enum DaoFieldType : short {
    dbBoolean = 1,
    dbByte = 2,
    dbInteger = 3,
    dbLong = 4,
    dbCurrency = 5,
    dbSingle = 6,
    dbDouble = 7,
    dbDate = 8,
    dbBinary = 9,
    dbText = 10,
    dbLongBinary = 11,
    dbMemo = 12,
    dbGUID = 15,
    dbDecimal = 20,
};

enum DaoRecordsetType { dbOpenTable = 1, dbOpenDynaset = 2 };
enum DaoRecordsetOption { dbReadOnly = 4 };
enum DaoInfoLevel { AFX_DAO_PRIMARY_INFO = 1, AFX_DAO_SECONDARY_INFO = 2, AFX_DAO_ALL_INFO = 3 };

// Table attribute bits as DAO reports them; the main dialog lists tables
// whose attributes are 0.
enum DaoTableAttributes : long {
    dbSystemObject = static_cast<long>(0x80000002),
    dbHiddenObject = 0x1,
    dbAttachedTable = 0x40000000,
    dbAttachedODBC = 0x20000000,
};

// Field attribute bits.
enum DaoFieldAttributes : long { dbFixedField = 0x1, dbVariableField = 0x2, dbAutoIncrField = 0x10 };

struct CDaoTableDefInfo {
    CString m_strName;
    long m_lAttributes = 0;
    long m_lRecordCount = 0;
};

struct CDaoFieldInfo {
    CString m_strName;
    short m_nType = 0;
    long m_lSize = 0;
    long m_lAttributes = 0;
    bool m_bRequired = false;
    bool m_bAllowZeroLength = false;
    CString m_strValidationRule;
    CString m_strValidationText;
    CString m_strDefaultValue;
    // A decimal field's digits in all and after the point, where its store
    // declares them; 0 precision: not declared.
    short m_nPrecision = 0;
    short m_nScale = 0;
    bool IsAutoIncrement() const { return (m_lAttributes & dbAutoIncrField) != 0; }
};

struct CDaoIndexFieldInfo {
    CString m_strName;
    bool m_bDescending = false;
};

struct CDaoIndexInfo {
    CString m_strName;
    std::vector<CDaoIndexFieldInfo> m_pFieldInfos;
    short m_nFields = 0;
    bool m_bPrimary = false;
    bool m_bUnique = false;
    bool m_bIgnoreNulls = false;
    bool m_bRequired = false;
    bool m_bForeign = false;
};

// DAO error numbers the program raises itself; the stores use the same.
namespace daoerr {
constexpr long kNotADatabase = 3343;      // unrecognised database format
constexpr long kCannotOpen = 3044;        // not a valid path
constexpr long kFileNotFound = 3024;      // could not find file
constexpr long kFileInUse = 3045;         // file already in use
constexpr long kReadOnlyDatabase = 3051;  // cannot open (read-only)
constexpr long kNoSuchTable = 3078;       // cannot find the input table
constexpr long kNoSuchIndex = 3800;       // not an index in this table
constexpr long kNoSuchField = 3265;       // item not found in this collection
constexpr long kFieldNotUpdatable = 3164; // field cannot be updated
constexpr long kNotSupported = 3251;      // operation not supported for this type of object
constexpr long kNoCurrentIndex = 3019;    // operation invalid without a current index
constexpr long kNoCurrentRecord = 3021;
constexpr long kTypeConversion = 3421;    // data type conversion error
constexpr long kFieldTooSmall = 3163;     // field too small for the data
constexpr long kDuplicateKey = 3022;      // duplicate values in an index
constexpr long kRequiredNull = 3314;      // field cannot contain Null
constexpr long kZeroLength = 3315;        // field cannot be a zero-length string
constexpr long kFieldValidation = 3316;   // field validation rule broken
constexpr long kTableValidation = 3317;   // table validation rule broken
constexpr long kNullInIndex = 3058;       // index or primary key cannot contain Null
constexpr long kNotUpdatable = 3027;      // database or object is read-only
constexpr long kNoEditInProgress = 3020;  // Update without AddNew or Edit
constexpr long kSyntaxError = 3075;       // syntax error in query expression
constexpr long kUnknownFunction = 3085;   // undefined function in expression
constexpr long kTooFewParameters = 3061;  // unknown name in expression
constexpr long kInvalidPassword = 3031;   // not a valid password
constexpr long kUnsupportedFormat = 3170; // could not find installable ISAM
constexpr long kDamaged = 3340;           // query or database is damaged
constexpr long kInvalidOperation = 3219;
constexpr long kDivisionByZero = 11; // in an expression (the expression service's own number)
constexpr long kDiskIO = 3043;       // disk or network error
constexpr long kSqlSyntax = 3131;    // syntax error in FROM clause / statement
// Server databases.
constexpr long kConnectionFailed = 3151;      // connection to the server failed
constexpr long kNoPermission = 3033;          // no permission for the object
constexpr long kWriteConflict = 3197;         // another user changed the same data at the same time
constexpr long kRecordLocked = 3218;          // could not update; currently locked
constexpr long kRelatedRecordRequired = 3201; // a related record is required
} // namespace daoerr
