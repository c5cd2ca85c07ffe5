#pragma once

#include "ZEPH_Kernel.h"
#include "sORQ_DataValue.h"

#include <cstring>
#include <string>
#include <vector>

struct sORQ_ColumnInfo;

// Copies a column description from the kernel's form; the text it points
// into need not outlive the call. Tables and factories describe their
// columns alike.
void ORQ_ColumnInfoFromKernel(const zeph::sZEPH_DataInfo& raw, sORQ_ColumnInfo* info);

// A value in the kernel's form, with the storage it points into, for the
// length of one call that writes it (cells, factory data).
struct cORQ_KernelValue {
    zeph::sZEPH_Value value;
    std::wstring text;
    std::vector<std::wstring> texts;
    std::vector<const wchar_t*> textPointers;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<unsigned char> block;

    bool Set(const sORQ_DataValue& v)
    {
        switch (v.iType) {
        case sORQ_DataValue::eInt: value = zeph::sZEPH_Value::Int(v.iValue); return true;
        case sORQ_DataValue::eDouble: value = zeph::sZEPH_Value::Double(v.dValue); return true;
        case sORQ_DataValue::eInt64: value = zeph::sZEPH_Value::Int64(v.llValue); return true;
        case sORQ_DataValue::eFlag: value = zeph::sZEPH_Value::Flag(v.bValue); return true;
        case sORQ_DataValue::eString:
            text = v.sValue.toStdWString();
            value = zeph::sZEPH_Value::String(text.c_str());
            return true;
        case sORQ_DataValue::eIntList:
            ints.assign(v.liValues.begin(), v.liValues.end());
            value = zeph::sZEPH_Value::IntList(ints.data(), unsigned(ints.size()));
            return true;
        case sORQ_DataValue::eDoubleList:
            doubles.assign(v.ldValues.begin(), v.ldValues.end());
            value = zeph::sZEPH_Value::DoubleList(doubles.data(), unsigned(doubles.size()));
            return true;
        case sORQ_DataValue::eStringList:
            for (const QString& s : v.lsValues)
                texts.push_back(s.toStdWString());
            for (const std::wstring& s : texts)
                textPointers.push_back(s.c_str());
            value = zeph::sZEPH_Value::StringList(textPointers.data(), unsigned(textPointers.size()));
            return true;
        case sORQ_DataValue::eBlob: {
            const uint64_t count = uint64_t(v.baBlob.size());
            block.resize(sizeof count + v.baBlob.size());
            std::memcpy(block.data(), &count, sizeof count);
            if (!v.baBlob.isEmpty())
                std::memcpy(block.data() + sizeof count, v.baBlob.constData(), v.baBlob.size());
            value = zeph::sZEPH_Value::Blob(block.data());
            value.uCount = unsigned(count);
            return true;
        }
        default:
            return false;
        }
    }
};


