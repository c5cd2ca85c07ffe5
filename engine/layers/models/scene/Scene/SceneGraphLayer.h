#pragma once

// "SceneGraphLayer": a tree of nodes over objects that live in other layers
// of the same composite (a model, an object, an icon: a layer id and an
// object id). Each node has a local matrix and a sorted list of states. The
// layer draws nothing; on its update it sends the changed nodes' world
// matrices ("setMatrix" with "absolute") and their states (one command per
// state) to the layers that hold the objects, so a host moves whole branches
// of unrelated objects with one command.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/Mat44.h"
#include "Tarv/IBaseLayer.h"

namespace Scene {

class SceneGraphLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (SceneGraphLayer::*)(const Json::Value& params, Json::Value& result);
    using Matrix = Tarv::vmath::Mat44<double>;

    struct SceneGraph {
        struct SceneNode {
            enum Flags : int32_t {
                kStatesChanged = 1,
                kChildStatesChanged = 2,
                kMatrixChanged = 4,
                kChildMatrixChanged = 8,
            };
            int32_t layerId = 0;
            int32_t objectId = 0;
            std::vector<std::pair<std::string, std::string>> states;  // sorted by key, keys unique
            SceneNode* parent = nullptr;
            int32_t flags = 0;
            Matrix local;
            std::vector<SceneNode*> children;  // the table owns them

            void setState(const std::string& key, const std::string& value);
            Matrix world() const;
        };
    };
    using SceneNode = SceneGraph::SceneNode;

    explicit SceneGraphLayer(int32_t id);
    ~SceneGraphLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;

    // The command texts of the next update, in sending order, without sending
    // them; the update sends exactly these and clears the flags.
    std::vector<std::string> collectCommands() const;

    const SceneNode* node(int32_t sceneId) const;
    const SceneNode& top() const { return *top_; }

private:
    void collect(const SceneNode& node, std::vector<std::string>& out) const;
    static void clearFlags(SceneNode& node);
    // Takes the node out of the tree; its children move to its parent.
    static void detach(SceneNode& node);

    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdAddState(const Json::Value& params, Json::Value& result);
    bool cmdSetState(const Json::Value& params, Json::Value& result);
    bool cmdGetMatrix(const Json::Value& params, Json::Value& result);
    bool cmdSetMatrix(const Json::Value& params, Json::Value& result);
    bool cmdSetLocalMatrix(const Json::Value& params, Json::Value& result);
    bool cmdGetLocalMatrix(const Json::Value& params, Json::Value& result);
    bool cmdAddObject(const Json::Value& params, Json::Value& result);
    bool cmdRemoveObject(const Json::Value& params, Json::Value& result);

    bool readMatrixTarget(const Json::Value& params, Json::Value& result, const char* command, SceneNode*& target);
    bool readMatrix(const Json::Value& params, Json::Value& result, const char* command, bool singlePrecision,
                    Matrix& out);
    bool replyMatrix(const Json::Value& params, Json::Value& result, const char* command, bool world);

    std::map<std::string, Handler> commands_;
    std::map<int32_t, std::shared_ptr<SceneNode>> nodes_;
    std::shared_ptr<SceneNode> top_;
};

} // namespace Scene
