#include "Styling/StylingExpression.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace C3DTStyle {

using EXPRNODE::Node;
using EXPRNODE::NodePtr;
using EXPRNODE::Variable;

namespace {

std::atomic<uint64_t> gStyleCounter{0};

// Writes a value into a shared variable without losing its variable marks.
void styleStore(Variable& variable, const Node& value)
{
    EXPRNODE::storeVariableValue(variable, value);
}

// A JSON value stored as valueFromJson would give it.
void styleStoreJson(Variable& variable, const Json::Value* value)
{
    if (!value) {
        StylingExpression::storeScalar(variable, EXPRNODE::KindNull, 0);
    } else if (value->isBool()) {
        StylingExpression::storeScalar(variable, EXPRNODE::KindBoolean, value->asBool() ? 1.0 : 0.0);
    } else if (value->isNumeric()) {
        StylingExpression::storeScalar(variable, EXPRNODE::KindNumber, value->asDouble());
    } else if (value->isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value->getString(&begin, &end);
        StylingExpression::storeText(variable, begin, static_cast<size_t>(end - begin));
    } else if (value->isArray()) {
        styleStore(variable, StylingExpression::valueFromJson(*value));
    } else {
        StylingExpression::storeScalar(variable, EXPRNODE::KindNull, 0);
    }
}

const Json::Value* styleFindMember(const Json::Value& object, const std::string& name)
{
    return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}

// One step of a member path: ".name", "name" (first) or "[index]".
const Json::Value* styleWalkMember(const Json::Value* at, const std::string& path)
{
    size_t i = 0;
    while (at && i < path.size()) {
        if (path[i] == '[') {
            const size_t close = path.find(']', i);
            if (close == std::string::npos || !at->isArray())
                return nullptr;
            const std::string digits = path.substr(i + 1, close - i - 1);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
                return nullptr;
            const auto index = static_cast<Json::ArrayIndex>(std::stoul(digits));
            at = index < at->size() ? &(*at)[index] : nullptr;
            i = close + 1;
            continue;
        }
        if (path[i] == '.')
            ++i;
        size_t end = i;
        while (end < path.size() && path[end] != '.' && path[end] != '[')
            ++end;
        const std::string member = path.substr(i, end - i);
        at = at->isObject() && at->isMember(member) ? &(*at)[member] : nullptr;
        i = end;
    }
    return at;
}

// The low byte of trunc(c * 255), 0 when that is not finite or too large
// for 64 bits. Beyond 2^53 every double is whole, so the bound needs no
// truncation first, and the conversion truncates by itself.
uint32_t styleColorByte(double c)
{
    const double scaled = c * 255.0;
    if (!(std::fabs(scaled) < 9.2e18))
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled)) & 0xFFu);
}

// The four channels' bytes, red lowest. Channels whose scaled value fits
// 32 bits (all of them, nearly always) truncate four at a time: the low
// byte of a 32-bit truncation is that of the 64-bit one.
uint32_t styleColorPack(const double* c)
{
#if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd(255.0);
    const __m128d lo = _mm_mul_pd(_mm_loadu_pd(c), scale);
    const __m128d hi = _mm_mul_pd(_mm_loadu_pd(c + 2), scale);
    const __m128d limit = _mm_set1_pd(2147483520.0);
    const __m128d sign = _mm_set1_pd(-0.0);
    const int fits = _mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, lo), limit)) &
                     _mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, hi), limit));
    if (fits == 3) {
        const __m128i whole = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
        const __m128i bytes = _mm_and_si128(whole, _mm_set1_epi32(0xFF));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes)));
    }
#endif
    return styleColorByte(c[0]) | styleColorByte(c[1]) << 8 | styleColorByte(c[2]) << 16 | styleColorByte(c[3]) << 24;
}

// A member of the document as expression text: strings as they are, plain
// booleans and numbers as their literal text.
bool styleMemberText(const Json::Value& member, std::string& text)
{
    if (member.isString()) {
        text = member.asString();
        return true;
    }
    if (member.isBool()) {
        text = member.asBool() ? "true" : "false";
        return true;
    }
    if (member.isNumeric()) {
        text = member.asString();
        return true;
    }
    return false;
}

