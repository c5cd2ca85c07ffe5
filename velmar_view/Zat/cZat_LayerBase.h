#pragma once

// Base of the view module's layers: each object stands for one engine layer
// of one composite and sends its commands through the execute wrapper.

#include <cstdint>
#include <string>

namespace Json {
class Value;
}
namespace velmar_view {
struct sView_Properties;
class cView_Event;
} // namespace velmar_view

namespace zatm {

// Results of the window's event operations and of the layers' updates.
enum eZat_ReturnCodes : int32_t {
    eZat_NoAction = 0,
    eZat_Updated = 1,
    eZat_Added = 2,
    eZat_ImageRequested = 3,
    eZat_Destroyed = 4,
    eZat_Rejected = 5
};

// Process-wide settings of the view module.
struct sZat_Settings {
    static std::string& FontFolder();
    static int32_t& LabelTextSize();
    static int32_t& OverlaySize();
};

class cZat_LayerBase {
public:
    static constexpr float kUnset = 3.4028235e38f;

    cZat_LayerBase(int32_t contextId, int32_t compositeId, int32_t layerId);
    virtual ~cZat_LayerBase();
    cZat_LayerBase(const cZat_LayerBase&) = delete;
    cZat_LayerBase& operator=(const cZat_LayerBase&) = delete;

    virtual bool Create(const velmar_view::sView_Properties* properties, cZat_LayerBase* parent);
    virtual bool ApplyProperties(const velmar_view::sView_Properties* properties);
    virtual int32_t HandleEvent(velmar_view::cView_Event* event);
    virtual int32_t Reserved() { return 0; }
    virtual bool GetBoundingBox(float minimum[3], float maximum[3]);
    virtual void BeforeRender() {}
    virtual std::string GetStyle(int32_t styleId);
    // Where the element of the layer's current data lies; false for layers
    // that keep no positions (the engine is asked for those).
    virtual bool ElementPosition(int32_t /*elementId*/, float /*position*/[3]) const { return false; }

    int32_t LayerId() const { return layerId_; }
    int32_t ImageHeight() const { return imageHeight_; }
    const float* Placement() const { return placement_; }
    cZat_LayerBase* Parent() const { return parent_; }
    const std::string& Reply() const { return reply_; }

protected:
    // A command object with "command", "composite" and "layer".
    Json::Value command(const char* name) const;
    bool send(Json::Value& command);
    // A command written as text by the layer itself (large lists of objects).
    bool sendText(const std::string& text);

    int32_t contextId_;
    int32_t compositeId_;
    int32_t layerId_;
    float placement_[16];
    cZat_LayerBase* parent_ = nullptr;
    int32_t imageHeight_ = 0;
    std::string reply_;
};

} // namespace zatm
