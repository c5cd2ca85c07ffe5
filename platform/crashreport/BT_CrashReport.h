// Crash reporter calls. Settings are stored by the BT_Set* calls; once the
// filter is installed, a fatal signal (or BT_CallCppFilter for a caught C++
// exception) writes a text report with a backtrace into the report folder.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of BT_SetFlags. */
#define BTF_NONE 0x000u
#define BTF_DETAILEDMODE 0x001u
#define BTF_SCREENCAPTURE 0x010u
#define BTF_INTERCEPTSUEF 0x400u

/* Activity after a crash (BT_SetActivityType). */
typedef enum BUGTRAP_ACTIVITY {
    BTA_SHOWUI = 1,
    BTA_SAVEREPORT = 2,
    BTA_MAILREPORT = 3,
    BTA_SENDREPORT = 4
} BUGTRAP_ACTIVITY;

/* What happens after the report (BT_SetExitMode). */
typedef enum BUGTRAP_EXITMODE {
    BTEM_CONTINUESEARCH = 0, /* hand the signal on to the previous handler */
    BTEM_EXECUTEHANDLER = 1, /* end the process at once */
    BTEM_CONTINUEEXECUTION = 2
} BUGTRAP_EXITMODE;

/* Installs the handlers of the fatal signals; 1 on success. Idempotent. */
int BT_InstallSehFilter(void);
/* Restores the handlers that were in place before BT_InstallSehFilter. */
void BT_UninstallSehFilter(void);
/* Keeps later handler changes from replacing ours; only recorded here. */
void BT_InterceptSUEF(void* module, int intercept);
/* Writes a report for a caught C++ exception (no signal); 1 when written. */
int BT_CallCppFilter(void);

void BT_SetFlags(unsigned flags);
unsigned BT_GetFlags(void);
void BT_SetActivityType(BUGTRAP_ACTIVITY type);
BUGTRAP_ACTIVITY BT_GetActivityType(void);
void BT_SetExitMode(BUGTRAP_EXITMODE mode);
BUGTRAP_EXITMODE BT_GetExitMode(void);
void BT_SetAppName(const wchar_t* name);
void BT_SetAppVersion(const wchar_t* version);
/* Folder of the report files; created when a report is written. */
void BT_SetReportFilePath(const wchar_t* path);

/* The report file written last (empty when none), into buf (NUL-terminated,
   at most cap bytes). Returns the length of the full name. */
size_t BT_GetLastReportFile(char* buf, size_t cap);

#ifdef __cplusplus
}
#endif
