#include "sORQ_DataValue.h"

#include "ZEPH_Kernel.h"

#include <cstring>
#include <limits>

sORQ_DataValue sORQ_DataValue::Int(int v)
{
    sORQ_DataValue r;
    r.iType = eInt;
    r.iValue = v;
    return r;
}

sORQ_DataValue sORQ_DataValue::Double(double v)
{
    sORQ_DataValue r;
    r.iType = eDouble;
    r.dValue = v;
    return r;
}

sORQ_DataValue sORQ_DataValue::Int64(int64_t v)
{
    sORQ_DataValue r;
    r.iType = eInt64;
    r.llValue = v;
    return r;
}

sORQ_DataValue sORQ_DataValue::Flag(bool v)
{
    sORQ_DataValue r;
    r.iType = eFlag;
    r.bValue = v;
    return r;
}

sORQ_DataValue sORQ_DataValue::String(const QString& v)
{
    sORQ_DataValue r;
    r.iType = eString;
    r.sValue = v;
    return r;
}

sORQ_DataValue sORQ_DataValue::IntList(const QVector<int>& v)
{
    sORQ_DataValue r;
    r.iType = eIntList;
    r.liValues = v;
    return r;
}

sORQ_DataValue sORQ_DataValue::DoubleList(const QVector<double>& v)
{
    sORQ_DataValue r;
    r.iType = eDoubleList;
    r.ldValues = v;
    return r;
}

sORQ_DataValue sORQ_DataValue::StringList(const QStringList& v)
{
    sORQ_DataValue r;
    r.iType = eStringList;
    r.lsValues = v;
    return r;
}

bool sORQ_DataValue::FromKernel(const zeph::sZEPH_Value& value)
{
    *this = sORQ_DataValue();
    switch (value.iType) {
    case zeph::ZEPH_TYPE_INT:
        iValue = value.iValue;
        break;
    case zeph::ZEPH_TYPE_DOUBLE:
        dValue = value.dValue;
        break;
    case zeph::ZEPH_TYPE_INT64:
        llValue = value.llValue;
        break;
    case zeph::ZEPH_TYPE_FLAG:
        bValue = value.bValue;
        break;
    case zeph::ZEPH_TYPE_WSTRING:
        sValue = value.pwszValue ? QString::fromWCharArray(value.pwszValue) : QString();
        break;
    case zeph::ZEPH_TYPE_INT_LIST:
        if (value.piValues)
            liValues = QVector<int>(value.piValues, value.piValues + value.uCount);
        break;
    case zeph::ZEPH_TYPE_DOUBLE_LIST:
        if (value.pdValues)
            ldValues = QVector<double>(value.pdValues, value.pdValues + value.uCount);
        break;
    case zeph::ZEPH_TYPE_WSTRING_LIST:
        if (value.ppwszValues) {
            for (unsigned i = 0; i < value.uCount; ++i)
                lsValues << (value.ppwszValues[i] ? QString::fromWCharArray(value.ppwszValues[i]) : QString());
        }
        break;
    case zeph::ZEPH_TYPE_BLOB:
        if (value.pBlob) {
            uint64_t count = 0;
            std::memcpy(&count, value.pBlob, sizeof count);
            // A block larger than a QByteArray can hold is refused, not cut.
            if (count > uint64_t(std::numeric_limits<int>::max() - 1))
                return false;
            baBlob = QByteArray(static_cast<const char*>(value.pBlob) + sizeof count, int(count));
        }
        break;
    case zeph::ZEPH_TYPE_NONE:
        return true;
    default:
        return false;
    }
    iType = value.iType;
    return true;
}

int sORQ_DataValue::ToInt() const
{
    switch (iType) {
    case eInt: return iValue;
    case eInt64:
        if (llValue >= std::numeric_limits<int>::min() && llValue <= std::numeric_limits<int>::max())
            return int(llValue);
        return kUndefinedInt;
    case eFlag: return bValue ? 1 : 0;
    default: return kUndefinedInt;
    }
}

double sORQ_DataValue::ToDouble() const
{
    switch (iType) {
    case eDouble: return dValue;
    case eInt: return iValue == kUndefinedInt ? kUndefinedDouble : double(iValue);
    default: return kUndefinedDouble;
    }
}

int64_t sORQ_DataValue::ToInt64() const
{
    switch (iType) {
    case eInt64: return llValue;
    case eInt: return iValue;
    case eFlag: return bValue ? 1 : 0;
    default: return kUndefinedInt;
    }
}

bool sORQ_DataValue::ToBool() const
{
    switch (iType) {
    case eFlag: return bValue;
    case eInt: return iValue != 0 && iValue != kUndefinedInt;
    case eInt64: return llValue != 0 && llValue != kUndefinedInt;
    default: return false;
    }
}

QString sORQ_DataValue::ToString() const
{
    return iType == eString ? sValue : QString();
}