std::string styleConditionText(const Json::Value& v)
{
    std::string text;
    if (styleMemberText(v, text))
        return text;
    return std::string();
}

} // namespace

uint64_t fnv1a(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

StylingExpression::StylingExpression() : id(gStyleCounter.fetch_add(1))
{
    EXPRNODE::initializeParser(parseState);
}

std::shared_ptr<StylingExpression> StylingExpression::fromDocument(const Json::Value& document)
{
    auto style = std::make_shared<StylingExpression>();
    style->active = 1;
    if (!document.isObject()) {
        style->prepareShader();
        return style;
    }
    const Json::Value& defines = document["defines"];
    if (defines.isObject())
        for (const std::string& name : defines.getMemberNames())
            style->addDefine(name, styleConditionText(defines[name]));
    using Setter = void (StylingExpression::*)(const std::string&);
    using Adder = void (StylingExpression::*)(const std::string&, const std::string&);
    const struct {
        const char* key;
        Setter set;
        Adder add;
    } members[] = {{"color", &StylingExpression::setColor, &StylingExpression::addColorCondition},
                   {"show", &StylingExpression::setShow, &StylingExpression::addShowCondition},
                   {"pointSize", &StylingExpression::setPointSize, &StylingExpression::addPointSizeCondition}};
    for (const auto& m : members) {
        if (!document.isMember(m.key))
            continue;
        const Json::Value& member = document[m.key];
        std::string text;
        if (styleMemberText(member, text)) {
            (style.get()->*m.set)(text);
            continue;
        }
        if (!member.isObject() || !member["conditions"].isArray())
            continue;
        for (const Json::Value& condition : member["conditions"]) {
            if (!condition.isArray())
                continue;
            (style.get()->*m.add)(styleConditionText(condition[0]), styleConditionText(condition[1]));
        }
    }
    style->prepareShader();
    return style;
}

StylingExpression::Tree StylingExpression::compileExpression(const std::string& text)
{
    auto holder = EXPRNODE::parse(parseState, text);
    bindVariables(*holder);
    return EXPRNODE::foldTree(parseState, EXPRNODE::buildTree(parseState, holder));
}

void StylingExpression::setColor(const std::string& text)
{
    color = compileExpression(text);
    ++treeChanges_;
}

void StylingExpression::setShow(const std::string& text)
{
    show = compileExpression(text);
    ++treeChanges_;
}

void StylingExpression::setPointSize(const std::string& text)
{
    pointSize = compileExpression(text);
}

StylingExpression::Condition StylingExpression::compileCondition(const std::string& conditionText,
                                                                 const std::string& valueText)
{
    auto condition = EXPRNODE::parse(parseState, conditionText);
    auto value = EXPRNODE::parse(parseState, valueText);
    bindVariables(*condition);
    bindVariables(*value);
    Tree c = EXPRNODE::foldTree(parseState, EXPRNODE::buildTree(parseState, condition));
    Tree v = EXPRNODE::foldTree(parseState, EXPRNODE::buildTree(parseState, value));
    return {c, v};
}

void StylingExpression::addColorCondition(const std::string& condition, const std::string& value)
{
    colorConditions.push_back(compileCondition(condition, value));
    ++treeChanges_;
}

void StylingExpression::addShowCondition(const std::string& condition, const std::string& value)
{
    showConditions.push_back(compileCondition(condition, value));
    ++treeChanges_;
}

void StylingExpression::addPointSizeCondition(const std::string& condition, const std::string& value)
{
    pointSizeConditions.push_back(compileCondition(condition, value));
}

void StylingExpression::addDefine(const std::string& name, const std::string& text)
{
    Tree tree = compileExpression(text);
    const uint64_t hash = fnv1a(name);
    std::shared_ptr<Variable> variable;
    const auto found = properties.find(hash);
    if (found != properties.end())
        variable = found->second;
    else
        variable = std::make_shared<Variable>(name);
    defineVariables[hash] = variable;
    defines.emplace_back(variable, tree);
    ++treeChanges_;
}

void StylingExpression::bindVariables(EXPRNODE::ExpressionNode& holder)
{
    bool anyVariable = false;
    for (NodePtr& entry : holder.program) {
        if (!entry)
            continue;
        if (entry->variableMark) {
            anyVariable = true;
            const auto* token = dynamic_cast<const Variable*>(entry.get());
            if (!token)
                continue;
            const uint64_t hash = fnv1a(token->fullName);
            const auto define = defineVariables.find(hash);
            if (define != defineVariables.end()) {
                entry = define->second;
                continue;
            }
            auto& property = properties[hash];
            if (!property)
                property = std::make_shared<Variable>(token->fullName);
            entry = property;
        } else if (entry->category == EXPRNODE::CategoryExpression) {
            if (auto* inner = dynamic_cast<EXPRNODE::ExpressionNode*>(entry.get()))
                bindVariables(*inner);
        }
    }
    if (anyVariable)
        return;
    Node value;
    holder.apply0(value, nullptr);
    holder.program.assign(1, std::make_shared<Node>(value));
}

Node StylingExpression::valueFromJson(const Json::Value& value)
{
    if (value.isBool())
        return Node::boolean(value.asBool());
    if (value.isNumeric())
        return Node::number(value.asDouble());
    if (value.isString())
        return Node::string(value.asString());
    if (value.isArray()) {
        std::vector<Node> elements;
        for (const Json::Value& e : value)
            elements.push_back(valueFromJson(e));
        return Node::array(std::move(elements));
    }
    return Node::null();
}

const std::vector<Variable*>& StylingExpression::propertyList()
{
    if (propertyList_.size() != properties.size()) {
        propertyList_.clear();
        jsonBindings_.clear();
        for (const auto& entry : properties)
            propertyList_.push_back(entry.second.get());
        std::sort(propertyList_.begin(), propertyList_.end(),
                  [](const Variable* a, const Variable* b) { return a->fullName < b->fullName; });
        for (Variable* variable : propertyList_)
            jsonBindings_.push_back({variable, variable->withinFeature()});
    }
    return propertyList_;
}

int StylingExpression::propertyIndex(const std::string& name)
{
    const std::vector<Variable*>& list = propertyList();
    const auto it = std::lower_bound(list.begin(), list.end(), name,
                                     [](const Variable* v, const std::string& n) { return v->fullName < n; });
    return it != list.end() && (*it)->fullName == name ? static_cast<int>(it - list.begin()) : -1;
}

void StylingExpression::bindNull(size_t index)
{
    StylingExpression::storeScalar(*propertyList_.at(index), EXPRNODE::KindNull, 0);
}

void StylingExpression::bindValue(size_t index, const Node& value)
{
    styleStore(*propertyList_.at(index), value);
}

void StylingExpression::bindJsonFeature(const Json::Value& feature)
{
    propertyList();
    for (JsonBinding& binding : jsonBindings_) {
        Variable& variable = *binding.variable;
        const Json::Value* at = styleFindMember(feature, variable.baseName);
        if (at) {
            if (variable.hasMember)
                at = styleWalkMember(at, variable.dottedMemberPath());
        } else if (!binding.inner.baseName.empty()) {
            at = styleFindMember(feature, binding.inner.baseName);
            if (at && binding.inner.hasMember)
                at = styleWalkMember(at, binding.inner.dottedMemberPath());
        }
        styleStoreJson(variable, at);
    }
}

StylingExpression::FlatCondition& StylingExpression::flatFor(std::vector<FlatCondition>& flats, size_t count,
                                                              size_t i)
{
    if (flats.size() != count)
        flats.resize(count);
    return flats[i];
}

void StylingExpression::evaluateDefines()
{
    if (flatDefines_.size() != defines.size())
        flatDefines_.resize(defines.size());
    for (size_t i = 0; i < defines.size(); ++i) {
        const Node& value = runTree(defines[i].second, flatDefines_[i]);
        if (value.is(EXPRNODE::KindNumber) || value.is(EXPRNODE::KindBoolean))
            StylingExpression::storeScalar(*defines[i].first, value.kind, value.v[0]);
        else
            styleStore(*defines[i].first, value);
    }
}

bool StylingExpression::evaluateShow()
{
    if (show) {
        const Node& value = runTree(show, flatShow_);
        if (value.is(EXPRNODE::KindBoolean))
            return value.truth();
    }
    for (size_t i = 0; i < showConditions.size(); ++i) {
        const Condition& c = showConditions[i];
        if (!c.first || !c.second)
            continue;
        FlatCondition& flat = flatFor(flatShowConditions_, showConditions.size(), i);
        const Node& condition = runTree(c.first, flat.condition);
        if (!condition.is(EXPRNODE::KindBoolean) || !condition.truth())
            continue;
        const Node& value = runTree(c.second, flat.value);
        if (value.is(EXPRNODE::KindBoolean))
            return value.truth();
    }
    return true;
}

std::array<double, 4> StylingExpression::evaluateColor()
{
    if (color) {
        const Node& value = runTree(color, flatColor_);
        if (value.is(EXPRNODE::KindVec4))
            return {value.v[0], value.v[1], value.v[2], value.v[3]};
    }
    for (size_t i = 0; i < colorConditions.size(); ++i) {
        const Condition& c = colorConditions[i];
        if (!c.first || !c.second)
            continue;
        FlatCondition& flat = flatFor(flatColorConditions_, colorConditions.size(), i);
        const Node& condition = runTree(c.first, flat.condition);
        if (!condition.is(EXPRNODE::KindBoolean) || !condition.truth())
            continue;
        const Node& value = runTree(c.second, flat.value);
        if (value.is(EXPRNODE::KindVec4))
            return {value.v[0], value.v[1], value.v[2], value.v[3]};
    }
    return {1, 1, 1, 1};
}

void StylingExpression::storeLongText(Variable& variable, const char* text, size_t length)
{
    if (variable.category == EXPRNODE::CategoryValue && !variable.elements.empty())
        variable.elements.clear();
    variable.category = EXPRNODE::CategoryValue;
    variable.kind = EXPRNODE::KindString;
    // A text no longer than the one held is copied over it in place (it may
    // lie in it).
    std::string& held = variable.text;
    if (length <= held.size()) {
        if (length != 0)
            std::memmove(&held[0], text, length);
        held.erase(length);
    } else {
        held.assign(text, length);
    }
    variable.operatorCode = 0;
    variable.variableMark = 1;
    variable.nonConstant = 1;
}

uint32_t StylingExpression::evaluateColorPacked()
{
    const std::array<double, 4> c = evaluateColor();
    return styleColorPack(c.data());
}

bool StylingExpression::styleProgramCurrent() const
{
    const EXPRNODE::StyleTrees& made = flatStyleTrees_;
    if (!flatStyleMade_ || made.defines.size() != defines.size() || made.show != show || made.color != color ||
        made.showConditions.size() != showConditions.size() || made.colorConditions.size() != colorConditions.size())
        return false;
    for (size_t i = 0; i < defines.size(); ++i)
        if (made.defines[i].variable != defines[i].first || made.defines[i].tree != defines[i].second)
            return false;
    for (size_t i = 0; i < showConditions.size(); ++i)
        if (made.showConditions[i].condition != showConditions[i].first ||
            made.showConditions[i].value != showConditions[i].second)
            return false;
    for (size_t i = 0; i < colorConditions.size(); ++i)
        if (made.colorConditions[i].condition != colorConditions[i].first ||
            made.colorConditions[i].value != colorConditions[i].second)
            return false;
    return true;
}

void StylingExpression::makeStyleProgram()
{
    // The trees are kept with the program, which points into them.
    EXPRNODE::StyleTrees trees;
    for (const auto& define : defines)
        trees.defines.push_back({define.first, define.second});
    trees.show = show;
    trees.color = color;
    for (const Condition& c : showConditions)
        trees.showConditions.push_back({c.first, c.second});
    for (const Condition& c : colorConditions)
        trees.colorConditions.push_back({c.first, c.second});
    flatStyle_ = EXPRNODE::FlatProgram(trees);
    flatStyleTrees_ = std::move(trees);
    flatStyleMade_ = true;
    flatStyleChanges_ = treeChanges_;
}

inline const double* StylingExpression::runStyleProgram(bool& shown)
{
    if (!flatStyleMade_ || flatStyleChanges_ != treeChanges_)
        makeStyleProgram();
    assert(styleProgramCurrent());
    const double* colour = nullptr;
    shown = flatStyle_.runStyle(colour);
    return colour;
}

bool StylingExpression::evaluateFeature(std::array<double, 4>& colour)
{
    bool shown = false;
    const double* c = runStyleProgram(shown);
    if (!shown)
        return false;
    colour = c ? std::array<double, 4>{c[0], c[1], c[2], c[3]} : std::array<double, 4>{1, 1, 1, 1};
    return true;
}

bool StylingExpression::evaluateFeaturePacked(uint32_t& colour)
{
    bool shown = false;
    const double* c = runStyleProgram(shown);
    if (!shown)
        return false;
    colour = c ? styleColorPack(c) : 0xFFFFFFFFu;
    return true;
}

double StylingExpression::evaluatePointSize(double fallback)
{
    if (pointSize) {
        const Node& value = runTree(pointSize, flatPointSize_);
        if (value.is(EXPRNODE::KindNumber))
            return value.v[0];
    }
    for (size_t i = 0; i < pointSizeConditions.size(); ++i) {
        const Condition& c = pointSizeConditions[i];
        if (!c.first || !c.second)
            continue;
        FlatCondition& flat = flatFor(flatPointSizeConditions_, pointSizeConditions.size(), i);
        const Node& condition = runTree(c.first, flat.condition);
        if (!condition.is(EXPRNODE::KindBoolean) || !condition.truth())
            continue;
        const Node& value = runTree(c.second, flat.value);
        if (value.is(EXPRNODE::KindNumber))
            return value.v[0];
    }
    return fallback;
}

void StylingExpression::prepareShader()
{
    normalVariables.clear();
    attributeVariables.clear();
    styleKey = ":style" + std::to_string(id);
    std::vector<const Variable*> ordered;
    for (const auto& entry : properties)
        ordered.push_back(entry.second.get());
    // Sorted by name so that tile loading and the shader see one stable order.
    std::sort(ordered.begin(), ordered.end(),
              [](const Variable* a, const Variable* b) { return a->fullName < b->fullName; });
    for (const Variable* v : ordered) {
        if (v->fullName == "POSITION" || v->fullName == "POSITION_ABSOLUTE" || v->fullName == "COLOR")
            continue;
        if (v->fullName == "NORMAL")
            normalVariables.push_back(*v);
        else
            attributeVariables.push_back(*v);
    }
    buildShaderCode();
}

void StylingExpression::buildShaderCode()
{
    auto E = [](const Tree& t) { return t ? t->print() : std::string(); };
    auto chain = [&](const std::vector<Condition>& conditions, const std::string& target) {
        std::string out;
        for (size_t i = 0; i < conditions.size(); ++i) {
            out += (i == 0 ? "\tif(" : "\telse if(") + E(conditions[i].first) + ")\n";
            out += "\t\t" + target + " = " + E(conditions[i].second) + ";\n";
        }
        return out;
    };
    std::string showBlock;
    if (show)
        showBlock += "\tshowPoint = " + E(show) + ";\n";
    showBlock += chain(showConditions, "showPoint");
    if (!showBlock.empty())
        showBlock = "\tbool showPoint = true;\n" + showBlock + "\tif(showPoint == false)\n" +
                    "\t{\n\t\tgl_PointSize = 0.;\n" + "\t\t gl_Position = vec4(2.,0.,0.,1.);\n" + "\t }\n";
    std::string colorBlock;
    if (color)
        colorBlock += "\tcolour = " + E(color) + ";\n";
    colorBlock += chain(colorConditions, "colour");
    std::string sizeBlock;
    if (pointSize)
        sizeBlock += "\tgl_PointSize = " + E(pointSize) + ";\n";
    sizeBlock += chain(pointSizeConditions, "gl_PointSize");
    shaderCode = showBlock + colorBlock + sizeBlock;
}

} // namespace C3DTStyle
