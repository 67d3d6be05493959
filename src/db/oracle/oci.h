// The part of the Oracle Call Interface this program calls, declared here from Oracle's public OCI
// documentation (the OCI Programmer's Guide): the scalar types, the opaque handles, the constants
// and the entry points. No Oracle header or library is needed to build: the client library
// (libclntsh) is loaded at run time and every entry point below is looked up in it by name
// (oci_library.h). KORVEX_OCI_FUNCTIONS lists them once, for the loader's table and for the fake
// client libraries of the tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::db::oci {

using sword = int;
using sb1 = int8_t;
using ub1 = uint8_t;
using sb2 = int16_t;
using ub2 = uint16_t;
using sb4 = int32_t;
using ub4 = uint32_t;
using oraub8 = uint64_t;
using OraText = unsigned char;
using boolean = int;

// Opaque handles and descriptors: only pointers to them are ever held.
struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIServer;
struct OCISession;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCIParam;
struct OCILobLocator;
struct OCISnapshot;

// The 22-byte internal form of an Oracle NUMBER.
struct OCINumber {
  ub1 bytes[22];
};

// Return codes.
inline constexpr sword kSuccess = 0;
inline constexpr sword kSuccessWithInfo = 1;
inline constexpr sword kNoData = 100;
inline constexpr sword kError = -1;
inline constexpr sword kInvalidHandle = -2;
inline constexpr sword kNeedData = 99;
inline constexpr sword kStillExecuting = -3123;

// Modes.
inline constexpr ub4 kDefault = 0;
inline constexpr ub4 kThreaded = 0x1;
inline constexpr ub4 kStmtCache = 0x40;  // OCISessionBegin: the session keeps a statement cache
inline constexpr ub4 kNtvSyntax = 1;
inline constexpr ub2 kFetchNext = 0x02;
inline constexpr ub4 kCredRdbms = 1;
inline constexpr ub4 kCredExt = 2;

// Handle and descriptor types.
inline constexpr ub4 kHtypeEnv = 1;
inline constexpr ub4 kHtypeError = 2;
inline constexpr ub4 kHtypeSvcCtx = 3;
inline constexpr ub4 kHtypeStmt = 4;
inline constexpr ub4 kHtypeServer = 8;
inline constexpr ub4 kHtypeSession = 9;
inline constexpr ub4 kDtypeLob = 50;
inline constexpr ub4 kDtypeParam = 53;

// Attributes.
inline constexpr ub4 kAttrDataSize = 1;
inline constexpr ub4 kAttrDataType = 2;
inline constexpr ub4 kAttrName = 4;
inline constexpr ub4 kAttrServer = 6;
inline constexpr ub4 kAttrSession = 7;
inline constexpr ub4 kAttrRowCount = 9;
inline constexpr ub4 kAttrPrefetchRows = 11;
inline constexpr ub4 kAttrParamCount = 18;
inline constexpr ub4 kAttrUsername = 22;
inline constexpr ub4 kAttrPassword = 23;
inline constexpr ub4 kAttrStmtType = 24;
inline constexpr ub4 kAttrServerStatus = 143;
inline constexpr ub4 kAttrStmtCacheSize = 176;
inline constexpr ub4 kAttrCharSize = 286;
inline constexpr ub4 kAttrDriverName = 424;
inline constexpr ub4 kServerNormal = 1;

// Statement types (kAttrStmtType).
inline constexpr ub2 kStmtSelect = 1;
inline constexpr ub2 kStmtUpdate = 2;
inline constexpr ub2 kStmtDelete = 3;
inline constexpr ub2 kStmtInsert = 4;
inline constexpr ub2 kStmtBegin = 8;
inline constexpr ub2 kStmtDeclare = 9;
inline constexpr ub2 kStmtCall = 10;
inline constexpr ub2 kStmtMerge = 16;

// External data types.
inline constexpr ub2 kSqltChr = 1;
inline constexpr ub2 kSqltNum = 2;
inline constexpr ub2 kSqltInt = 3;
inline constexpr ub2 kSqltStr = 5;
inline constexpr ub2 kSqltVnu = 6;
inline constexpr ub2 kSqltLng = 8;
inline constexpr ub2 kSqltDat = 12;
inline constexpr ub2 kSqltBdouble = 22;
inline constexpr ub2 kSqltBin = 23;
inline constexpr ub2 kSqltLbi = 24;
inline constexpr ub2 kSqltAfc = 96;
inline constexpr ub2 kSqltIbfloat = 100;
inline constexpr ub2 kSqltIbdouble = 101;
inline constexpr ub2 kSqltClob = 112;
inline constexpr ub2 kSqltBlob = 113;
inline constexpr ub2 kSqltDate = 184;
inline constexpr ub2 kSqltTimestamp = 187;
inline constexpr ub2 kSqltTimestampTz = 188;
inline constexpr ub2 kSqltTimestampLtz = 232;

// LOBs and character sets.
inline constexpr ub1 kTempBlob = 1;
inline constexpr ub1 kTempClob = 2;
inline constexpr ub2 kDurationSession = 10;
inline constexpr ub1 kOnePiece = 0;
inline constexpr ub1 kSqlcsImplicit = 1;
inline constexpr ub2 kCharsetAl32Utf8 = 873;

