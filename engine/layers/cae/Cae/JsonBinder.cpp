#include "Cae/JsonBinder.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <cstddef>

namespace CAE {

namespace {

bool caeIsNumber(const Json::Value& v)
{
    const Json::ValueType t = v.type();
    return t == Json::intValue || t == Json::uintValue || t == Json::realValue;
}

// One binding: the parameters written to text and read back, so that every
// value knows where it stands in the text the error description shows.
class CaeBinder {
public:
    CaeBinder(const Json::Value& params, bool styled)
    {
        if (styled) {
            Json::StyledWriter writer;
            text_ = writer.write(params);
        } else {
            Json::FastWriter writer;
            text_ = writer.write(params);
        }
        while (!text_.empty() && (text_.back() == '\n' || text_.back() == '\r'))
            text_.pop_back();
        Json::Reader reader;
        reader.parse(text_, root_, false);
    }

    const Json::Value& root() const { return root_; }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // Records the first failure, with the caret under offset.
    bool fail(const char* what, ptrdiff_t offset)
    {
        if (!error_.empty())
            return false;
        if (offset < 0)
            offset = 0;
        if (static_cast<size_t>(offset) > text_.size())
            offset = static_cast<ptrdiff_t>(text_.size());
        const size_t lineStart = text_.rfind('\n', offset > 0 ? static_cast<size_t>(offset - 1) : 0);
        const size_t from = (lineStart == std::string::npos || offset == 0) ? 0 : lineStart + 1;
        error_ = std::string(what) + "\n" + text_ + "\n" + std::string(static_cast<size_t>(offset) - from, ' ') + "^";
        return false;
    }
    bool failAt(const char* what, const Json::Value& at) { return fail(what, at.getOffsetStart()); }
    bool failMissing(const Json::Value& object)
    {
        return fail("UnassignedRequiredMember", object.getOffsetLimit() > 0 ? object.getOffsetLimit() - 1 : 0);
    }

    bool object(const Json::Value& v)
    {
        return v.isObject() || failAt("ExpectedObjectStart", v);
    }

    // The member under key or its alias; null when neither is there.
    static const Json::Value* member(const Json::Value& object, const char* key, const char* alias = nullptr)
    {
        if (!object.isObject())
            return nullptr;
        if (const Json::Value* v = object.find(key, key + std::char_traits<char>::length(key)))
            return v;
        if (alias)
            if (const Json::Value* v = object.find(alias, alias + std::char_traits<char>::length(alias)))
                return v;
        return nullptr;
    }

    bool string(const Json::Value& object, const char* key, const char* alias, bool required, std::string& out,
                bool* present = nullptr)
    {
        const Json::Value* v = member(object, key, alias);
        if (present)
            *present = v != nullptr;
        if (!v)
            return !required || failMissing(object);
        if (!v->isString())
            return failAt("ExpectedString", *v);
        out = v->asString();
        return true;
    }

    bool real(const Json::Value& object, const char* key, bool required, float& out)
    {
        const Json::Value* v = member(object, key);
        if (!v)
            return !required || failMissing(object);
        if (!caeIsNumber(*v))
            return failAt("FailedToParseFloat", *v);
        out = static_cast<float>(v->asDouble());
        return true;
    }

    bool integer(const Json::Value& object, const char* key, bool required, int32_t& out)
    {
        const Json::Value* v = member(object, key);
        if (!v)
            return !required || failMissing(object);
        if (!caeIsNumber(*v) || !v->isInt())
            return failAt("FailedToParseInt", *v);
        out = v->asInt();
        return true;
    }

    bool flag(const Json::Value& object, const char* key, Optional<bool>& out)
    {
        const Json::Value* v = member(object, key);
        if (!v)
            return true;
        if (!v->isBool())
            return failAt("FailedToParseBoolean", *v);
        out.value = v->asBool();
        out.set = true;
        return true;
    }

    bool fileType(const Json::Value& object, FileType& out)
    {
        const Json::Value* v = member(object, "type");
        if (!v)
            return failMissing(object);
        if (!v->isString())
            return failAt("ExpectedString", *v);
        if (v->asString() != "VTK")
            return failAt("IlligalDataValue", *v);
        out = FileType::VTK;
        return true;
    }

    // An array of exactly four numbers.
    bool color(const Json::Value& object, const char* key, Optional<Color4>& out)
    {
        const Json::Value* v = member(object, key);
        if (!v)
            return true;
        if (!v->isArray())
            return failAt("ExpectedArrayStart", *v);
        if (v->size() != 4)
            return failAt(v->size() < 4 ? "IlligalDataValue" : "ExpectedArrayEnd", *v);
        for (Json::ArrayIndex i = 0; i < 4; ++i) {
            if (!caeIsNumber((*v)[i]))
                return failAt("FailedToParseFloat", (*v)[i]);
            out.value.v[i] = static_cast<float>((*v)[i].asDouble());
        }
        out.set = true;
        return true;
    }

