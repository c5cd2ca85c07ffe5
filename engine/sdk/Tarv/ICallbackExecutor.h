#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ORQ_Export.h"

namespace Tarv {

class DataRequest;
class IProjection;

// The host's side of the engine: events, redraw requests, data and projections
// served by the host, web-request hooks and feature styles. The host implements
// it and hands it to Tarv::kTerra::createContext; the engine never owns it.
// callback, dataCallback, onFrame and requestRendering run on the API thread;
// loadData, releaseData, onWebRequest, onWebResponseError, getStyleID and
// getStyle may run on engine worker threads at the same time.
class ORQ_API ICallbackExecutor {
public:
    virtual ~ICallbackExecutor();

    // An event of a composite ({"action": ...}); every executor sees every event.
    virtual void callback(int compositeId, const std::string& json);
    // An event with a byte payload; offered until one executor returns true.
    virtual bool dataCallback(int compositeId, const std::string& json, const std::vector<uint8_t>& data);
    // The start of every frame.
    virtual void onFrame();
    // The engine wants a frame of the composite (-1: all composites).
    virtual void requestRendering(int compositeId);
    virtual bool loadData(DataRequest& request);
    virtual void releaseData(DataRequest& request);
    virtual IProjection* createProjection(const std::string& name, const std::string& definition);
    virtual void destroyProjection(IProjection* projection);
    // Kept for the layout of the interface; writes -1.
    virtual void reserved(int& value);
    // The style id of a feature of a feature layer that takes its styles from
    // the host: the asking layer's composite and id, the feature's id text and
    // its metadata, count key/value pairs whose NUL-terminated texts start at
    // keyOffsets[i] and valueOffsets[i] of metadata. -1 leaves the question
    // to the next executor.
    virtual void getStyleID(int compositeId, const int* layerId, const std::string& featureId,
                            const char* metadata, int count, const int32_t* keyOffsets,
                            const int32_t* valueOffsets, int& styleId);
    virtual void getStyle(int styleId, std::string& style);
    virtual void onWebRequest(std::string& reply, const std::string& notice);
    virtual bool onWebResponseError(const std::string& notice);
};

} // namespace Tarv
