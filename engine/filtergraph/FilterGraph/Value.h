#pragma once

// Typed node parameters: an own value, an optional upstream connection, a
// frozen snapshot and a target the value moves toward over time.

#include <vector>

namespace Tarv {
namespace FilterGraph {

// Values are members of nodes and never deleted through this interface; the
// graph tells their types apart with a dynamic type test against Value<T>.
class ValueInterface {
public:
    virtual void freeze() = 0;

protected:
    ~ValueInterface() = default;
};

// The upstream connection every value type keeps; only the first entry is read.
struct ValueLink {
    std::vector<ValueInterface*> sources;
};

template <class T>
class Value : public ValueInterface, public ValueLink {
public:
    explicit Value(const T& initial = T()) : value(initial) {}
    virtual ~Value() = default;

    virtual const T& get() const
    {
        if (isFrozen)
            return frozenValue;
        if (isSet || sources.empty())
            return value;
        if (const Value<T>* upstream = dynamic_cast<const Value<T>*>(sources.front()))
            return upstream->get();
        return value;
    }

    virtual T& getWritable()
    {
        if (isFrozen)
            return frozenValue;
        if (isSet || sources.empty())
            return value;
        if (Value<T>* upstream = dynamic_cast<Value<T>*>(sources.front()))
            return upstream->getWritable();
        return value;
    }

    void freeze() override
    {
        frozenValue = value;
        isFrozen = true;
    }

    void set(const T& v)
    {
        value = v;
        isSet = true;
    }

    T value;
    bool isSet = false;
    T target = T();
    float speed = 0.0f;
    float elapsed = 0.0f;
    T frozenValue = T();
    bool isFrozen = false;
};

} // namespace FilterGraph
} // namespace Tarv