    // An array of exactly four integers 0 to 255.
    bool stop(const Json::Value& v, ColorStop& out)
    {
        if (!v.isArray())
            return failAt("ExpectedArrayStart", v);
        if (v.size() != 4)
            return failAt(v.size() < 4 ? "IlligalDataValue" : "ExpectedArrayEnd", v);
        for (Json::ArrayIndex i = 0; i < 4; ++i) {
            const Json::Value& c = v[i];
            if (!caeIsNumber(c) || !c.isInt())
                return failAt("FailedToParseInt", c);
            if (c.asInt() < 0 || c.asInt() > 255)
                return failAt("IlligalDataValue", c);
            out.b[i] = static_cast<uint8_t>(c.asInt());
        }
        return true;
    }

private:
    std::string text_;
    Json::Value root_;
    std::string error_;
};

template <class Record, class Fill>
bool caeBind(const Json::Value& params, bool styled, Record& out, std::string& error, Fill fill)
{
    CaeBinder binder(params, styled);
    Record record;
    if (binder.object(binder.root()))
        fill(binder, binder.root(), record);
    if (binder.failed()) {
        error = binder.error();
        return false;
    }
    out = std::move(record);
    return true;
}

} // namespace

int32_t displayFieldIndex(const std::string& name)
{
    for (int32_t i = 1; i <= 6; ++i)
        if (name == displayFieldName(i))
            return i;
    return 0;
}

const char* displayFieldName(int32_t index)
{
    static const char* const kNames[] = {"", "k", "nut", "omega", "p", "U", "UNear"};
    return index >= 1 && index <= 6 ? kNames[index] : "";
}

bool bindRecord(const Json::Value& params, FileSeriesDescription& out, std::string& error, bool styled)
{
    return caeBind(params, styled, out, error, [](CaeBinder& b, const Json::Value& o, FileSeriesDescription& r) {
        bool filter = false;
        b.string(o, "base_url", "base-url", true, r.base_url) && b.string(o, "filename", nullptr, true, r.filename) &&
            b.string(o, "regex_file_filter", "regex-file-filter", false, r.regex_file_filter, &filter) &&
            b.fileType(o, r.type);
        r.hasFileFilter = filter;
    });
}

bool bindRecord(const Json::Value& params, FileSeries& out, std::string& error, bool styled)
{
    return caeBind(params, styled, out, error, [](CaeBinder& b, const Json::Value& o, FileSeries& r) {
        const Json::Value* files = CaeBinder::member(o, "files");
        if (!files) {
            b.failMissing(o);
            return;
        }
        if (!files->isArray()) {
            b.failAt("ExpectedArrayStart", *files);
            return;
        }
        for (const Json::Value& item : *files) {
            FileSeriesItem f;
            if (!b.object(item) || !b.string(item, "name", nullptr, true, f.name) || !b.real(item, "time", true, f.time))
                return;
            r.files.push_back(f);
        }
        b.string(o, "base_url", "base-url", true, r.base_url) && b.integer(o, "initialFileIndex", false, r.initialFileIndex) &&
            b.fileType(o, r.type);
    });
}

bool bindRecord(const Json::Value& params, DisplayOptions& out, std::string& error, bool styled)
{
    return caeBind(params, styled, out, error, [](CaeBinder& b, const Json::Value& o, DisplayOptions& r) {
        b.flag(o, "draw_mesh", r.draw_mesh) && b.flag(o, "mesh_wireframe", r.mesh_wireframe) &&
            b.flag(o, "mesh_culling", r.mesh_culling) && b.flag(o, "mesh_static_color", r.mesh_static_color) &&
            b.flag(o, "draw_cells", r.draw_cells) && b.flag(o, "cell_wireframe", r.cell_wireframe) &&
            b.flag(o, "cell_culling", r.cell_culling) && b.flag(o, "cell_static_color", r.cell_static_color) &&
            b.flag(o, "draw_points", r.draw_points) && b.flag(o, "point_static_color", r.point_static_color) &&
            b.color(o, "mesh_color", r.mesh_color) && b.color(o, "cell_color", r.cell_color) &&
            b.color(o, "point_color", r.point_color);
    });
}

bool bindRecord(const Json::Value& params, ColorTextureDescription& out, std::string& error, bool styled)
{
    return caeBind(params, styled, out, error, [](CaeBinder& b, const Json::Value& o, ColorTextureDescription& r) {
        if (!b.string(o, "name", nullptr, true, r.name))
            return;
        if (const Json::Value* colors = CaeBinder::member(o, "colors")) {
            if (!colors->isArray()) {
                b.failAt("ExpectedArrayStart", *colors);
                return;
            }
            for (const Json::Value& c : *colors) {
                ColorStop s;
                if (!b.stop(c, s))
                    return;
                r.colors.push_back(s);
            }
        }
        b.real(o, "min", true, r.min) && b.real(o, "max", true, r.max);
    });
}

bool bindRecord(const Json::Value& params, NameSelection& out, std::string& error, bool styled)
{
    return caeBind(params, styled, out, error, [](CaeBinder& b, const Json::Value& o, NameSelection& r) {
        b.string(o, "name", nullptr, true, r.name);
    });
}

} // namespace CAE