inline constexpr sb2 kIndicatorNull = -1;

}  // namespace korvex::db::oci

// Every entry point the program calls: X(name, return type, parameter list). The loader resolves
// them in this order, so the first missing one is the one its message names.
#define KORVEX_OCI_FUNCTIONS(X)                                                                    \
  X(OCIClientVersion, void, (sword*, sword*, sword*, sword*, sword*))                              \
  X(OCIEnvNlsCreate, sword,                                                                        \
    (OCIEnv**, ub4, void*, void* (*)(void*, size_t), void* (*)(void*, void*, size_t),              \
     void (*)(void*, void*), size_t, void**, ub2, ub2))                                            \
  X(OCIHandleAlloc, sword, (const void*, void**, ub4, size_t, void**))                             \
  X(OCIHandleFree, sword, (void*, ub4))                                                            \
  X(OCIDescriptorAlloc, sword, (const void*, void**, ub4, size_t, void**))                         \
  X(OCIDescriptorFree, sword, (void*, ub4))                                                        \
  X(OCIAttrSet, sword, (void*, ub4, void*, ub4, ub4, OCIError*))                                   \
  X(OCIAttrGet, sword, (const void*, ub4, void*, ub4*, ub4, OCIError*))                            \
  X(OCIParamGet, sword, (const void*, ub4, OCIError*, void**, ub4))                                \
  X(OCIErrorGet, sword, (void*, ub4, OraText*, sb4*, OraText*, ub4, ub4))                          \
  X(OCIServerAttach, sword, (OCIServer*, OCIError*, const OraText*, sb4, ub4))                     \
  X(OCIServerDetach, sword, (OCIServer*, OCIError*, ub4))                                          \
  X(OCISessionBegin, sword, (OCISvcCtx*, OCIError*, OCISession*, ub4, ub4))                        \
  X(OCISessionEnd, sword, (OCISvcCtx*, OCIError*, OCISession*, ub4))                               \
  X(OCIStmtPrepare2, sword,                                                                        \
    (OCISvcCtx*, OCIStmt**, OCIError*, const OraText*, ub4, const OraText*, ub4, ub4, ub4))        \
  X(OCIStmtRelease, sword, (OCIStmt*, OCIError*, const OraText*, ub4, ub4))                        \
  X(OCIStmtGetBindInfo, sword,                                                                     \
    (OCIStmt*, OCIError*, ub4, ub4, sb4*, OraText**, ub1*, OraText**, ub1*, ub1*, OCIBind**))      \
  X(OCIBindByName, sword,                                                                          \
    (OCIStmt*, OCIBind**, OCIError*, const OraText*, sb4, void*, sb4, ub2, void*, ub2*, ub2*, ub4, \
     ub4*, ub4))                                                                                   \
  X(OCIDefineByPos, sword,                                                                         \
    (OCIStmt*, OCIDefine**, OCIError*, ub4, void*, sb4, ub2, void*, ub2*, ub2*, ub4))              \
  X(OCIStmtExecute, sword,                                                                         \
    (OCISvcCtx*, OCIStmt*, OCIError*, ub4, ub4, const OCISnapshot*, OCISnapshot*, ub4))            \
  X(OCIStmtFetch2, sword, (OCIStmt*, OCIError*, ub4, ub2, sb4, ub4))                               \
  X(OCITransCommit, sword, (OCISvcCtx*, OCIError*, ub4))                                           \
  X(OCITransRollback, sword, (OCISvcCtx*, OCIError*, ub4))                                         \
  X(OCIBreak, sword, (void*, OCIError*))                                                           \
  X(OCINumberToText, sword,                                                                        \
    (OCIError*, const OCINumber*, const OraText*, ub4, const OraText*, ub4, ub4*, OraText*))       \
  X(OCILobCreateTemporary, sword,                                                                  \
    (OCISvcCtx*, OCIError*, OCILobLocator*, ub2, ub1, ub1, boolean, ub2))                          \
  X(OCILobFreeTemporary, sword, (OCISvcCtx*, OCIError*, OCILobLocator*))                           \
  X(OCILobWriteAppend2, sword,                                                                     \
    (OCISvcCtx*, OCIError*, OCILobLocator*, oraub8*, oraub8*, void*, oraub8, ub1, void*, void*,    \
     ub2, ub1))                                                                                    \
  X(OCILobGetLength2, sword, (OCISvcCtx*, OCIError*, OCILobLocator*, oraub8*))                     \
  X(OCILobRead2, sword,                                                                            \
    (OCISvcCtx*, OCIError*, OCILobLocator*, oraub8*, oraub8*, oraub8, void*, oraub8, ub1, void*,   \
     void*, ub2, ub1))

namespace korvex::db::oci {

// The resolved entry points of one loaded client library.
struct Functions {
#define KORVEX_OCI_POINTER(name, result, parameters) result(*name) parameters = nullptr;
  KORVEX_OCI_FUNCTIONS(KORVEX_OCI_POINTER)
#undef KORVEX_OCI_POINTER
};

}  // namespace korvex::db::oci
