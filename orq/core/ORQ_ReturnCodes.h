/* Result codes of every exported function and of the instance's operations
   that the exports forward to. Plain C so that the C API header can use it. */
#ifndef ORQ_RETURNCODES_H
#define ORQ_RETURNCODES_H

typedef enum eReturnCodes {
    orq_Success = 0,
    orq_Failed = 1,
    orq_NotInitialized = 2,
    orq_InputInvalid = 4,
    orq_LockingDataFailed = 5,
    orq_ObjectNotOpened = 6,
    orq_ObjectNotWritable = 7,
    orq_NotRunning = 8,
    orq_Timeout = 9,
    orq_Canceled = 10,
    orq_FailedToOpenDatabase = 11,
    orq_FailedToLoadSubsystem = 12
} eReturnCodes;

/* The kernel's marker of an integer it holds no value for. */
#define ORQ_UNDEFINED_INT ((int)0xFEDCDCEFu)

#endif
