#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cfloat>
#include <cstdint>

namespace zeph {
struct sZEPH_Value;
}

// A typed value read from or written to a kernel data interface, owning its
// data (the kernel's own value points into storage that the next call on the
// interface reuses).
struct sORQ_DataValue {
    enum eType : int {
        eNone = 0,
        eInt = 1,
        eDouble = 2,
        eString = 4,
        eFlag = 5,
        eIntList = 6,
        eStringList = 9,
        eInt64 = 16,
        eBlob = 32,
        eDoubleList = 64
    };
    static constexpr int kUndefinedInt = static_cast<int>(0xFEDCDCEFu);
    static constexpr double kUndefinedDouble = DBL_MAX;

    int iType = eNone;
    int iValue = kUndefinedInt;
    double dValue = kUndefinedDouble;
    int64_t llValue = kUndefinedInt;
    bool bValue = false;
    QString sValue;
    QVector<int> liValues;
    QVector<double> ldValues;
    QStringList lsValues;
    QByteArray baBlob; // the bytes of a blob, without the kernel's count

    static sORQ_DataValue Int(int v);
    static sORQ_DataValue Double(double v);
    static sORQ_DataValue Int64(int64_t v);
    static sORQ_DataValue Flag(bool v);
    static sORQ_DataValue String(const QString& v);
    static sORQ_DataValue IntList(const QVector<int>& v);
    static sORQ_DataValue DoubleList(const QVector<double>& v);
    static sORQ_DataValue StringList(const QStringList& v);

    // Copies a value the kernel delivered; false for a type this side does
    // not know (the value is then left empty).
    bool FromKernel(const zeph::sZEPH_Value& value);

    // Readers that tolerate a neighbouring type: an int read from an int64
    // column and so on. The undefined markers come back for anything else.
    int ToInt() const;
    double ToDouble() const;
    int64_t ToInt64() const;
    bool ToBool() const;
    QString ToString() const;
};
