#pragma once

// Whether two jsoncpp trees are the same down to value types, the sign of
// zero, every bit of each number (Json::Value's own comparison takes 0.0
// and -0.0 as equal) and where each fraction's text lies in the document.

#include <json/value.h>

#include <cstring>

namespace TestSupport {

inline bool jsonTreeSame(const Json::Value& a, const Json::Value& b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::realValue: {
        const double x = a.asDouble(), y = b.asDouble();
        return std::memcmp(&x, &y, sizeof x) == 0 && a.getOffsetStart() == b.getOffsetStart() &&
               a.getOffsetLimit() == b.getOffsetLimit();
    }
    case Json::arrayValue:
        if (a.size() != b.size())
            return false;
        for (Json::ArrayIndex i = 0; i < a.size(); ++i)
            if (!jsonTreeSame(a[i], b[i]))
                return false;
        return true;
    case Json::objectValue: {
        if (a.size() != b.size())
            return false;
        auto j = b.begin();
        for (auto i = a.begin(); i != a.end(); ++i, ++j)
            if (i.name() != j.name() || !jsonTreeSame(*i, *j))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

} // namespace TestSupport
