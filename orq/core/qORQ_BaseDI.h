#pragma once

#include "sORQ_DataValue.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace zeph {
class cZEPH_Conduit;
class cZEPH_DataInterface;
struct sZEPH_Interface;
struct sZEPH_Event;
typedef sZEPH_Interface* hZEPH_Interface;
typedef int (*tZEPH_EventCB)(const sZEPH_Event* pEvent, void* pUser);
}

// Opens a data interface on an interface name or object path, retrying up to
// 10 more times 100 ms apart while the kernel refuses. 0 with *handle set;
// 4 for null arguments; otherwise the code of the kernel's last refusal
// mapped by gORQ_KernelResultToCode.
int gORQ_CreateDI(zeph::cZEPH_Conduit* session, const wchar_t* name, zeph::hZEPH_Interface* handle);

// The result code (eReturnCodes) that stands for a kernel result.
int gORQ_KernelResultToCode(int kernelResult);

// Description of one column of the current page.
struct sORQ_ColumnInfo {
    QString sName;        // text id
    int iType = 0;        // sORQ_DataValue::eType
    int iUnitKind = 0;    // 0 none, 1 length, 2 angle
    QStringList lsChoices;
    bool bSortable = false;
    bool bReadOnly = false;
};

// The application's wrapper of one kernel data interface: pages, rows,
// columns, commands, filters and locks. Every call returns the kernel's
// result (0 = success). Reads of cells are cached until the page is selected
// again, its data, filter or order changes through this wrapper, or the cache
// is marked stale (another interface may have changed the object).
class qORQ_BaseDI {
public:
    // Takes ownership of the handle; it is destroyed with the wrapper.
    explicit qORQ_BaseDI(zeph::hZEPH_Interface handle);
    ~qORQ_BaseDI();
    qORQ_BaseDI(const qORQ_BaseDI&) = delete;
    qORQ_BaseDI& operator=(const qORQ_BaseDI&) = delete;

    // Opens the interface through gORQ_CreateDI; null when it cannot be opened.
    static std::unique_ptr<qORQ_BaseDI> Create(zeph::cZEPH_Conduit* session, const QString& nameOrPath);

    zeph::hZEPH_Interface GetHandle() const;

    // --- pages -----------------------------------------------------------------
    int SelectPage(const QString& page);
    QString GetPage() const { return m_page; }
    void MarkPagesStale();

    // --- rows --------------------------------------------------------------------
    int GetRowCount(unsigned* rows);
    // -1 when no row is current.
    int GetCurrentRow() const;
    int Begin();
    int Next();
    int MoveTo(unsigned row);
    bool IsEnd() const;

    // --- columns --------------------------------------------------------------------
    int GetColumnCount(unsigned* columns);
    int GetColumnInfo(int column, sORQ_ColumnInfo* info);
    QStringList GetColumnChoices(int column);
    // A cell of the current row.
    int GetData(int column, sORQ_DataValue* value);
    // A cell of a given row (moves there).
    int GetData(unsigned row, int column, sORQ_DataValue* value);
    int SetData(int column, const sORQ_DataValue& value);
    // Typed readers of the current row: the undefined markers when the cell
    // cannot be read.
    int GetInt(int column);
    double GetDouble(int column);
    int64_t GetInt64(int column);
    bool GetBool(int column);
    QString GetString(int column);

    // --- commands ---------------------------------------------------------------------
    int ExecCommand(unsigned command);
    int BeginEdit() { return ExecCommand(1); }
    int AppendRow() { return ExecCommand(2); }
    int Post() { return ExecCommand(128); }
    int Rollback() { return ExecCommand(256); }
    int Execute() { return ExecCommand(8192); }
    int EndEdit() { return ExecCommand(16384); }
    // The command states of the current page and row (one bit per command).
    int GetCommandStates(unsigned* states);
    bool IsCommandAllowed(unsigned command);

    // --- filters and order -----------------------------------------------------------
    int SetFilter(const QString& filter, int mode);
    int ClearFilter();
    int Sort(int column, int order);

    // --- locks ---------------------------------------------------------------------------
    int ReadLock();
    int WriteLock();
    int UnLock();
    bool IsWriteable();
    int GetLockMode();

    // --- the rest ---------------------------------------------------------------------------
    QString GetCurrentPath();
    int SetUnits(int lengthUnit, int angleUnit);
    int SetEventCB(zeph::tZEPH_EventCB callback, void* user);

private:
    void DropPageCache();

    std::unique_ptr<zeph::cZEPH_DataInterface> m_interface;
    QString m_page;
    std::map<std::tuple<QString, int, int>, sORQ_DataValue> m_cells; // (page, row, column)
    std::map<std::pair<QString, int>, unsigned> m_commandStates;     // (page, row)
};

// Holds a read or write lock of a data interface for a scope.
class cORQ_DILockScope {
public:
    cORQ_DILockScope(qORQ_BaseDI* di, bool write)
        : m_di(di), m_result(di ? (write ? di->WriteLock() : di->ReadLock()) : -1)
    {
    }
    ~cORQ_DILockScope()
    {
        if (m_di && m_result == 0)
            m_di->UnLock();
    }
    cORQ_DILockScope(const cORQ_DILockScope&) = delete;
    cORQ_DILockScope& operator=(const cORQ_DILockScope&) = delete;

    bool IsLocked() const { return m_result == 0; }
    int GetResult() const { return m_result; }

private:
    qORQ_BaseDI* m_di;
    int m_result;
};
